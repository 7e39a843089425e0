#pragma once

#include <QDBusMessage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

class X11Connection;
typedef unsigned long XID;

// Shared pieces of the tests that run against a real X server: a window manager, child programs that report lines,
// and activation of another process's window. Xvfb has no window manager, so nothing keeps _NET_ACTIVE_WINDOW or
// activates windows until one runs.

// A window manager on the test display, started once per test suite: openbox, or Xfce's xfwm4, whose rules for focus
// and raising differ (without its compositor: what differs is not drawn). start() returns once it manages a window of
// ours.
class X11WindowManager {
public:
    enum class Kind { openbox, xfwm4 };

    explicit X11WindowManager(Kind kind = Kind::openbox)
        : m_kind(kind)
    {
    }
    ~X11WindowManager();
    X11WindowManager(const X11WindowManager &) = delete;
    X11WindowManager &operator=(const X11WindowManager &) = delete;

    bool start();
    void stop();
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    Kind kind() const { return m_kind; }
    // "openbox" or "xfwm4", for failure messages.
    static QString name(Kind kind);

    // One window manager for a test suite: startShared() from SetUpTestSuite, stopShared() from TearDownTestSuite;
    // shared() is null when none runs. A shared one of another kind is stopped first.
    static bool startShared(Kind kind = Kind::openbox);
    static void stopShared();
    static X11WindowManager *shared();

private:
    Kind m_kind;
    QProcess m_process;
};

// A child process that reports lines on stdout and takes commands on stdin.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    void start(const QString &program, const QStringList &args);
    qint32 pid() const { return qint32(m_process.processId()); }
    void send(const QByteArray &command) { m_process.write(command + '\n'); }
    QProcess &process() { return m_process; }

    // How long a child may take to say it is ready or has done what it was told. Only a child that is broken runs
    // out of it: a Qt or GTK program starting beside a busy test run (load 30) has been seen to take over 15 s.
    static constexpr int kChildLineMs = 60000;

    // The newest line with the prefix, with the prefix removed, dropping it and every line before it; none when
    // none came in time.
    std::optional<QString> waitLine(const QString &prefix, int timeoutMs = kChildLineMs);
    // Whether a line equal to this one has come (it stays).
    bool waitExactLine(const QString &line, int timeoutMs = kChildLineMs);
    // The lines come so far that no waitLine dropped.
    const QStringList &lines() const { return m_lines; }

private:
    QProcess m_process;
    QStringList m_lines;
};

// One user's session for application processes: home, runtime (owner only), configuration and data folders of
// its own, and the environment that points a child at them, on the xcb platform.
struct UserSessionFolders {
    UserSessionFolders();
    QString settingsPath() const { return home.filePath(QStringLiteral("config/Quillon/settings.json")); }
    QString dataPath() const { return home.filePath(QStringLiteral("data/Quillon")); }
    // The real Quillon3 process built beside the test executable, started in this session with the arguments; its
    // output and errors in one channel, where the tests read its log lines.
    std::unique_ptr<QProcess> startQuillon(const QStringList &arguments) const;

    QTemporaryDir home;
    QProcessEnvironment env;
};

// trayer, the tray host of the test desktops, along the top of the screen with the height (its icons' size), in
// GTK's default look or tinted in the colour ("0x101b1e": a dark panel); true once it owns the tray's selection. It
// ends with the test process, however that ends.
bool startTrayer(QProcess &tray, int height = 24, const QString &tint = {});

// A panel along the bottom edge of the whole screen that reserves its height (in the server's pixels), as a desktop's
// task bar does: the window manager takes it out of the work area that applications may fill. What counts is the
// reserved strip; the window itself is a single pixel in the corner (openbox moves dock windows into its own dock), so
// it covers nothing a test photographs.
class BottomPanel {
public:
    BottomPanel(const X11Connection &x, int height);
    ~BottomPanel();
    BottomPanel(const BottomPanel &) = delete;
    BottomPanel &operator=(const BottomPanel &) = delete;

private:
    const X11Connection &m_x;
    XID m_window = 0;
};

