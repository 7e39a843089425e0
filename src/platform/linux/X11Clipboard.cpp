#include "platform/linux/X11Clipboard.h"

#include "platform/linux/X11ClipboardManagers.h"
#include "platform/linux/X11SelectionReader.h"
#include "support/Log.h"
#include "support/QueueFuture.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>

#include <qcoro/qcorofuture.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
// Xlib names a type Status, as the clipboard names its read outcomes.
#undef Status

#include <poll.h>

#include <algorithm>
#include <vector>

namespace {

// How long a read waits for the owner: a blocking exchange with another process, bounded in real time.
constexpr int kReplyTimeoutMs = 2000;
// The largest piece of an incremental transfer.
constexpr qsizetype kMaxPiece = 256 * 1024;
// A program known by its process is kept apart from one known by its client: client ids fit in 32 bits.
constexpr quint64 kProcessKey = quint64(1) << 32;

} // namespace

X11Clipboard::X11Clipboard(QClipboard::Mode mode, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
{}

void X11Clipboard::open()
{
    // At the first use, not while the application starts: nothing is owned or asked for before.
    if (m_opened)
        return;
    m_opened = true;
    Display *d = m_x.display();
    if (!d)
        return;
    m_selection = m_x.atom(m_mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD");
    m_window = createSelectionWindow(d, m_x.rootWindow(), m_selection, m_xfixesEvent);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11Clipboard::processEvents);
}

X11Clipboard::~X11Clipboard()
{
    m_notifier.reset();
    if (m_window && m_x.display())
        XDestroyWindow(m_x.display(), m_window);
}

qint64 X11Clipboard::changeCount() const
{
    // Counting starts with the first use; what changed before concerns nobody.
    const_cast<X11Clipboard *>(this)->open();
    return m_changeCount;
}

bool X11Clipboard::isMetaTarget(const QString &type)
{
    // DELETE and the INSERT_* targets would ask the owner to change its selection.
    static const QStringList meta = {QStringLiteral("TARGETS"),        QStringLiteral("MULTIPLE"),
                                     QStringLiteral("TIMESTAMP"),      QStringLiteral("SAVE_TARGETS"),
                                     QStringLiteral("DELETE"),         QStringLiteral("INSERT_SELECTION"),
                                     QStringLiteral("INSERT_PROPERTY")};
    return meta.contains(type);
}

QString X11Clipboard::atomName(unsigned long atom) const
{
    return selectionAtomName(m_x.display(), atom);
}

void X11Clipboard::processEvents()
{
    Display *d = m_x.display();
    while (d && XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        dispatch(event);
    }
}

void X11Clipboard::dispatch(XEvent &event)
{
    if (m_xfixesEvent >= 0 && event.type == m_xfixesEvent + XFixesSelectionNotify) {
        const auto &notify = reinterpret_cast<const XFixesSelectionNotifyEvent &>(event);
        // Our own writes are counted when they are made.
        if (notify.selection == m_selection &&
            !(notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner == m_window))
            ++m_changeCount;
        return;
    }
    switch (event.type) {
    case SelectionRequest:
        answerRequest(event);
        break;
    case SelectionClear:
        if (event.xselectionclear.selection == m_selection && event.xselectionclear.window == m_window) {
            m_owning = false;
            m_owned.clear();
            wakeWaiters();
        }
        break;
    case PropertyNotify:
        if (event.xproperty.state == PropertyDelete && event.xproperty.window != m_window)
            continueOutgoing(event.xproperty.window, event.xproperty.atom);
        break;
    case DestroyNotify:
        m_outgoing.remove_if([&](const Outgoing &o) { return o.requestor == event.xdestroywindow.window; });
        break;
    default:
        break;
    }
}

bool X11Clipboard::waitFor(const std::function<bool(const XEvent &)> &accept, XEvent &out, QDeadlineTimer deadline)
{
    Display *d = m_x.display();
    XFlush(d);
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &out);
            if (accept(out))
                return true;
            dispatch(out);
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, int(std::min<qint64>(remaining, 100)));
    }
}

const QMimeData *X11Clipboard::qtOwnedContent() const
{
    // Our own process's Qt clipboard cannot answer while we wait for its reply: its content is read in-process.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    QClipboard *board = QGuiApplication::clipboard();
    const bool owns = m_mode == QClipboard::Selection ? board->ownsSelection() : board->ownsClipboard();
    return owns ? board->mimeData(m_mode) : nullptr;
}

