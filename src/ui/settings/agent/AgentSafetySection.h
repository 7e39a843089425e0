#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class Settings;
class StatusMark;

// The agent tab's section "安全与额外要求": the dangerous-action confirmation switch and the editor of the user's
// extra requirements. The draft is view state: it is dirty exactly when it differs from the saved text in any
// character; "保存" stores it as typed, "清空" empties draft and saved text at once. Main thread.
class AgentSafetySection final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kConfirmDangerousKey = QStringLiteral("cmd.confirmDangerous");
    static inline const QString kAppendixKey = QStringLiteral("agent.appendix");

    explicit AgentSafetySection(Settings &settings, QWidget *parent = nullptr);

    QAbstractButton *confirmSwitch() const { return m_confirm; }
    QPlainTextEdit *editor() const { return m_editor; }
    StatusMark *status() const { return m_status; }
    QLabel *example() const { return m_example; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *saveButton() const { return m_save; }

    const QString &draft() const { return m_draft; }
    QString saved() const;
    // The editor starts again from the saved text (each showing of the tab).
    void reloadDraft();
    void save();
    void clear();

private:
    void setDraftText(const QString &text);
    void redraw();

    Settings &m_settings;
    QAbstractButton *m_confirm = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    StatusMark *m_status = nullptr;
    QLabel *m_example = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_save = nullptr;
    QString m_draft;
    // What the editor gave back right after the draft was put into it: typing that text back is no change even where
    // the editor normalises line breaks.
    QString m_shown;
};
