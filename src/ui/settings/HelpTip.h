#pragma once

#include <QToolButton>

class QFrame;
class QLabel;

// The small question-mark button after a section title: a click opens a popup with the whole help text beside the
// button, a second click (or a click elsewhere) closes it.
class HelpTip final : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 300;
    static constexpr int kPadding = 12;
    static constexpr int kLabelGraphemes = 32;
    // The mark's designed size.
    static constexpr int kIconSize = 14;

    explicit HelpTip(const QString &text, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    bool shown() const { return m_shown; }
    // Opens a closed popup, closes an open one.
    void toggleShown();
    // The popup (created on first use) and its label.
    QFrame *popup() const { return m_popup; }
    QLabel *popupLabel() const { return m_label; }

    // "帮助：" and the first 32 characters as the user counts them.
    static QString accessibleLabel(const QString &text);

Q_SIGNALS:
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setShown(bool shown);
    void ensurePopup();
    void placePopup();
    void updateIcon();

    QString m_text;
    bool m_shown = false;
    QFrame *m_popup = nullptr;
    QLabel *m_label = nullptr;
};
