/*
 * Gives tests an X desktop to work on: it starts the window manager, the tray host, a private X
 * server and helper programs as child processes, and asks the X server and D-Bus about the state
 * they and the program under test are in. Waits for a desktop state or for a child's output go
 * through pumpUntil(), so Qt events are handled meanwhile. The x11test functions find a process's
 * windows by their _NET_WM_PID property, and activation repeats its request until the window
 * manager and the server's input focus agree.
 */
#include "X11TestDesktop.h"

#include "platform/linux/X11Connection.h"

#include "TestUtil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <functional>
#include <memory>

#include <signal.h>
#include <sys/prctl.h>

// After Qt: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

X11WindowManager::~X11WindowManager()
{
    stop();
}

namespace {
// The children share the test's output; one that outlived a test process that crashed would hold that output open,
// and the crash would show as a hang until the runner's timeout. They go with the test process instead.
void endWithTheTest(QProcess &process)
{
    // The modifier runs in the child before the program is loaded, so it must be set before
    // start(). The kernel sends the signal when the thread that started the child ends.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

std::unique_ptr<X11WindowManager> &sharedWindowManager()
{
    // Made on first use and kept from one test to the next, until stopShared() or the end of the
    // process.
    static std::unique_ptr<X11WindowManager> wm;
    return wm;
}
} // namespace

bool X11WindowManager::startShared(Kind kind)
{
    auto &wm = sharedWindowManager();
    // Only one window manager can manage the display, so one of the other kind is stopped first.
    // One of the same kind is kept, and start() launches it again only if it has ended.
    if (wm && wm->kind() != kind)
        wm.reset();
    if (!wm)
        wm = std::make_unique<X11WindowManager>(kind);
    return wm->start();
}

void X11WindowManager::stopShared()
{
    sharedWindowManager().reset();
}

X11WindowManager *X11WindowManager::shared()
{
    return sharedWindowManager().get();
}

bool X11WindowManager::start()
{
    if (running())
        return true;
    X11Connection x;
    if (!x.display())
        return false;
    // A window manager takes the number of desktops and the current one from the root window, as one that replaces
    // another keeps the session's: a test that switched desktops must not leave the next test's windows on a desktop
    // of its own.
    for (const char *name : {"_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP", "_NET_DESKTOP_NAMES"})
        XDeleteProperty(x.display(), x.rootWindow(), Atom(x.atom(name)));
    // The deletions must have reached the server before the new window manager reads the root
    // window.
    XSync(x.display(), False);
    // --replace: the window manager of an earlier test process may still be leaving.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    endWithTheTest(m_process);
    if (m_kind == Kind::xfwm4)
        m_process.start(QStringLiteral("xfwm4"), {QStringLiteral("--replace"), QStringLiteral("--compositor=off"),
                                                  QStringLiteral("--sm-client-disable")});
    else
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--replace")});
    // The window manager is ready once it manages a window of ours; its check window comes earlier, and the root's
    // check window may even be left over from a window manager that has gone. A map request made while it starts
    // can be lost, so the probe asks again until it is managed.
    const XID probe = XCreateSimpleWindow(x.display(), x.rootWindow(), 0, 0, 10, 10, 0, 0, 0);
    QElapsedTimer lastMap;
    const bool managed = pumpUntil(
        [&] {
            const auto clients = x.property(x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW");
            if (clients && clients->format == 32) {
                // Xlib hands out properties of format 32 as an array of longs, 8 bytes an item on
                // 64-bit Linux, so the data is not read as 32-bit integers.
                const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
                if (std::find(windows, windows + clients->items, probe) != windows + clients->items)
                    return true;
            }
            // The timer is not valid on the first pass, so the window is mapped at once and then
            // again about every 500 ms.
            if (!lastMap.isValid() || lastMap.elapsed() > 500) {
                XMapWindow(x.display(), probe);
                XFlush(x.display());
                lastMap.start();
            }
            return false;
        },
        30000);
    // The probe has done its work whether or not it was managed, and must not stay on the desktop
    // as a client of its own.
    XDestroyWindow(x.display(), probe);
    XSync(x.display(), False);
    return managed;
}

QString X11WindowManager::name(Kind kind)
{
    return kind == Kind::xfwm4 ? QStringLiteral("xfwm4") : QStringLiteral("openbox");
}

void X11WindowManager::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // It has 3 seconds to leave by itself before it is killed; the second wait lets QProcess
    // collect the ended process.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

ChildProcess::ChildProcess()
{
    // Runs from the event loop, so lines arrive only while the test processes events. Part of a
    // line stays in the process's buffer until the rest comes, so m_lines holds whole lines only.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
    });
    // Errors go straight to the test's own output; standard output is kept back for the line
    // protocol.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithTheTest(m_process);
}

