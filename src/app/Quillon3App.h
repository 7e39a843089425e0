#pragma once

#include "app/LaunchOptions.h"

#include <QObject>

#include <memory>

class AgentHistoryDetailSheet;
class AgentTaskManager;
class AppController;
class AudioInput;
class BrowserExtensionStatus;
class CorrectionObserver;
class DictionaryStore;
class FocusContextSource;
class HistoryStore;
class LocalSocketPeers;
class MacToolRegistry;
class QDialog;
class ScreenContext;
struct AgentHistoryRow;
class QWidget;
class SecretStore;
class Settings;
class SystemTrayHost;
struct HomeStatisticsSources;

// The composition root: creates every single instance of the application once, in dependency order, wires them,
// runs the launch steps and owns them until exit. Main thread.
class Quillon3App final : public QObject {
    Q_OBJECT
public:
    // What a test of the whole application hands in instead of the system's services: the microphone, the
    // keyring (so that no test touches the user's), what the system says of the browser socket's peers (so that
    // a test can stand in for the native-messaging host) and the desktop's tray host (so that a login start opens no
    // window over a test's targets). Null: the system's.
    struct Services {
        AudioInput *audioInput = nullptr;
        SecretStore *secrets = nullptr;
        LocalSocketPeers *browserPeers = nullptr;
        SystemTrayHost *trayHost = nullptr;
    };

    explicit Quillon3App(const LaunchOptions &options, QObject *parent = nullptr);
    Quillon3App(const LaunchOptions &options, const Services &services, QObject *parent = nullptr);
    ~Quillon3App() override;

    // What tests of the whole application observe and drive.
    AppController &controller();
    HistoryStore &history();
    Settings &settings();
    DictionaryStore &dictionary();
    // The one-step desktop tools, as the agent and the voice commands run them.
    MacToolRegistry &desktopTools();
    // The agent's tasks, as the assistant panel starts them.
    AgentTaskManager &agentTasks();
    FocusContextSource &focusContext();
    // What watches the field a dictation went into for the user's corrections.
    CorrectionObserver &correctionObserver();
    ScreenContext &screenContext();
    // The agent tab's view of the browser extension.
    BrowserExtensionStatus &extensionStatus();

    // The sheet of one past agent run, as the history page opens it.
    AgentHistoryDetailSheet *makeAgentRunSheet(const AgentHistoryRow &row, bool verbose, QWidget *parent);

    // Another start handed its arguments over: none opens the window again, addresses are routed.
    void handleRelayedArguments(const QStringList &arguments);
    void openURL(const QString &url);
    void showMainWindow();

private:
    QWidget *makeHomePage();
    QWidget *makeDictionaryPage();
    QWidget *makeSettingsPage();
    QWidget *makeDeviceCard(QWidget *parent);
    QDialog *makeOnboardingSheet(QWidget *parent);
    HomeStatisticsSources homeStatisticsSources();
    QWidget *makeSpeakerModeCard(QWidget *parent);
    QWidget *makeSpeakerPage();
    QWidget *makeShortcutsTab();
    QWidget *makeAgentTab();
    QWidget *makeAdvancedTab();
    QWidget *makeAboutTab();

    struct Parts;
    std::unique_ptr<Parts> m;
};
