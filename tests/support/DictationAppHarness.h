#pragma once

#include "FakeAudioInput.h"
#include "FakeChatServer.h"
#include "FakeDashScopeServer.h"
#include "FakeSecretStore.h"
#include "FakeSystemTrayHost.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "app/Quillon3App.h"
#include "platform/linux/X11Connection.h"
#include "support/Clock.h"

class AppController;
class KeyboardWatcher;
class ModelCatalogStore;
class Settings;

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Nanoseconds on CLOCK_MONOTONIC, the one clock every process of the harness stamps with.
qint64 monotonicNanoseconds();

// The recognition service with stamps: when the first audio frame of a connection arrives and when the final
// results go out; for the benchmark's breakdown also when the WebSocket upgrade request and the "run-task" arrive.
class StampedDashScopeServer final : public FakeDashScopeServer {
public:
    std::optional<qint64> upgradeAt;
    std::optional<qint64> runTaskAt;
    std::optional<qint64> firstAudioAt;
    std::optional<qint64> finalsSentAt;
    void resetStamps();

protected:
    void onMessage(int index, const Message &message) override;
    void onRequest(const Request &request) override;
};

// The chat service with stamps: a whole request read, and its reply handed to the socket.
class StampedChatServer final : public FakeChatServer {
public:
    using FakeChatServer::FakeChatServer;
    std::optional<qint64> requestAt;
    std::optional<qint64> replyAt;

protected:
    Reply serve(const Request &request) override;
};

// The whole application as a user runs it, in this process, on the X server of the test: the composition root over
// the process's temporary folders, the fake microphone under the real capture engine (the recording is said once the
// chord has started a capture), a fake keyring holding own keys, the dictation slot on a fake DashScope service and the
// polish slot on a fake chat service, the accessibility switch on, openbox, the delivery target helper in front, and
// the user's keyboard typing the dictation chord (Super+K). Shared by the end-to-end test and the benchmark.
class DictationAppHarness {
public:
    static inline const QString kTranscript = QStringLiteral("Quillon turns speech into text on the Linux desktop.");
    static inline const QString kPolished = QStringLiteral("Quillon 把语音变成 Linux 桌面上的文字。");

    // What one dictation took, on CLOCK_MONOTONIC.
    struct Stamps {
        qint64 chordPressed = 0;
        qint64 firstAudio = 0;
        qint64 finalsSent = 0;
        std::optional<qint64> chatRequest;
        std::optional<qint64> chatReply;
        qint64 targetSeen = 0;
    };

    // The key references of the two slots' providers, whose keys the user enters.
    struct KeyRefs {
        QString dictation;
        QString polish;
    };
    // What the user sets in the settings window: own keys, the dictation chord (Super+K), the dictation slot's
    // provider on the recognition service and the polish slot's on the chat service, thinking off. None when the
    // catalog has no assignment for a slot.
    static std::optional<KeyRefs> pointAtServices(Settings &settings, const QUrl &recognition, const QString &chat);
    // The same for a Quillon3 process of its own, in the settings and data folders given: dictation only (polish and
    // translation off), its key kept as the application keeps it without a keyring. False when the catalog has no
    // assignment.
    static bool pointProcessAtRecognition(const QString &settingsPath, const QString &dataPath,
                                          const QUrl &recognition);
    // Changes the model catalogue the settings hold, as the settings window does.
    static void editCatalog(Settings &settings, const std::function<void(ModelCatalogStore &)> &edit);
    // Types the chord on the user's keyboard; returns when its first key went down, on CLOCK_MONOTONIC.
    static qint64 typeChord(UserKeyboard &keyboard);
    static inline const QString kDictationKey = QStringLiteral("sk-dictation");
    static inline const QString kPolishKey = QStringLiteral("sk-polish");
    // 100 ms of 16 kHz mono PCM, the chunk the capture engine sends.
    static constexpr qsizetype kChunkBytes = 3200;

    DictationAppHarness();
    ~DictationAppHarness();
    DictationAppHarness(const DictationAppHarness &) = delete;
    DictationAppHarness &operator=(const DictationAppHarness &) = delete;

    // Opens the window that dictations go into, in another process, and brings it to the front; the reason when it
    // cannot.
    using TargetOpener = std::function<std::optional<QString>(X11Connection &)>;

    // Records the speech, writes the settings and keys, switches accessibility on, starts the window manager and the
    // target and brings the target to the front; then composes the application. The reason when something is missing.
    std::optional<QString> start();
    // The same with more arguments for the delivery helper (--fullscreen, --second-window).
    std::optional<QString> startWithTargetArguments(const QStringList &arguments);
    // The same with another target than the delivery helper (whose field dictate() reads back).
    std::optional<QString> start(const TargetOpener &openTarget);