bool X11Clipboard::ownedByUs() const
{
    return m_owning && XGetSelectionOwner(m_x.display(), m_selection) == m_window;
}

QCoro::Task<ClipboardRead> X11Clipboard::readItems(CancelToken token)
{
    return readContent(std::nullopt, std::move(token));
}

QCoro::Task<ClipboardRead> X11Clipboard::readTypes(QStringList types, CancelToken token)
{
    return readContent(std::move(types), std::move(token));
}

QCoro::Task<ClipboardRead> X11Clipboard::readContent(std::optional<QStringList> only, CancelToken token)
{
    open();
    ClipboardRead result;
    if (!m_x.display())
        co_return result;
    processEvents();
    result.changeCount = m_changeCount;
    const auto kept = [&only](const QString &type) { return !only || Clipboard::isNamedIn(type, *only); };
    if (ownedByUs()) {
        ClipboardItem item;
        for (const Target &t : std::as_const(m_owned))
            if (kept(atomName(t.name)))
                item.types.append({atomName(t.name), t.bytes});
        if (!item.types.isEmpty())
            result.items.append(item);
        co_return result;
    }
    if (const QMimeData *mime = qtOwnedContent()) {
        ClipboardItem item;
        for (const QString &type : mime->formats())
            if (!isMetaTarget(type) && kept(type))
                item.types.append({type, mime->data(type)});
        // Qt offers its text under the X11 name as well, which most programs ask for.
        if (mime->hasFormat(textType) && !mime->hasFormat(QStringLiteral("UTF8_STRING")) &&
            kept(QStringLiteral("UTF8_STRING")))
            item.types.append({QStringLiteral("UTF8_STRING"), mime->data(textType)});
        if (!item.types.isEmpty())
            result.items.append(item);
        co_return result;
    }
    if (XGetSelectionOwner(m_x.display(), m_selection) == None)
        co_return result;

    // Another program's content is read on a worker thread with a connection of its own: the owner may be slow, hand
    // over tens of megabytes, never answer or exit in the middle.
    QPointer<X11Clipboard> self(this);
    const QByteArray selection = m_mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD";
    std::function<X11SelectionReader::Result()> work = [selection, token, only] {
        return X11SelectionReader::read(selection, token, X11SelectionReader::Bounds{}, only);
    };
    QFuture<X11SelectionReader::Result> future = runOnThreadPool(std::move(work));
    const X11SelectionReader::Result read = co_await future;
    if (!self) {
        result.status = ClipboardRead::Status::unanswered;
        co_return result;
    }
    result.status = read.status;
    if (read.status != ClipboardRead::Status::complete)
        co_return result;
    result.leftOut = read.leftOut;
    // Only the last whole read is kept for the write back: what an owner handed over earlier is no longer held.
    if (!only)
        m_lastRead.clear();
    ClipboardItem item;
    for (const X11SelectionReader::Target &t : read.targets) {
        const QString type = atomName(t.name);
        item.types.append({type, t.bytes});
        if (!only)
            m_lastRead.insert(type, t);
    }
    // A secret is not kept beyond its read: its owner clears it after a while.
    if (item.isMarkedSecret())
        m_lastRead.clear();
    if (!read.targets.isEmpty())
        result.items.append(item);
    co_return result;
}

void X11Clipboard::writeText(const QString &text)
{
    open();
    own(textTargets(text));
}

QList<X11Clipboard::Target> X11Clipboard::textTargets(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const auto target = [&](const char *name, const char *type, QByteArray bytes) {
        return Target{m_x.atom(name), m_x.atom(type), 8, std::move(bytes)};
    };
    QList<Target> targets{target("UTF8_STRING", "UTF8_STRING", utf8),
                          target("text/plain;charset=utf-8", "text/plain;charset=utf-8", utf8),
                          target("text/plain", "text/plain", utf8), target("TEXT", "UTF8_STRING", utf8)};
    // STRING is Latin-1; offered only when the text fits it.
    const bool latin1 = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 256; });
    if (latin1)
        targets.append(target("STRING", "STRING", text.toLatin1()));
    return targets;
}

void X11Clipboard::writeItems(const QList<ClipboardItem> &items)
{
    open();
    QList<Target> targets;
    for (const ClipboardItem &item : items) {
        for (const auto &[type, bytes] : item.types) {
            const unsigned long name = m_x.atom(type.toLatin1().constData());
            if (!name || isMetaTarget(type) ||
                std::any_of(targets.cbegin(), targets.cend(), [&](const Target &t) { return t.name == name; }))
                continue;
            const auto read = m_lastRead.constFind(type);
            if (read != m_lastRead.cend() && read->bytes == bytes)
                targets.append(*read);
            else
                targets.append({name, name, 8, bytes});
        }
    }
    own(std::move(targets));
}

