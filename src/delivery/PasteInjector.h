#pragma once

#include "platform/Clipboard.h"
#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FrontmostApplication;
class KeySynthesizer;

// Where finished text leaves the system: the text goes on the clipboard, the frontmost application's paste chord is
// synthesised, and the user's previous clipboard is put back once the target window's program has read the text (no
// sooner than 0.6 s after the keys), unless the clipboard changed meanwhile. A target that has not read it within
// 5 s gets nothing restored over it: the text stays on the clipboard, and the paste reports it unread. A clipboard
// manager that takes over exactly the text just pasted is not a newer copy of the user's: the user's content comes
// back at that deadline (the target's read cannot be seen any more). The user's clipboard is read without making the
// main thread wait for its owner, ahead of the paste (from the dictation's start, so that a large picture has the
// time it needs); a read still under way when the paste is due gets a short bound and is then given up, and the
// paste says so. Terminals whose paste chord reads the primary selection get the text
// there too, restored the same way. A program that switches its paste key on only once it has the new content's type
// list gets the key after asking, at most typeListWait later; the main thread goes on meanwhile, and a paste that
// comes then waits for the keys of the one before. Main thread only.
class PasteInjector {
public:
    struct ClipboardContents {
        std::optional<QString> text;
        QList<QUrl> files;

        bool operator==(const ClipboardContents &) const = default;
    };

    // What became of the user's clipboard at a paste.
    enum class ClipboardKept {
        // Saved (or empty, nothing to keep): it comes back after the target's read.
        saved,
        // Its owner went away while it was read, or it could not be read for another reason: it is lost.
        unreadable,
        // Larger than Clipboard::maxReadBytes as a whole: not kept.
        tooLarge,
        // Its owner had not handed it over when the paste was due (still at it, or silent): it is lost.
        late,
        // Saved without the types each larger than Clipboard::maxTypeBytes: the rest comes back.
        partlyTooLarge,
    };
    // Whether the target read the text of a paste.
    enum class Reading {
        // The target window's program read it from us.
        read,
        // Not by the deadline: the text stays on the clipboard and nothing is restored over it.
        unread,
        // Cannot be told: no target window, another program took the clipboard, or a later paste came first.
        unknown,
    };

    // The earliest the user's clipboard comes back, the latest a target's read is waited for, and how often it looks.
    static constexpr Clock::Duration restoreDelay{600};
    static constexpr Clock::Duration restoreDeadline{5000};
    static constexpr Clock::Duration readPoll{20};
    // The longest a paste waits for a read of the user's clipboard that is still under way.
    static constexpr Clock::Duration saveWait{1000};
    // The longest a paste key waits for its target to ask for the type list: a GTK 3 program on a machine with a
    // load of 10 to 20 takes several hundred milliseconds to see the change.
    static constexpr Clock::Duration typeListWait{1500};

    PasteInjector(Clipboard &clipboard, Clipboard &primarySelection, KeySynthesizer &keys,
                  FrontmostApplication &frontmost, Clock &clock);
    ~PasteInjector();
    PasteInjector(const PasteInjector &) = delete;
    PasteInjector &operator=(const PasteInjector &) = delete;

    // Starts reading the clipboard that the next paste saves for its restore, while the caller waits for something
    // else (the recognition's end): another program's content may take long to hand over. A read of the same
    // content under way or done is kept.
    void saveClipboard();
    // Reads the clipboard (and the primary selection where the frontmost program's paste chord uses it) unless a
    // read of that content is under way or done, and waits for it, at most saveWait.
    QCoro::Task<void> awaitSave();
    // Writes the text and sends the keys with the content saved by then; ends once the keys are sent, without
    // making the main thread wait for another program. The target pastes asynchronously (our process serves the
    // data).
    QCoro::Task<ClipboardKept> paste(QString text);
    // Whether the target of the last paste has read it: as soon as it has, or when the restore gives it up.
    QCoro::Task<Reading> awaitRead();

    // The clipboard's text and file URLs, read without making the main thread wait for their owner (none of either
    // when the owner does not hand them over); while a restore is pending, the user's saved clipboard instead of the
    // text just pasted.
    QCoro::Task<ClipboardContents> readClipboard();