    // One dictation into the target: the chord starts it, the recording streams, the chord stops it once the
    // service has every frame, and the target must show expected; returns once the application is idle again with
    // its HUD hidden. The reason when a step did not happen in time.
    std::optional<QString> dictate(const QString &expected, Stamps *stamps = nullptr);
    // One dictation into whatever is in front, without reading the target back: returns once the application is
    // idle again with its HUD hidden.
    std::optional<QString> dictateIntoFront();
    // One dictation into whatever is in front, up to the stop chord: returns once the chord is typed, the paste
    // still to come.
    std::optional<QString> dictateWithoutWaiting();
    // The application's end as main runs it: the event loop runs until something asks it to quit (ask, or a quit at
    // once), the quit's own work runs as the loop ends, and the application is destroyed (app() is gone then).
    void quit(const std::function<void()> &ask = {});
    void setPolish(bool on);

    // Runs once the service has the whole recording, before the stop chord (the user's last move of a dictation);
    // its reason fails the dictation.
    std::function<std::optional<QString>()> beforeStop;
    // Starts and stops a dictation in place of the chord when set, as the device key does: no key of the user's
    // keyboard is grabbed then, so the focused window keeps the keyboard's focus throughout.
    std::function<void()> toggleDictation;
    // The media module the application's clip players load, when set before start: the one beside the test program
    // otherwise.
    PluginModule *media = nullptr;
    // The microphone the application records from, when set before start: the fake microphone otherwise.
    AudioInput *input = nullptr;
    // What hears the chords' presses off the main thread, when set before start: the X session's otherwise.
    KeyboardWatcher *keyWatcher = nullptr;
    // The window manager that start() runs, when set before start: openbox otherwise.
    X11WindowManager::Kind windowManager = X11WindowManager::Kind::openbox;
    // Runs once, on the main thread, the moment the application's tray icon shows (the start's step 7), when set
    // before start.
    std::function<void()> whenIconShows;

    Quillon3App &app() { return *m_app; }
    UserKeyboard &keyboard() { return m_keyboard; }
    ChildProcess &target() { return m_target; }
    const QByteArray &pcm() const { return m_pcm; }
    qint32 targetPid() { return m_target.pid(); }
    // The application's HUD and windows: none of ours may be visible, but the one the test keeps open.
    static bool noWindowVisible(const QWidget *keptOpen = nullptr);
    // A window of ours the test opened and keeps open through its dictations (the main window, say).
    const QWidget *keptOpen = nullptr;
    // The main window when it is open; null while it is not.
    static QWidget *shownMainWindow();
    // The user goes back to the window to dictate into while ours stays open behind it, kept open through the
    // dictations that follow. The reason when the target does not come to the front or ours stays active.
    std::optional<QString> turnBackToTarget(QWidget *window);
    // Waits until the load of the playback module ahead of the first play, which a page with recordings begins on the
    // sound thread, is over (its backend mapped into this process, and the sound thread done with what it was doing).
    // A test that measures the interface waits for it, as the load may take seconds on a busy machine and would fall
    // into whatever is measured then. The reason when it is not over in time.
    static std::optional<QString> waitForThePlaybackModule(int timeoutMs = 30000);
    // Whether the process whose /proc folder this is (ours by default) has mapped Qt Multimedia's backend
    // (GStreamer's), as it does once a media player has been made.
    static bool playbackBackendMapped(const QString &procFolder = QStringLiteral("/proc/self"));
    // Waits until the sound thread has done what it was doing (a player being made, say).
    static bool soundThreadCaughtUp(int timeoutMs = 60000);

    StampedDashScopeServer asr;
    SystemClock clock;
    StampedChatServer chat{clock};
    FakeSecretStore keyring;
    FakeAudioInput microphone;

private:
    void configure();
    // The chord, the whole recording to the service, the chord again.
    std::optional<QString> speak(Stamps &taken);
    std::optional<QString> waitIdle();

    QByteArray m_pcm;
    std::optional<bool> m_accessibilityBefore;
    X11Connection m_x;
    UserKeyboard m_keyboard;
    ChildProcess m_target;
    FakeSystemTrayHost m_trayHost{true};
    std::unique_ptr<Quillon3App> m_app;
};

// The messages the HUD shows, in order.
struct HUDMessages {
    explicit HUDMessages(AppController &controller);
    QObject context;
    QStringList list;
};