void X11Clipboard::own(QList<Target> targets)
{
    ++m_changeCount;
    Display *d = m_x.display();
    if (!d)
        return;
    processEvents();
    // Ownership needs a real timestamp: requests older than it are refused.
    m_ownedSince = serverTime(QDeadlineTimer(kReplyTimeoutMs));
    m_owned = std::move(targets);
    m_outgoing.clear();
    m_listedBy.clear();
    m_readBy.clear();
    ++m_writes;
    wakeWaiters();
    XSetSelectionOwner(d, m_selection, m_window, m_ownedSince);
    m_owning = XGetSelectionOwner(d, m_selection) == m_window;
    // What came in meanwhile is handled on the next turn of the event loop, not inside the write: a clipboard manager
    // that takes our content over at once is a change after the write, which the writer must see counted as one.
    QMetaObject::invokeMethod(this, &X11Clipboard::processEvents, Qt::QueuedConnection);
}

unsigned long X11Clipboard::serverTime(QDeadlineTimer deadline)
{
    const Atom stamp = m_x.atom("QUILLON_TIMESTAMP");
    XChangeProperty(m_x.display(), m_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const bool stamped = waitFor(
        [&](const XEvent &e) {
            return e.type == PropertyNotify && e.xproperty.window == m_window && e.xproperty.atom == stamp;
        },
        event, deadline);
    return stamped ? event.xproperty.time : CurrentTime;
}

X11Clipboard::HandOver X11Clipboard::handOverToManager(QDeadlineTimer deadline)
{
    Display *d = m_x.display();
    // Never opened: nothing was ever written.
    if (!m_opened || !d)
        return HandOver::nothingOwned;
    processEvents();
    if (!ownedByUs() || m_owned.isEmpty())
        return HandOver::nothingOwned;
    if (const Target *hint = targetNamed(m_owned, m_x.atom(ClipboardItem::secretHintType.toLatin1().constData()));
        hint && ClipboardItem::marksSecret(hint->bytes)) {
        Log::write(QStringLiteral("[Clipboard] 剪贴板的内容被标为机密, 不交给剪贴板管理器, 随退出消失"));
        return HandOver::secret;
    }
    if (m_mode != QClipboard::Clipboard) {
        Log::write(QStringLiteral("[Clipboard] 主选区的内容随退出消失: 剪贴板管理器只接管剪贴板"));
        return HandOver::primaryLost;
    }
    const Atom manager = m_x.atom("CLIPBOARD_MANAGER");
    // Told of the manager's going before it is asked about: a manager that goes away while it saves ends the wait
    // at once.
    if (m_xfixesEvent >= 0)
        XFixesSelectSelectionInput(d, m_window, manager,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    if (XGetSelectionOwner(d, manager) == None) {
        Log::write(QStringLiteral("[Clipboard] 没有剪贴板管理器, 剪贴板的内容随退出消失"));
        return HandOver::noManager;
    }
    if (X11ClipboardManagers::keepsContentUnasked(m_x, XGetSelectionOwner(d, manager))) {
        Log::write(QStringLiteral("[Clipboard] 剪贴板管理器 xfce4-clipman 自行保留剪贴板的内容, 不请它接管"));
        return HandOver::keptUnasked;
    }
    // The targets to save are named, ours without the meta targets: the manager need not ask for the list.
    const Atom property = m_x.atom("QUILLON_SAVE_TARGETS");
    std::vector<long> targets;
    for (const Target &t : std::as_const(m_owned))
        targets.push_back(long(t.name));
    XChangeProperty(d, m_window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(targets.data()), int(targets.size()));
    const Atom save = m_x.atom("SAVE_TARGETS");
    XConvertSelection(d, manager, save, property, m_window, serverTime(deadline));
    // The manager reads our targets now: each of its requests is answered while we wait, large ones in pieces.
    XEvent event;
    bool managerGone = false;
    const bool ended = waitFor(
        [&](const XEvent &e) {
            if (m_xfixesEvent >= 0 && e.type == m_xfixesEvent + XFixesSelectionNotify &&
                reinterpret_cast<const XFixesSelectionNotifyEvent &>(e).selection == manager)
                return managerGone = true;
            return e.type == SelectionNotify && e.xselection.requestor == m_window &&
                   e.xselection.selection == manager && e.xselection.target == save;
        },
        event, deadline);
    XDeleteProperty(d, m_window, property);
    XFlush(d);
    if (!ended) {
        Log::write(QStringLiteral("[Clipboard] 剪贴板管理器没有及时接管剪贴板, 剪贴板的内容随退出消失"));
        return HandOver::unanswered;
    }
    if (managerGone) {
        Log::write(QStringLiteral("[Clipboard] 剪贴板管理器在接管时退出, 剪贴板的内容随退出消失"));
        return HandOver::managerGone;
    }
    if (event.xselection.property == None) {
        Log::write(QStringLiteral("[Clipboard] 剪贴板管理器拒绝接管剪贴板, 剪贴板的内容随退出消失"));
        return HandOver::refused;
    }
    return HandOver::saved;
}

unsigned long X11Clipboard::clientOf(unsigned long window) const
{
    return window & ~reinterpret_cast<_XPrivDisplay>(m_x.display())->private4;
}

quint64 X11Clipboard::programOf(unsigned long window)
{
    const unsigned long client = clientOf(window);
    Display *d = m_x.display();
    // The server's own resources (the root window) belong to no client, and a client id of 0 would ask about all.
    if (!d || client == 0)
        return client;
    if (!m_serverTellsProcesses) {
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        m_serverTellsProcesses = XResQueryExtension(d, &eventBase, &errorBase) && XResQueryVersion(d, &major, &minor) &&
                                 (major > 1 || (major == 1 && minor >= 2));
        if (!*m_serverTellsProcesses)
            Log::write(QStringLiteral("[Clipboard] X 服务器说不出客户端的进程 (没有 X-Resource 1.2): "
                                      "只有目标窗口自己的 X 连接的读取算作它的读取"));
    }
    if (!*m_serverTellsProcesses)
        return client;
    // Asked by the client's own id (the window's id without its resource bits): the answer names the client it is
    // about, so that it is taken only for that one.
    XResClientIdSpec spec{XID(client), XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *values = nullptr;
    pid_t pid = -1;
    if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success && values) {
        for (long i = 0; i < count && pid <= 0; ++i)
            if (values[i].spec.client == client && (values[i].spec.mask & XRES_CLIENT_ID_PID_MASK))
                pid = XResGetClientPid(&values[i]);
        XResClientIdsDestroy(count, values);
    }
    return pid > 0 ? kProcessKey | quint64(pid) : quint64(client);
}

quint64 X11Clipboard::requestorOf(quint64 window)
{
    open();
    if (!m_x.display())
        return window;
    const quint64 program = programOf(window);
    if (program < kProcessKey && m_serverTellsProcesses.value_or(false))
        Log::write(QStringLiteral("[Clipboard] 目标窗口的程序的进程无从得知 (另一台机器上的程序?): "
                                  "只有它这个 X 连接的读取算作它的读取"));
    return program;
}

QCoro::Task<bool> X11Clipboard::awaitTypeListRequest(quint64 window, CancelToken token)
{
    const bool listed = co_await awaitRequestBy(window, std::move(token), true, 0);
    // The answer is with the server before any key that follows on another connection.
    if (listed)
        XSync(m_x.display(), False);
    co_return listed;
}

QCoro::Task<bool> X11Clipboard::awaitReadBy(quint64 window, CancelToken token)
{
    return awaitRequestBy(window, std::move(token), false, 0);
}

QCoro::Task<bool> X11Clipboard::awaitReadsBy(quint64 window, int after, CancelToken token)
{
    return awaitRequestBy(window, std::move(token), false, after);
}

int X11Clipboard::readsBy(quint64 window)
{
    open();
    if (!m_x.display() || !window)
        return 0;
    processEvents();
    return readsOf(programOf(window));
}

int X11Clipboard::readsOf(quint64 program) const
{
    const auto answer = m_answers.constFind(program);
    return answer != m_answers.cend() ? answer->reads : m_readBy.value(program, 0);
}

QCoro::Task<bool> X11Clipboard::awaitRequestBy(quint64 window, CancelToken token, bool listing, int after)
{
    open();
    Display *d = m_x.display();
    if (!d || !window)
        co_return false;
    QPointer<X11Clipboard> self(this);
    const quint64 client = programOf(window);
    const quint64 write = m_writes;
    // A client answered with a text of its own asks for that text, whatever we write meanwhile.
    const auto answer = [this, client] { return m_answers.constFind(client); };
    const std::optional<quint64> answerNumber =
        answer() != m_answers.cend() ? std::optional(answer()->number) : std::nullopt;
    const auto asked = [&] {
        if (!answerNumber)
            return (listing ? m_listedBy.contains(client) : m_readBy.value(client, 0) > after) && m_writes == write;
        const auto it = answer();
        return it != m_answers.cend() && it->number == *answerNumber && (listing ? it->listed : it->reads > after);
    };
    const auto replaced = [&] {
        if (!answerNumber)
            return m_writes != write;
        const auto it = answer();
        return it == m_answers.cend() || it->number != *answerNumber;
    };
    // Woken by every request, loss of the ownership and write of ours, and by the token: the main thread goes on
    // meanwhile, however long the program takes.
    auto wake = std::make_shared<Wake>();
    const CancelToken::CallbackId cancelled = token.onCancel([self, wake] {
        if (self)
            self->wakeLater(wake);
    });
    bool seen = false;
    for (;;) {
        processEvents();
        if (asked()) {
            seen = true;
            break;
        }
        if (token.isCancelled() || !m_owning || replaced())
            break;
        wake->woken = false;
        m_wakes.push_back(wake);
        WakeAwaiter awaiter{wake};
        co_await awaiter;
        if (!self)
            co_return false;
    }
    token.removeCallback(cancelled);
    std::erase(m_wakes, wake);
    co_return seen &&asked();
}

bool X11Clipboard::isOwnedByClipboardManager()
{
    open();
    Display *d = m_x.display();
    if (!d)
        return false;
    const Window owner = XGetSelectionOwner(d, m_selection);
    const Window manager = XGetSelectionOwner(d, m_x.atom("CLIPBOARD_MANAGER"));
    return owner != None && manager != None && programOf(owner) == programOf(manager);
}

void X11Clipboard::wakeLater(const std::shared_ptr<Wake> &wake)
{
    // Never inside the handling of an event: the waiter may write, send keys or read in turn.
    QMetaObject::invokeMethod(
        this,
        [wake] {
            if (wake->woken)
                return;
            wake->woken = true;
            if (const std::coroutine_handle<> handle = std::exchange(wake->handle, nullptr))
                handle.resume();
        },
        Qt::QueuedConnection);
}

void X11Clipboard::wakeWaiters()
{
    for (const std::shared_ptr<Wake> &wake : std::exchange(m_wakes, {}))
        wakeLater(wake);
}

bool X11Clipboard::wasReadBy(quint64 window)
{
    open();
    if (!m_x.display() || !window)
        return false;
    processEvents();
    return readsOf(programOf(window)) > 0;
}

void X11Clipboard::answerWindowWith(quint64 window, const std::optional<QString> &text)
{
    open();
    if (!m_x.display() || !window)
        return;
    processEvents();
    const quint64 program = programOf(window);
    if (text)
        m_answers.insert(program, Answer{textTargets(*text), ++m_answerNumbers});
    else
        m_answers.remove(program);
    // A wait for the window's requests of what it was answered with before ends.
    wakeWaiters();
}

const X11Clipboard::Target *X11Clipboard::targetNamed(const QList<Target> &targets, unsigned long name)
{
    for (const Target &t : targets)
        if (t.name == name)
            return &t;
    return nullptr;
}

void X11Clipboard::answerRequest(const XEvent &event)
{
    Display *d = m_x.display();
    const XSelectionRequestEvent &request = event.xselectionrequest;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Clients older than ICCCM 2 name no property: the target's name serves.
    const Atom property = request.property != None ? request.property : request.target;
    reply.xselection.property = None;

    // A request stamped before our ownership is answered with what we hold all the same: a paste key that an input
    // method hands back to its window can carry the time of an older key (fcitx5's GTK 3 module rebuilds it from the
    // oldest equal key it keeps), and the program then asks with that time. Refused, the paste would be lost without a
    // word; what the user pastes is the content now, which is ours.
    const bool ours = m_owning && request.selection == m_selection && request.owner == m_window;
    // A window that was sent a paste's keys is answered with the text they were for, whatever the others get: its
    // program's every connection reads for it.
    const quint64 program = ours ? programOf(request.requestor) : 0;
    const auto answer = m_answers.find(program);
    const QList<Target> &targets = answer != m_answers.end() ? answer->targets : m_owned;
    if (ours && answerTarget(targets, request.requestor, request.target, property, true)) {
        reply.xselection.property = property;
        // Who asked: a paste key waits for its target's type list request, the restore for its read.
        if (request.target != m_x.atom("TIMESTAMP")) {
            const bool listing = request.target == m_x.atom("TARGETS");
            if (listing && answer != m_answers.end())
                answer->listed = true;
            else if (listing && !m_listedBy.contains(program))
                m_listedBy.append(program);
            else if (!listing)
                ++(answer != m_answers.end() ? answer->reads : m_readBy[program]);
        }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    XFlush(d);
    // A paste key waits for its target's type list request, the hold after a paste for its read.
    if (reply.xselection.property != None)
        wakeWaiters();
}

bool X11Clipboard::answerTarget(const QList<Target> &targets, unsigned long requestor, unsigned long target,
                                unsigned long property, bool allowMultiple)
{
    Display *d = m_x.display();
    if (target == m_x.atom("TARGETS")) {
        // The meta targets first, as GTK lists them: a manager that copies each new owner's targets in the order
        // listed (xfce4-clipman 1.6) offers all but the first it read again, which must not be the text then.
        std::vector<long> atoms;
        for (const char *meta : {"TARGETS", "MULTIPLE", "TIMESTAMP"})
            atoms.push_back(long(m_x.atom(meta)));
        for (const Target &t : targets)
            atoms.push_back(long(t.name));
        XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(atoms.data()), int(atoms.size()));
        return true;
    }
    if (target == m_x.atom("TIMESTAMP")) {
        const long time = long(m_ownedSince);
        XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&time), 1);
        return true;
    }
    if (target == m_x.atom("MULTIPLE") && allowMultiple) {
        // The property holds (target, property) pairs; each is converted on its own, and a pair that fails gets
        // None as its property.
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, requestor, property, 0, 65536, False, AnyPropertyType, &type, &format, &items,
                               &remaining, &data) != Success ||
            format != 32 || items % 2 != 0) {
            if (data)
                XFree(data);
            return false;
        }
        std::vector<long> pairs(reinterpret_cast<const long *>(data), reinterpret_cast<const long *>(data) + items);
        XFree(data);
        for (size_t i = 0; i + 1 < pairs.size(); i += 2)
            if (!pairs[i + 1] ||
                !answerTarget(targets, requestor, (unsigned long)pairs[i], (unsigned long)pairs[i + 1], false))
                pairs[i + 1] = None;
        XChangeProperty(d, requestor, property, type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(pairs.data()), int(pairs.size()));
        return true;
    }
    if (const Target *owned = targetNamed(targets, target))
        return writeTarget(requestor, property, *owned);
    return false;
}

