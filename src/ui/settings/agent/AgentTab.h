#pragma once

#include "support/TaskHandle.h"
#include "ui/settings/agent/AgentTabServices.h"

#include <QScrollArea>

class AgentCapabilitiesSection;
class AgentMemorySection;
class AgentSafetySection;
class ManageProvidersButton;
class QLabel;
class QPushButton;
class SlotAssignRow;

// The settings tab "Agent": switches the task agent, its hosted service and cue sounds; picks the agent's and the web
// search's models and opens the provider catalogue; then the capabilities, safety and memory sections. Everything
// past the first two sections shows only while the agent is on, the model and provider sections only while the
// hosted service is off. What is shown follows the bound settings, the catalogue, the account and the extension's
// connection as they change. Each showing reloads the extra-requirements draft, starts the extension's local channel
// and refreshes the server's provider catalogue (without forcing it; the refresh is cancelled when the tab leaves
// the screen). Main thread.
class AgentTab final : public QScrollArea {
    Q_OBJECT
public:
    // The keys the tab binds, with the values it shows while a key is absent.
    static inline const QString kEnabledKey = QStringLiteral("agent.enabled");
    static inline const QString kUseManagedKey = QStringLiteral("agent.useManaged");
    static inline const QString kSoundEnabledKey = QStringLiteral("agent.soundEnabled");

    explicit AgentTab(AgentTabServices services, QWidget *parent = nullptr);
    ~AgentTab() override;

    // Sections in page order.
    QWidget *agentSection() const { return m_agentSection; }
    QWidget *interactionSection() const { return m_interactionSection; }
    QWidget *managedSection() const { return m_managedSection; }
    QWidget *modelsSection() const { return m_modelsSection; }
    QWidget *providersSection() const { return m_providersSection; }
    AgentCapabilitiesSection *capabilities() const { return m_capabilities; }
    AgentSafetySection *safety() const { return m_safety; }
    AgentMemorySection *memory() const { return m_memory; }
    QList<QWidget *> sections() const;

    QLabel *enabledNote() const { return m_enabledNote; }
    QLabel *managedNote() const { return m_managedNote; }
    QWidget *signInRow() const { return m_signInRow; }
    QPushButton *signInButton() const { return m_signIn; }
    QLabel *missingModelWarning() const { return m_warning; }
    QList<SlotAssignRow *> slotRows() const { return m_slotRows; }
    ManageProvidersButton *providersButton() const { return m_providersButton; }

    // The refresh started by the latest showing.
    const TaskHandle &refreshTask() const { return m_refresh; }

    // The note under "启用 Agent".
    static QString enabledNoteText(bool enabled);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildAgentSection(QWidget *content);
    void buildInteractionSection(QWidget *content);
    void buildManagedSection(QWidget *content);
    void buildModelsSection(QWidget *content);
    void buildProvidersSection(QWidget *content);
    void appeared();
    void redraw();

    AgentTabServices m_s;
    QWidget *m_agentSection = nullptr;
    QWidget *m_interactionSection = nullptr;
    QWidget *m_managedSection = nullptr;
    QWidget *m_modelsSection = nullptr;
    QWidget *m_providersSection = nullptr;
    AgentCapabilitiesSection *m_capabilities = nullptr;
    AgentSafetySection *m_safety = nullptr;
    AgentMemorySection *m_memory = nullptr;

    QLabel *m_enabledNote = nullptr;
    QLabel *m_soundMissing = nullptr;
    QLabel *m_managedNote = nullptr;
    QWidget *m_signInRow = nullptr;
    QPushButton *m_signIn = nullptr;
    QLabel *m_warning = nullptr;
    QList<SlotAssignRow *> m_slotRows;
    ManageProvidersButton *m_providersButton = nullptr;
    TaskHandle m_refresh;
};