    bool isRestorePending() const;

    // The text of the first item whose text data is valid UTF-8, and the file URLs of every item's URI list.
    static ClipboardContents contentsOf(const QList<ClipboardItem> &items);
    // Whether the content is exactly this text in text types and nothing else: what a clipboard manager offers when
    // it takes over a text it has just read.
    static bool offersOnlyText(const QList<ClipboardItem> &items, const QString &text);

private:
    // A clipboard whose saved content waits for the restore.
    struct Saved {
        QList<ClipboardItem> items;
        qint64 changeCountAfterPaste = 0;
    };
    // One read of a clipboard's whole content, under way or done.
    struct Save {
        std::optional<ClipboardRead> result;
        CancelToken token;
        // Run once when the read is done.
        std::vector<std::function<void()>> onDone;
    };
    struct Board {
        Clipboard &clipboard;
        std::optional<Saved> saved;
        std::shared_ptr<Save> save;
        // The change count when that read began.
        qint64 saveCount = -1;
        // A read before this one ended because its owner went away: the content was lost with it, even where the
        // clipboard is empty now.
        bool ownerLost = false;
        // Reads replaced while still under way: they end on their own (the owner that went away is seen there).
        std::vector<std::shared_ptr<Save>> replaced;
    };
    // What the last paste's reading came to, for its waiters.
    struct Watch {
        std::optional<Reading> reading;
        std::vector<std::coroutine_handle<>> waiters;
        void settle(Reading r);
    };
    struct WatchAwaiter {
        std::shared_ptr<Watch> watch;
        bool await_ready() const { return bool(watch->reading); }
        void await_suspend(std::coroutine_handle<> handle) { watch->waiters.push_back(handle); }
        Reading await_resume() const { return *watch->reading; }
    };
    // A paste whose keys are still to come, for the pastes that wait for it.
    struct Turn {
        bool over = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct TurnAwaiter {
        std::shared_ptr<Turn> turn;
        bool await_ready() const { return turn->over; }
        void await_suspend(std::coroutine_handle<> handle) { turn->waiters.push_back(handle); }
        void await_resume() const {}
    };
    // Whether the clipboard's new owner is a manager that took over our text.
    struct TakeOver {
        qint64 changeCount = 0;
        bool checked = false;
        bool byManager = false;
        CancelToken token;
    };

    // Starts a read of the board's content unless one of the same content is under way or done.
    void startSave(Board &board);
    static QCoro::Task<void> runSave(Clipboard &clipboard, std::shared_ptr<Save> save);
    QCoro::Task<void> runTakeOverCheck(qint64 count, CancelToken token);
    QCoro::Task<void> waitForSave(Board &board, Clock::Duration until);
    ClipboardKept prepare(Board &board, const QString &text);
    void look();
    void restoreOne(Board &board, std::optional<qint64> ownerCount = std::nullopt);
    void dropSaved();
    bool wasReadByTarget();
    void checkTakeOver(qint64 count);
    void schedule();
    static void endTurn(const std::shared_ptr<Turn> &turn);

    Clipboard &m_clipboard;
    Clipboard &m_primary;
    KeySynthesizer &m_keys;
    FrontmostApplication &m_frontmost;
    Clock &m_clock;
    Board m_board;
    Board m_primaryBoard;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    TimerHandle m_pendingRestore;
    // The last paste: its text, the window whose program is to read it, when, the clipboard's count after it, and
    // whether the primary selection had it too.
    QString m_pastedText;
    std::optional<quint64> m_readerWindow;
    Clock::Duration m_pastedAt{0};
    qint64 m_countAfterPaste = 0;
    bool m_primaryUsed = false;
    std::shared_ptr<Watch> m_watch;
    std::optional<TakeOver> m_takeOver;
    // The paste waiting for its target's type list, and what ends that wait early.
    std::shared_ptr<Turn> m_turn;
    CancelToken m_typeListToken;
    // Cancels the reads of readClipboard() still under way.
    CancelToken m_reads;
};
