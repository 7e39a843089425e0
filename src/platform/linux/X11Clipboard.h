#pragma once

#include "platform/Clipboard.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11SelectionTransfer.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>

#include <coroutine>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;
class QSocketNotifier;
union _XEvent;

// The X11 CLIPBOARD selection (or PRIMARY), spoken to on a connection of our own rather than through Qt's clipboard,
// which renames targets and converts their data. X11 has one owner offering several targets, so the content is at
// most one item whose types are the owner's own target names with the owner's own bytes; written back, the item is
// offered with exactly those targets, each answered with the type and format the owner gave. The ICCCM meta and
// side-effect targets are never saved or asked for. Other clients' changes are counted through XFixes. When our own
// process's Qt clipboard owns the selection, its content is read in-process under Qt's names.
class X11Clipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    // QClipboard::Clipboard or QClipboard::Selection (PRIMARY).
    explicit X11Clipboard(QClipboard::Mode mode, QObject *parent = nullptr);
    ~X11Clipboard() override;

    QCoro::Task<ClipboardRead> readItems(CancelToken token) override;
    QCoro::Task<ClipboardRead> readTypes(QStringList types, CancelToken token) override;
    void writeText(const QString &text) override;
    void writeItems(const QList<ClipboardItem> &items) override;
    qint64 changeCount() const override;
    QCoro::Task<bool> awaitTypeListRequest(quint64 window, CancelToken token) override;
    bool wasReadBy(quint64 window) override;
    QCoro::Task<bool> awaitReadBy(quint64 window, CancelToken token) override;
    int readsBy(quint64 window) override;
    QCoro::Task<bool> awaitReadsBy(quint64 window, int after, CancelToken token) override;
    bool isOwnedByClipboardManager() override;
    void answerWindowWith(quint64 window, const std::optional<QString> &text) override;
    quint64 requestorOf(quint64 window) override;

    // Hands what we own to the desktop's clipboard manager (the one that owns CLIPBOARD_MANAGER), as a program that
    // ends does by the clipboard-manager convention: asked to save our targets (SAVE_TARGETS), the manager reads each
    // from us and takes the clipboard over. Waits, answering the manager's reads meanwhile (large ones in pieces),
    // until it says it is done, it goes away, or the deadline passes; at once when we own nothing or no manager runs.
    // The convention has the manager save CLIPBOARD only: the primary selection is never handed over. What became of
    // the content is logged. Main thread, once, at the application's end: the wait keeps the event loop from running.
    enum class HandOver {
        nothingOwned,
        // The primary selection is ours: nothing can keep it.
        primaryLost,
        // Marked secret by the program it came from (a password manager, which clears it after a while): nobody may
        // keep it longer than that program does.
        secret,
        noManager,
        // The manager keeps each owner's content without being asked, and never answers the request: it is not made.
        keptUnasked,
        saved,
        refused,
        managerGone,
        unanswered,
    };
    HandOver handOverToManager(QDeadlineTimer deadline);

    // Targets that are not data.
    static bool isMetaTarget(const QString &type);

private:
    // One target as offered, with the type and format of the reply.
    using Target = SelectionTarget;
    // A large reply handed over in pieces (the INCR protocol): the next piece goes when the requestor has deleted
    // the property.
    struct Outgoing {
        unsigned long requestor = 0;
        unsigned long property = 0;
        Target target;
        qsizetype offset = 0;
    };

    // A coroutine waiting for what the selection's requests bring; resumed from the event loop, never from inside
    // the handling of an event.
    struct Wake {
        std::coroutine_handle<> handle;
        bool woken = false;
    };
    struct WakeAwaiter {
        std::shared_ptr<Wake> wake;
        bool await_ready() const { return wake->woken; }
        void await_suspend(std::coroutine_handle<> h) { wake->handle = h; }
        void await_resume() const {}
    };

    void open();
    // Until the program that made the window has made a request of those listed in `by` (the type list, or data)
    // for our last write.
    // Waits for the window's type list request (listing), or for more than `after` reads of data.
    QCoro::Task<bool> awaitRequestBy(quint64 window, CancelToken token, bool listing, int after);
    int readsOf(quint64 program) const;
    QCoro::Task<ClipboardRead> readContent(std::optional<QStringList> only, CancelToken token);
    void wakeLater(const std::shared_ptr<Wake> &wake);
    void wakeWaiters();
    void processEvents();
    void dispatch(_XEvent &event);
    // Waits (dispatching everything else) for an event the predicate accepts; false after the deadline.
    bool waitFor(const std::function<bool(const _XEvent &)> &accept, _XEvent &out, QDeadlineTimer deadline);
    // The server's time now (a zero-length append to our own window brings it back); CurrentTime when it does not
    // come by the deadline.
    unsigned long serverTime(QDeadlineTimer deadline);
    bool ownedByUs() const;
    // The content when our own process's Qt clipboard owns the selection, else null.
    const QMimeData *qtOwnedContent() const;
    void own(QList<Target> targets);
    void answerRequest(const _XEvent &event);
    // The targets that offer a text, as our writes and answers offer it.
    QList<Target> textTargets(const QString &text);
    // The X client that made the window: the server hands each client a range of ids, named by the bits outside
    // the connection's resource mask.
    unsigned long clientOf(unsigned long window) const;
    // The program that made the window: its process, as the X server knows it (the X-Resource extension), so that
    // every connection of one program is one requestor (LibreOffice reads the clipboard on another connection than
    // its window's). Where the server cannot say (no such extension, a client from another machine), the client.
    quint64 programOf(unsigned long window);
    // Writes the target to the requestor's property; false when it cannot be given.
    bool answerTarget(const QList<Target> &targets, unsigned long requestor, unsigned long target,
                      unsigned long property, bool allowMultiple);
    bool writeTarget(unsigned long requestor, unsigned long property, const Target &target);
    void continueOutgoing(unsigned long window, unsigned long property);
    static const Target *targetNamed(const QList<Target> &targets, unsigned long name);
    QString atomName(unsigned long atom) const;

    QClipboard::Mode m_mode;
    X11Connection m_x;
    unsigned long m_window = 0;
    unsigned long m_selection = 0;
    int m_xfixesEvent = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    qint64 m_changeCount = 0;
    bool m_opened = false;
    QList<Target> m_owned;
    unsigned long m_ownedSince = 0;
    bool m_owning = false;
    // Each target last read from another owner, so that a write of the same bytes is answered with that owner's
    // reply type and format.
    QHash<QString, Target> m_lastRead;
    std::list<Outgoing> m_outgoing;
    // Whether the X server tells the process of a client (X-Resource 1.2), asked once.
    std::optional<bool> m_serverTellsProcesses;
    // The programs that asked for the type list, and those that read data, of what we own now.
    QList<quint64> m_listedBy;
    QHash<quint64, int> m_readBy;
    // The programs answered with a text of their own (answerWindowWith), and what they asked for of it. Each answer set
    // has its own number, so that a wait for one ends when another replaces it.
    struct Answer {
        QList<Target> targets;
        quint64 number = 0;
        bool listed = false;
        int reads = 0;
    };
    QHash<quint64, Answer> m_answers;
    quint64 m_answerNumbers = 0;
    // Our writes so far, and the coroutines waiting for a type list request.
    quint64 m_writes = 0;
    std::vector<std::shared_ptr<Wake>> m_wakes;
};