// Waits until the process's output (read into output) holds the text; false when it ends or the time is up first.
bool waitForOutput(QProcess &process, QByteArray &output, const QByteArray &text, int timeoutMs = 30000);

// The path of a helper program built beside the test executable.
QString testHelperPath(const char *name);

// An X server of a test's own (Xvfb on the first free display, which it names itself), for a test that ends it or
// stops it under an application process. Nothing of the test's own process may stay connected to it when it ends.
class PrivateXServer {
public:
    PrivateXServer() = default;
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    bool start();
    // ":<n>".
    QString display() const { return m_display; }
    qint64 pid() const { return m_process.processId(); }
    // As at a logout: the server is told to end, and every client's connection breaks.
    void end();

private:
    QProcess m_process;
    QString m_display;
};

// The clipboard as another program reads it (a fresh delivery target asking for its text and its image): the text,
// and the md5 of an image/png when one is offered; none when the reader said nothing within its bound.
struct ClipboardSeen {
    QString text;
    QString pngMd5;
};
std::optional<ClipboardSeen> readClipboardInAnotherProgram();

// Window queries and activation as a pager asks for them, on the test's own connection.
namespace x11test {
// Every window of the process in the tree below the window, mapped or not.
void windowsOf(const X11Connection &x, XID window, qint32 pid, QList<XID> &found);
XID parentOf(const X11Connection &x, XID window);
// The process's windows that sit inside another window while it has no managed window: its tray icon, docked.
QList<XID> dockedWindowsOf(const X11Connection &x, qint32 pid);
std::optional<XID> clientWindowOf(const X11Connection &x, qint32 pid);
// Where the window is on the screen as the X server has it, in root coordinates; none while it is not viewable.
// Widgets know their new place before the server (and a window manager) have put them there: clicks aimed at a
// widget wait until the two agree.
std::optional<QRect> viewableGeometry(const X11Connection &x, XID window);
// The innermost window a click at the point would reach, as the server stacks windows and shapes their input.
XID windowUnder(const X11Connection &x, QPoint point);
// Whether a click at the point would reach the window (or one of its children): widgets and their shapes change
// before the server has them, so clicks aimed at a widget of an overlay wait for this.
bool clickReaches(const X11Connection &x, XID window, QPoint point);
// Whether the server's input focus is the window or one of its descendants.
bool hasFocus(const X11Connection &x, XID window);
void askToActivate(const X11Connection &x, XID window);
// A client message about the window to the root window, as a pager sends it (source 2).
void rootMessage(const X11Connection &x, XID window, const char *type, long data0);
// Moves the server's keyboard focus to the root and waits until the process's window has lost it, so that activating
// the window again gives it a fresh focus-in (asking the window manager again does nothing while it stays active).
void takeFocusFrom(const X11Connection &x, qint32 pid);
// Waits until a window of the process has the server's keyboard focus, asking for activation every 300 ms. openbox
// names a window active before the server has moved the focus to it, so the server's focus is what counts.
bool activateProcess(const X11Connection &x, qint32 pid, int timeoutMs = 30000);
// The same for one window of a process that has several.
bool activateWindow(const X11Connection &x, XID window, int timeoutMs = 30000);
// The pids of the managed windows and whether the window manager's check window is alive, for failure messages.
std::string describeDesktop(const X11Connection &x, const X11WindowManager *wm);
bool keyIsDown(const X11Connection &x, int keycode);
// The accessibility bus daemon that the session's launcher started (to kill it in tests of a vanished bus).
std::optional<qint64> accessibilityBusDaemon();
// Reads or, with a value, writes org.a11y.Status.IsEnabled on the session's accessibility bus launcher.
QDBusMessage accessibilityStatus(const std::optional<bool> &set = std::nullopt);
// Turns the accessibility switch on and gives what it was before, to put back afterwards; none, with the reason in
// error, when the switch cannot be read or set.
std::optional<bool> turnOnAccessibility(QString *error);
} // namespace x11test