bool X11Clipboard::writeTarget(unsigned long requestor, unsigned long property, const Target &target)
{
    Display *d = m_x.display();
    const qsizetype maxRequest = qsizetype(std::max(XExtendedMaxRequestSize(d), XMaxRequestSize(d))) * 4 - 1024;
    const qsizetype size = target.bytes.size();
    if (size <= std::min(maxRequest, kMaxPiece)) {
        XChangeProperty(d, requestor, property, target.type, target.format, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(target.bytes.constData()),
                        int(size / selectionItemSize(target.format)));
        return true;
    }
    // Too large for one request: announce an incremental transfer and hand over a piece each time the requestor
    // deletes the property.
    XSelectInput(d, requestor, PropertyChangeMask | StructureNotifyMask);
    const long total = long(size / selectionItemSize(target.format) * (target.format / 8));
    XChangeProperty(d, requestor, property, m_x.atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&total), 1);
    m_outgoing.push_back({requestor, property, target, 0});
    return true;
}

void X11Clipboard::continueOutgoing(unsigned long window, unsigned long property)
{
    Display *d = m_x.display();
    const auto it = std::find_if(m_outgoing.begin(), m_outgoing.end(),
                                 [&](const Outgoing &o) { return o.requestor == window && o.property == property; });
    if (it == m_outgoing.end())
        return;
    const qsizetype unit = selectionItemSize(it->target.format);
    const qsizetype piece = std::min(kMaxPiece / unit * unit, it->target.bytes.size() - it->offset);
    XChangeProperty(d, window, property, it->target.type, it->target.format, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(it->target.bytes.constData() + it->offset),
                    int(piece / unit));
    it->offset += piece;
    // The empty piece that ends the transfer has now been written.
    if (piece == 0)
        m_outgoing.erase(it);
    XFlush(d);
}

#include "moc_X11Clipboard.cpp"
