#pragma once

#include "app/LaunchOptions.h"

#include <QObject>

#include <chrono>
#include <memory>

struct AppFront;
class AgentHistoryDetailSheet;
class AgentTaskManager;
class AppController;
class AudioInput;
class BrowserExtensionStatus;
class CorrectionObserver;
class DictionaryStore;
class FocusContextSource;
class FrontmostApplication;
class HistoryStore;
class KeyboardWatcher;
class PasteInjector;
class LocalSocketPeers;
class MacToolRegistry;
class QDialog;
class PluginModule;
class ScreenContext;
struct AgentHistoryRow;
class QWidget;
class SecretStore;
class Settings;
class SystemTrayHost;
struct HomeStatisticsSources;

// The composition root: creates every single instance of the application once, in dependency order, wires them,
// runs the launch steps and owns them until exit. Main thread.
//
// The start's steps, in the order the user meets them; each relies on the ones above it. Steps 1 to 5 are main's
// alone (main.cpp): Qt's platform and the application object, the buses' questions, names, texts and fonts, one
// instance per user, termination through the event loop. Then the application's:
//   6. the settings, the one stream of the desktop's keys and the global keyboard: the stream starts on its thread and
//      the chords' grabs are taken (AppFront), so that a chord pressed the moment the icon shows is kept for the
//      coordinator instead of reaching the window in front: the grabbed press is answered at once on the grabs' own
//      thread until the event loop runs after step 12, and the stream keeps it for the source and for the
//      microphone's listener;
//   7. the tray icon shows, whatever the tray (AppFront); until step 11 it carries the brand mark;
//   8. the tray host is asked once the tray has painted the icon (AppFront), and main's event loop runs until then
//      (AppFront::afterIconPainted), so the user sees it as soon as a bare Qt tray program's; the chords' presses
//      meanwhile wait in the stream;
//   9. the sound server is asked for: its library loads and the connection is made on a thread of its own (main
//      starts it as the icon shows, beside the paint);
//  10. the rest is built, every part after the parts it takes (Parts, in Quillon3App.cpp), the microphone's capture
//      and the chords' listener that opens it at a take chord's press first (a press kept since step 6 opens it now);
//  11. the parts are wired to one another: the icon takes the coordinator's look and the menu (wire);
//  12. the launch steps: login item, legacy settings, the link handler, the window where no tray holds the icon,
//      the addresses handed over (launch);
//  13. main only: the resampler's library loads on a thread, and later starts' arguments are taken.
// Work moved before step 8 delays the icon the user sees; work moved before step 6 delays the chords too.
// No step runs the event loop inside a constructor: a test builds the application under a watch of the event
// dispatcher and fails when anything does (a paint, a click or a chord handled before the rest exists).
class Quillon3App final : public QObject {
    Q_OBJECT
public:
    // What a test of the whole application hands in instead of the system's services: the microphone, the
    // keyring (so that no test touches the user's), what the system says of the browser socket's peers (so that
    // a test can stand in for the native-messaging host), the desktop's tray host (so that a login start opens no
    // window over a test's targets), the clip players' media module (so that a test can make its load slow) and the
    // keyboard watcher the microphone's listener hears the chords from (so that a test can leave it deaf; the global
    // keyboard takes its keys from the front's stream all the same). Null: the system's.
    struct Services {
        AudioInput *audioInput = nullptr;
        SecretStore *secrets = nullptr;
        LocalSocketPeers *browserPeers = nullptr;
        SystemTrayHost *trayHost = nullptr;
        PluginModule *media = nullptr;
        KeyboardWatcher *keyWatcher = nullptr;
    };

    // The whole start at once, steps 6, 7 and 9 to 12, without the event loop between them (tests).
    explicit Quillon3App(const LaunchOptions &options, QObject *parent = nullptr);
    Quillon3App(const LaunchOptions &options, const Services &services, QObject *parent = nullptr);
    // Steps 9 to 12 on a front built and shown before (main, once the tray has painted the icon); the front outlives
    // the application. Its tray host, keyring and sound server are the system's.
    Quillon3App(const LaunchOptions &options, AppFront &front, QObject *parent = nullptr);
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
    // Where dictated text leaves the application, holding the user's clipboard meanwhile.
    PasteInjector &paster();
    ScreenContext &screenContext();
    // The application of the window in front, named as the desktop's menus name it once their entries are read.
    FrontmostApplication &frontmost();
    // The agent tab's view of the browser extension.
    BrowserExtensionStatus &extensionStatus();

    // The sheet of one past agent run, as the history page opens it.
    AgentHistoryDetailSheet *makeAgentRunSheet(const AgentHistoryRow &row, bool verbose, QWidget *parent);

    // Another start handed its arguments over: none opens the window again, addresses are routed.
    void handleRelayedArguments(const QStringList &arguments);
    void openURL(const QString &url);
    void showMainWindow();
    // A termination signal (a session manager's at a logout or a shutdown, or a kill) ends us: the quit says what that
    // end may lose.
    void endOnTermination();
    // The X server ended under us: what a quit writes is written now, from inside the event loop, which must not turn
    // again (the process ends right after).
    void keepAtSessionEnd();

private:
    Quillon3App(const LaunchOptions &options, std::unique_ptr<AppFront> ownFront, AppFront *handedFront,
                const Services &services, QObject *parent);
    void wire();
    void launch(const LaunchOptions &options);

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
    std::unique_ptr<AppFront> m_ownFront; // none when main built the front
    std::unique_ptr<Parts> m;
};
