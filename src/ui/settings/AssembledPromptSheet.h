#pragma once

#include <QDialog>
#include <QString>
#include <QUuid>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// One opening of the assembled-prompt preview: a snapshot of the system prompt, taken when the button is pressed.
struct PromptPreview {
    QUuid id;
    QString text;
};

// The read-only sheet "实际发出的提示词": the whole system prompt polish would send for the editor's scene, its length
// in user-perceived characters, a copy button and a note on what only a live dictation knows. Window-modal over the
// main window, fixed at 660 × 540; "关闭" (also Return) calls onClose. Built anew for every opening. Main thread.
class AssembledPromptSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 660;
    static constexpr int kHeight = 540;

    AssembledPromptSheet(QString text, std::function<void()> onClose, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    bool copied() const { return m_copied; }
    // The selectable prompt text of the scrolling content.
    QPlainTextEdit *promptText() const { return m_promptText; }

    // Replaces whatever the clipboard held by the text alone, then shows "已复制" for as long as the sheet is open.
    void copyAll();

    // "N 字": user-perceived characters, written without grouping.
    static QString characterCount(const QString &text);

private:
    QString m_text;
    std::function<void()> m_onClose;
    bool m_copied = false;
    QPlainTextEdit *m_promptText = nullptr;
    QPushButton *m_copy = nullptr;
};
