#pragma once

#include <QPlainTextEdit>
#include <QSize>

#include <functional>

class QLabel;
class ReviewOperations;

// The size of the review editor for a draft: as wide as the unwrapped text plus 30 (240 to 620), one to six lines
// high plus 12, scrolling beyond.
QSize reviewEditorSize(const QString &draft, const QFont &font);
// The HUD's font at a size in device-independent pixels (a point size would come out a third larger at 96 dpi).
QFont hudFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// The editor's font: the system font at 13 device-independent pixels.
QFont reviewEditorFont();

// The plain-text editor of the review card. Return (without Shift) commits, Esc cancels unless an input method is
// composing; every key, input-method event and click reports an interaction first.
class ReviewDraftEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ReviewDraftEditor(QWidget *parent = nullptr);

    std::function<void()> onCommit;
    std::function<void()> onCancel;
    std::function<void()> onInteraction;
    // Every change the user makes, as plain text (a Shift+Return line break is "\n").
    std::function<void(const QString &)> onTextChanged;

    // Shows the draft unless the editor already holds it (so typing is never reset).
    void setDraft(const QString &text);
    bool composing() const { return m_composing; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void interacted();

    bool m_composing = false;
    bool m_settingDraft = false;
};

// The card the voice HUD shows while a dictation waits for review: the editor, the key hint, the seconds left and
// the cancel and commit buttons. It writes nothing itself: every edit and decision goes to the review operations.
class ReviewCard final : public QWidget {
    Q_OBJECT
public:
    explicit ReviewCard(ReviewOperations &review, QWidget *parent = nullptr);

    ReviewDraftEditor *editor() const { return m_editor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    ReviewOperations &m_review;
    ReviewDraftEditor *m_editor;
    QLabel *m_countdown;
};
