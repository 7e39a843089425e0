#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class SavedDraftEditor;
class Settings;

// The agent tab's section "安全与额外要求": the dangerous-action confirmation switch and the editor of the user's
// extra requirements, saved only by "保存" (the tab reloads the draft from the saved text at each showing). Main
// thread.
class AgentSafetySection final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kConfirmDangerousKey = QStringLiteral("cmd.confirmDangerous");
    static inline const QString kAppendixKey = QStringLiteral("agent.appendix");

    explicit AgentSafetySection(Settings &settings, QWidget *parent = nullptr);

    QAbstractButton *confirmSwitch() const { return m_confirm; }
    SavedDraftEditor *appendix() const { return m_appendix; }

private:
    QAbstractButton *m_confirm = nullptr;
    SavedDraftEditor *m_appendix = nullptr;
};
