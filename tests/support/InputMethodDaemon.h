#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class BareSessionBus;

// A real input method on the test's X display and session bus, with pinyin as its engine: fcitx5 (its pinyin) or
// ibus (libpinyin, on ibus's own bus; through XIM for X programs without a module of their own, as xterm), or either
// with Rime (its luna_pinyin). start() returns once the daemon owns its names and its engine is ready; focusTarget()
// once the input method serves the window in front with pinyin switched on. The daemon is stopped, and waited for,
// when this goes.
class InputMethodDaemon {
public:
    enum class Kind { fcitx5, ibus };
    enum class Engine { pinyin, rime };
    // ibus's panel extension (its Unicode entry, Ctrl+Shift+U, and its emoji entry), which a desktop's ibus runs; it
    // starts with focusTarget(), which returns once it has told ibus its keys.
    enum class Extension { off, on };

    explicit InputMethodDaemon(Kind kind, Engine engine = Engine::pinyin, Extension extension = Extension::off);
    ~InputMethodDaemon();
    InputMethodDaemon(const InputMethodDaemon &) = delete;
    InputMethodDaemon &operator=(const InputMethodDaemon &) = delete;

    // Sets fcitx5's "Share Input State" ("No", "All" or "Program") as its settings window does, while it runs;
    // returns once fcitx5 reports it, or the reason when it does not.
    std::optional<QString> shareInputState(const QString &mode);
    // Switches fcitx5 off, or on, in the input context it serves, as the user does (its tray icon, fcitx5-remote); the
    // reason when fcitx5 does not report it.
    std::optional<QString> switchOff();
    std::optional<QString> switchOn();
    // The reason when it did not come up.
    std::optional<QString> start();
    // start() in two halves, for a test that starts other programs beside the daemon as a login does: the daemon's
    // process is started (under the wrapper's command, "taskset -c 3" say, when one is given), without waiting for
    // it; then waitUntilReady() waits as start() does. The reason when either fails.
    std::optional<QString> launch(const QStringList &wrapper = {});
    std::optional<QString> waitUntilReady();
    // Kills the daemon, as a crash or a restart after a change of its settings does, and starts it again; the reason
    // when it did not come up again.
    std::optional<QString> restart();
    // Waits until the input method serves the focused field and composes pinyin there; the reason when not.
    std::optional<QString> focusTarget();
    // What a GTK 3 or Qt program needs to use this input method.
    QProcessEnvironment clientEnvironment() const;
    qint64 pid() const { return m_process.processId(); }
    Kind kind() const { return m_kind; }
    // The composition pinyin shows for "nihao" once typed.
    QString nihaoPreedit() const;
    // What the engine's way of ending a composition that a paste uses (fcitx5's switch-off, a Return to ibus's engine)
    // commits of "nihao": the letters, or with Rime under fcitx5, its first candidate.
    QString nihaoCommitted() const;
    // fcitx5's State() for the input context it serves now: 0 no input context, 1 off, 2 on; none when it does not
    // answer.
    std::optional<int> fcitxState();
    // The input context fcitx5 has the focus in, by fcitx5's own name for it; none when none has it or it does not
    // answer.
    std::optional<QString> fcitxFocusedContext();
    // The sockets bound to ibus's address: its own and one per client connection, whether the daemon has taken the
    // connection or not (a client of a stopped daemon counts at once).
    int ibusConnections() const;
    // Opens connections to ibus's socket, none of which a stopped daemon takes, until its listen queue is full: a new
    // client's connect then waits for the daemon. They close when this goes. How many it opened; 0 when the queue never
    // filled.
    int fillIbusListenQueue();
    // The file in which ibus names its address, which its clients read (IBUS_ADDRESS_FILE names it for a client whose
    // configuration folder is another).
    QString ibusAddressFile() const { return m_ibusAddressFile; }

private:
    // ibus's socket as the kernel names it: its path, or "@" and its abstract name; empty when it has none.
    QString ibusSocketName() const;
    std::optional<QString> launchFcitx();
    std::optional<QString> launchIbus();
    std::optional<QString> fcitxReady();
    std::optional<QString> ibusReady();
    void startProcess(const QString &program, const QStringList &arguments);
    Kind m_kind;
    Engine m_engine;
    Extension m_extension;
    // The session bus of ibus and its Rime engine, while one is wanted; it outlives the daemon.
    std::unique_ptr<BareSessionBus> m_engineBus;
    QProcess m_process;
    // ibus's panel extension, when wanted.
    QProcess m_extensionProcess;
    std::optional<QDBusConnection> m_ibus;
    QString m_ibusName;
    QString m_ibusAddress;
    QString m_ibusAddressFile;
    std::vector<int> m_queued;
    QStringList m_wrapper;
};