ChildProcess::~ChildProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void ChildProcess::start(const QString &program, const QStringList &args)
{
    m_process.start(program, args);
}

// Gives what follows the prefix in the newest matching line, so a child that reported several
// times is seen in its latest state. With a timeout of 0 it looks once at the lines already
// received and processes no events.
std::optional<QString> ChildProcess::waitLine(const QString &prefix, int timeoutMs)
{
    std::optional<QString> found;
    pumpUntil(
        [&] {
            for (qsizetype i = m_lines.size() - 1; i >= 0; --i)
                if (m_lines[i].startsWith(prefix)) {
                    found = m_lines[i].mid(prefix.size());
                    // Drops the match and everything older, other prefixes included: with the
                    // lines "text a", "focus 1" and "text b", asking for "text " gives "b" and
                    // "focus 1" is gone as well. Wait for lines in the order the child writes
                    // them.
                    m_lines.remove(0, i + 1);
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

bool ChildProcess::waitExactLine(const QString &line, int timeoutMs)
{
    // Takes nothing out of the list, unlike waitLine(), so the same line also satisfies a later
    // call.
    return pumpUntil([&] { return m_lines.contains(line); }, timeoutMs);
}

QString testHelperPath(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromUtf8(name);
}

std::optional<ClipboardSeen> readClipboardInAnotherProgram()
{
    ChildProcess reader;
    reader.start(testHelperPath("delivery_target"), {QStringLiteral("--read-clipboard")});
    const std::optional<QString> read = reader.waitLine(QStringLiteral("clipboard "));
    if (!read)
        return std::nullopt;
    // The line has two fields parted by a space. Base64 contains no space, and an empty text
    // leaves an empty first field, so the second field keeps its place.
    return ClipboardSeen{QString::fromUtf8(QByteArray::fromBase64(read->section(QLatin1Char(' '), 0, 0).toLatin1())),
                         read->section(QLatin1Char(' '), 1, 1)};
}

UserSessionFolders::UserSessionFolders()
{
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QDir(home.path()).mkpath(QStringLiteral("config/Quillon"));
    // The XDG base directory rules ask for a runtime folder that only its owner can use.
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Starts from the test's own environment, so that the display and the session bus address
    // carry over.
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
}

std::unique_ptr<QProcess> UserSessionFolders::startQuillon(const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // Both channels arrive as one, so waitForOutput() finds a text whichever of them the program
    // writes it to.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/Quillon3"), arguments);
    return process;
}

bool waitForOutput(QProcess &process, QByteArray &output, const QByteArray &text, int timeoutMs)
{
    return pumpUntil(
               [&] {
                   // Output is added to what the caller already has, so a text split over two
                   // reads is found, and so is one that came during an earlier call.
                   output += process.readAll();
                   // A program that has ended stops the wait early; the check after the wait tells
                   // whether the text had come.
                   return output.contains(text) || process.state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           output.contains(text);
}

PrivateXServer::~PrivateXServer()
{
    end();
}

bool PrivateXServer::start()
{
    endWithTheTest(m_process);
    // With -displayfd the server chooses a free display number and writes it to the given
    // descriptor, here standard output, once it is ready for clients.
    m_process.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24")});
    QByteArray out;
    pumpUntil(
        [&] {
            out += m_process.readAllStandardOutput();
            // Only the newline shows that the number is complete: a lone "1" could be the start of
            // "12".
            return out.contains('\n') || m_process.state() == QProcess::NotRunning;
        },
        30000);
    if (!out.contains('\n'))
        return false;
    // The output "99" and a newline become ":99".
    m_display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    return true;
}

void PrivateXServer::end()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A stopped server ends only once it runs again.
    ::kill(pid_t(m_process.processId()), SIGCONT);
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    // Returns at once when the server has already ended, and otherwise collects it after the kill.
    m_process.waitForFinished(2000);
}

bool startTrayer(QProcess &tray, int height, const QString &tint)
{
    // A tray host left behind by a test that crashed would take the icons of every later test on the display.
    endWithTheTest(tray);
    QStringList arguments{"--edge",        "top",     "--align", "right",    "--widthtype",
                          "pixel",         "--width", "120",     "--height", QString::number(height),
                          "--SetDockType", "true"};
    // Tinted wholly over the bare root: the tint is all it shows.
    if (!tint.isEmpty())
        arguments << "--transparent"
                  << "true"
                  << "--alpha"
                  << "0"
                  << "--tint" << tint;
    tray.start(QStringLiteral("trayer"), arguments);
    const X11Connection x;
    // Icons find their tray through the owner of this selection, so the tray host is ready for
    // them once it has one.
    return pumpUntil([&] { return XGetSelectionOwner(x.display(), Atom(x.atom("_NET_SYSTEM_TRAY_S0"))) != 0; });
}

BottomPanel::BottomPanel(const X11Connection &x, int height)
    : m_x(x)
{
    Display *d = x.display();
    const int width = DisplayWidth(d, DefaultScreen(d));
    const int bottom = DisplayHeight(d, DefaultScreen(d)) - 1;
    // A single pixel in the bottom right corner: the space is reserved by the strut properties and
    // not by the window's size.
    m_window = XCreateSimpleWindow(d, x.rootWindow(), width - 1, bottom, 1, 1, 0, 0, 0);
    const Atom dock = XID(x.atom("_NET_WM_WINDOW_TYPE_DOCK"));
    XChangeProperty(d, m_window, x.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&dock), 1);
    // The order is left, right, top, bottom, then a start and an end for each side. Only the
    // bottom is reserved, over the full width: for a height of 40 on a screen 1280 wide, the
    // fourth value is 40 and the last 1279.
    const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    XChangeProperty(d, m_window, x.atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(strut), 12);
    // The older property has no start and end values, so it takes just the first four.
    XChangeProperty(d, m_window, x.atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(strut), 4);
    // Mapped after the properties are set, so the window manager finds them when it takes the
    // window on.
    XMapWindow(d, m_window);
    XFlush(d);
}

BottomPanel::~BottomPanel()
{
    XDestroyWindow(m_x.display(), m_window);
    XFlush(m_x.display());
}

namespace x11test {

// Walks the tree below the window, parents before children, and appends to found without clearing
// it. A window without a process id matches nothing, and one that vanishes during the walk ends
// only its own branch.
void windowsOf(const X11Connection &x, XID window, qint32 pid, QList<XID> &found)
{
    if (x.cardinal(window, "_NET_WM_PID") == static_cast<unsigned long>(pid))
        found.append(window);
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.display(), window, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
        windowsOf(x, children[i], pid, found);
    if (children)
        XFree(children);
}

XID parentOf(const X11Connection &x, XID window)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // Fails when the window is gone, which gives 0. The root window has no parent and gives 0 too.
    if (!XQueryTree(x.display(), window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return parent;
}

XID windowUnder(const X11Connection &x, QPoint point)
{
    Window window = x.rootWindow();
    for (int depth = 0; depth < 64; ++depth) {
        int atX = 0, atY = 0;
        Window child = 0;
        // Names the mapped child of the current window that holds the point, so each pass goes one
        // level deeper until there is no such child. The limit on depth keeps the walk finite.
        if (!XTranslateCoordinates(x.display(), x.rootWindow(), window, point.x(), point.y(), &atX, &atY, &child) ||
            !child)
            break;
        window = child;
    }
    return window;
}

// Walks up from the deepest window at the point, so a hit on a child of the window counts. Another
// window lying over the point leads up to the root by a different path and gives false.
bool clickReaches(const X11Connection &x, XID window, QPoint point)
{
    for (XID under = windowUnder(x, point); under && under != x.rootWindow(); under = parentOf(x, under)) {
        if (under == window)
            return true;
    }
    return false;
}

QList<XID> dockedWindowsOf(const X11Connection &x, qint32 pid)
{
    QList<XID> windows;
    windowsOf(x, x.rootWindow(), pid, windows);
    QList<XID> docked;
    for (XID window : windows) {
        // A window below something other than the root sits in a tray or in a window manager's
        // frame. A managed window of the process rules the whole process out, so the list is empty
        // while it has one.
        if (parentOf(x, window) != x.rootWindow() && !clientWindowOf(x, pid))
            docked.append(window);
    }
    return docked;
}

// Looks only at windows the window manager has listed, so docked icons and popups it does not
// manage are not found. The first match in the list is returned.
std::optional<XID> clientWindowOf(const X11Connection &x, qint32 pid)
{
    const auto clients = x.property(x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW");
    if (!clients || clients->format != 32)
        return std::nullopt;
    const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
    for (unsigned long i = 0; i < clients->items; ++i)
        if (x.cardinal(windows[i], "_NET_WM_PID") == static_cast<unsigned long>(pid))
            return windows[i];
    return std::nullopt;
}

std::optional<QRect> viewableGeometry(const X11Connection &x, XID window)
{
    XWindowAttributes attributes{};
    // Viewable means that the window and its ancestors are all mapped, so one inside an unmapped
    // frame gives nothing.
    if (!XGetWindowAttributes(x.display(), window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int left = 0;
    int top = 0;
    Window child = 0;
    if (!XTranslateCoordinates(x.display(), window, x.rootWindow(), 0, 0, &left, &top, &child))
        return std::nullopt;
    return QRect(left, top, attributes.width, attributes.height);
}

bool hasFocus(const X11Connection &x, XID window)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.display(), &focus, &revert);
    // The focus may sit on a child of the window, so the search goes up through the parents. None
    // and PointerRoot are the values 0 and 1 and not windows, so the loop does not start for them.
    while (focus > PointerRoot && focus != window) {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display(), focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        // A top-level window other than the one sought has been reached, so the focus lies
        // elsewhere.
        if (parent == root)
            return false;
        focus = parent;
    }
    return focus == window;
}

void askToActivate(const X11Connection &x, XID window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    // Window managers may hold back an application's own request to keep it from stealing the
    // focus; a pager's counts as the user's wish.
    event.xclient.data.l[0] = 2; // source: pager
    event.xclient.data.l[1] = CurrentTime;
    // With these masks the event on the root window reaches the window manager, which is the
    // client that selects substructure redirection there.
    XSendEvent(x.display(), x.rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x.display());
}

void rootMessage(const X11Connection &x, XID window, const char *type, long data0)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = data0;
    // In messages such as _NET_WM_DESKTOP the second value is the source, and 2 means a pager.
    event.xclient.data.l[1] = 2;
    XSendEvent(x.display(), x.rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x.display());
}

void takeFocusFrom(const X11Connection &x, qint32 pid)
{
    // With PointerRoot the keys go to whatever window is under the pointer, so no window holds the
    // focus itself.
    XSetInputFocus(x.display(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(x.display(), False);
    // Without a managed window there is nothing to wait for. Running out of time is not reported
    // to the caller.
    if (const std::optional<XID> window = clientWindowOf(x, pid))
        pumpUntil([&] { return !hasFocus(x, *window); }, 5000);
}

namespace {

bool activateUntilFocused(const X11Connection &x, const std::function<std::optional<XID>()> &windowNow, int timeoutMs)
{
    QElapsedTimer lastAsk;
    return pumpUntil(
        [&] {
            // Asked anew on each pass, as a process's window may appear or be replaced during the
            // wait.
            const std::optional<XID> window = windowNow();
            const auto active = x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW");
            // Both must agree: the window manager's property and the server's focus are set
            // separately, and one can be ahead of the other.
            if (window && active == window && hasFocus(x, *window))
                return true;
            if (lastAsk.isValid() && lastAsk.elapsed() < 300)
                return false;
            // Restarted even when there is no window yet, so a window that appears just after is
            // asked for up to 300 ms later.
            lastAsk.start();
            if (window)
                askToActivate(x, *window);
            return false;
        },
        timeoutMs);
}

} // namespace

bool activateProcess(const X11Connection &x, qint32 pid, int timeoutMs)
{
    return activateUntilFocused(x, [&] { return clientWindowOf(x, pid); }, timeoutMs);
}

bool activateWindow(const X11Connection &x, XID window, int timeoutMs)
{
    return activateUntilFocused(x, [window] { return std::optional<XID>(window); }, timeoutMs);
}

std::string describeDesktop(const X11Connection &x, const X11WindowManager *wm)
{
    const auto check = x.windowProperty(x.rootWindow(), "_NET_SUPPORTING_WM_CHECK");
    const auto active = x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW");
    // The arguments fill the places by number, so the last one goes to %5 at the front. A pid of
    // -1 means there is no window manager or active window, and 0 a window that names no process.
    // A live check window is one that carries the property pointing at itself.
    QString text =
        QStringLiteral("wm %5 running %1 (pid %2, check window alive %3), active window pid %4, client pids:")
            .arg(wm && wm->running())
            .arg(wm ? wm->pid() : -1)
            .arg(check && x.windowProperty(*check, "_NET_SUPPORTING_WM_CHECK") == check)
            .arg(active ? qint64(x.cardinal(*active, "_NET_WM_PID").value_or(0)) : -1)
            .arg(wm ? X11WindowManager::name(wm->kind()) : QStringLiteral("none"));
    if (const auto clients = x.property(x.rootWindow(), "_NET_CLIENT_LIST", "WINDOW")) {
        const auto *windows = reinterpret_cast<const unsigned long *>(clients->data.constData());
        for (unsigned long i = 0; i < clients->items; ++i)
            text += QLatin1Char(' ') + QString::number(x.cardinal(windows[i], "_NET_WM_PID").value_or(0));
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.display(), &focus, &revert);
    text += QStringLiteral(", input focus 0x%1").arg(qulonglong(focus), 0, 16);
    return text.toStdString();
}

bool keyIsDown(const X11Connection &x, int keycode)
{
    char keys[32] = {};
    XQueryKeymap(x.display(), keys);
    // The server fills 32 bytes with one bit for each of 256 keycodes: keycode 38 is bit 6 of byte
    // 4.
    return keys[keycode / 8] & (1 << (keycode % 8));
}

std::optional<qint64> accessibilityBusDaemon()
{
    // Asks the session bus for the process that owns the accessibility name. That is the launcher,
    // and the daemon is looked up as its child.
    const QDBusMessage owner = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"),
                                       QStringLiteral("GetConnectionUnixProcessID"))
        << QStringLiteral("org.a11y.Bus"));
    if (owner.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    const QString launcher = QString::number(owner.arguments().value(0).toUInt());
    // A process's main thread has the process's own id, so the same number fills both places. The
    // file lists the children's ids parted by spaces: "812 815" gives 812.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(launcher));
    if (!children.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> pids = children.readAll().trimmed().split(' ');
    // Splitting empty text gives one empty item and not an empty list, so a launcher without
    // children is caught by the second test.
    if (pids.isEmpty() || pids.first().isEmpty())
        return std::nullopt;
    return pids.first().toLongLong();
}

// Reads the switch when no value is given and writes it otherwise. The reply is returned as it
// came, errors included, so callers check its type.
QDBusMessage accessibilityStatus(const std::optional<bool> &set)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    set ? QStringLiteral("Set") : QStringLiteral("Get"));
    m << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    // The Set call takes its value as a D-Bus variant, so the plain bool is wrapped.
    if (set)
        m << QVariant::fromValue(QDBusVariant(*set));
    return QDBusConnection::sessionBus().call(m);
}

// Returns the state from before the change, so that the caller can put it back with
// accessibilityStatus(). None means that error holds the reason.
std::optional<bool> turnOnAccessibility(QString *error)
{
    const QDBusMessage before = accessibilityStatus();
    if (before.type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("no accessibility bus: ") + before.errorMessage();
        return std::nullopt;
    }
    if (accessibilityStatus(true).type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("the accessibility switch cannot be turned on");
        return std::nullopt;
    }
    // The Get reply carries its value inside a D-Bus variant, which is unwrapped first.
    return before.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

} // namespace x11test
