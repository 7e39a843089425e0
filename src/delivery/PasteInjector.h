#pragma once

#include "platform/Clipboard.h"
#include "platform/KeyHandlingProbe.h"
#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class FrontmostApplication;
class KeySynthesizer;

// Where finished text leaves the system: the text goes on the clipboard, the frontmost application's paste chord is
// synthesised into the target window, and the user's previous clipboard is put back once that window's program has
// read the text (no sooner than 0.6 s after the keys), unless the clipboard changed meanwhile. We own the clipboard
// while we hold it, so we answer every request ourselves: the window that was sent the keys is answered with the text
// they were for every time it reads, whatever the clipboard holds for the others by then, and the user's clipboard
// comes back for everyone else only once every window that was sent keys has read or its 5 s have passed. A window
// whose first read comes after restoreDelay was busy when its keys went: that read may be its answer to our write's
// change of owner, with its paste keys still queued behind it (in an input method, say), so it is answered with its
// text for restoreDeadline after that read, while everyone else gets the user's clipboard back at once. A target
// that has not read within 5 s gets nothing restored over it: the text stays on the clipboard, the paste reports it
// unread, and the window still gets the text when it reads at last. The read is seen as the target asks for it;
// nothing polls. A paste into a program whose keys of the paste before may still read that one's text waits until
// they no longer can: its window has read, its keys are known handled, and the window's answer with that text has
// ended (what the restore waits for), so that two texts arrive once each and in order. When that wait ends unread, the
// window's keys still queued read the newer text and no new keys go; when it ends with the keys not known handled,
// they may still read either text, and the newer one is not sent (the reading says heldBack). A clipboard manager that
// takes over exactly the text just pasted before the target's read was seen hides that read: nothing is restored blind
// over it, the text stays, and the paste reports the take-over. The user's clipboard is read without making the main
// thread wait for its owner, ahead of the paste (from the dictation's start, so that a large picture has the time it
// needs); a read still under way when the paste is due gets a short bound and is then given up, and the paste says so.
// Terminals whose paste chord reads the primary selection get the text there too, held the same way. A program that
// switches its paste key on only once it has the new content's type list gets the key after asking, at most
// typeListWait later; the main thread goes on meanwhile, and a paste that comes then waits for the keys of the one
// before. Main thread only.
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
        // Marked secret by its owner (a password manager, which clears it after a while): never kept, so that it
        // never outlives the owner's clearing; the text stays on the clipboard in its place.
        secret,
    };
    // Whether the target read the text of a paste.
    enum class Reading {
        // The target window's program read it from us.
        read,
        // Not by the deadline: the text stays on the clipboard and nothing is restored over it.
        unread,
        // Not by the deadline, while a later paste waited for it: that paste's text took its place.
        superseded,
        // A clipboard manager took the text over before the target's read was seen: the target reads from the
        // manager, unseen. The text stays there, and the user's clipboard is not put back over it.
        takenOver,
        // Cannot be told: no target window, the user copied something newer, or a later paste came first.
        unknown,
        // The target window was no longer in front once the paste's turn came: nothing was pasted.
        notSent,
        // The keys of the paste before into the same program were not known handled within its bound: they may still
        // read its text, or this one's in its place, so nothing was pasted.
        heldBack,
    };
    // What became of the user's saved clipboard when a paste's hold on it ended.
    enum class Restore {
        // Back on the clipboard, or there was nothing to bring back.
        back,
        // A later paste carries it on (it comes back after that one), or the quit took it.
        handedOn,
        // Newer content took the clipboard first (the user's copy, or a program that copies what it sees): it stays.
        replaced,
        // Given up: the target did not read in time, a clipboard manager took the text over, or no window could be
        // told to read it.
        givenUp,
    };

    // The earliest the user's clipboard comes back, and the latest a target's read is waited for.
    static constexpr Clock::Duration restoreDelay{600};
    static constexpr Clock::Duration restoreDeadline{5000};
    // How long a window that did not read by the deadline is still answered with its text when it reads at last.
    static constexpr Clock::Duration lateReadBound{60000};
    // A new owner offering exactly the pasted text that took the clipboard within this time of the keys is a
    // clipboard manager reacting to our write (a person cannot copy that text so soon); later, only the program that
    // holds CLIPBOARD_MANAGER counts as one, and any other is the user's own copy.
    static constexpr Clock::Duration takeOverMoment{1000};
    // The longest a paste waits for a read of the user's clipboard that is still under way.
    static constexpr Clock::Duration saveWait{1000};
    // The longest a paste key waits for its target to ask for the type list: a GTK 3 program on a machine with a
    // load of 10 to 20 takes several hundred milliseconds to see the change.
    static constexpr Clock::Duration typeListWait{1500};

    PasteInjector(Clipboard &clipboard, Clipboard &primarySelection, KeySynthesizer &keys,
                  KeyHandlingProbe &keysHandled, FrontmostApplication &frontmost, Clock &clock);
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
    // Writes the text and sends the keys into the window (the active one when none is named) with the content saved
    // by then; ends once the keys are sent, without making the main thread wait for another program. The target pastes
    // asynchronously (our process serves the data). A paste into a window that has not read the one before yet waits
    // for that read, within its deadline, and then sends nothing when the named window is no longer in front (the
    // reading says notSent); `again` (the same text once more, for keys an input method swallowed) does not wait.
    QCoro::Task<ClipboardKept> paste(QString text, bool again = false, std::optional<quint64> window = std::nullopt);
    // Whether the target of the last paste has read it: as soon as it has, or when the hold gives it up.
    QCoro::Task<Reading> awaitRead();
    // What became of the user's clipboard at the end of the last paste's hold.
    QCoro::Task<Restore> awaitRestore();
    // Whether the window's program has read the last paste's text, on either board the paste put it on: a terminal
    // whose paste chord reads the primary selection (xterm's Shift+Insert) reads it there.
    bool wasReadBy(quint64 window);
    // Waits until it has (true), or the text is no longer ours on those boards or the token is cancelled (false).
    QCoro::Task<bool> awaitReadBy(quint64 window, CancelToken token);
    // Why the last paste sent nothing after its wait (notSent or heldBack); none when it sent its text.
    std::optional<Reading> lastPasteUnsent() const
    {
        if (m_lastRead && (m_lastRead->value == Reading::notSent || m_lastRead->value == Reading::heldBack))
            return m_lastRead->value;
        return std::nullopt;
    }
    // The user pressed a paste chord (the desktop's keyboard, never our own keys): the program's read after it is the
    // user's own paste, of what the clipboard holds. Call it as the key goes down, before that program can read.
    void userPasteChord();
    // At the quit: where the target has read the text and the user's content is due back, it comes back now, so that
    // what the clipboard holds when the application hands it on is the user's.
    void settleForQuit();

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
    // A value some coroutines wait for, given once.
    template <typename T> struct Settled {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
        void settle(T v)
        {
            if (value)
                return;
            value = v;
            for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
                waiter.resume();
        }
    };
    template <typename T> struct SettledAwaiter {
        std::shared_ptr<Settled<T>> settled;
        bool await_ready() const { return bool(settled->value); }
        void await_suspend(std::coroutine_handle<> handle) { settled->waiters.push_back(handle); }
        T await_resume() const { return *settled->value; }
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
    // A paste's hold on the clipboard, from its keys until its window has read and the user's content is back or
    // given up.
    struct Hold {
        enum class State {
            // The text is ours on the clipboard; the window's read is awaited, at most restoreDeadline after the keys.
            // A later paste into the same window waits for it; the restore of a later paste into another one too.
            awaitingRead,
            // The window has read it: the user's content comes back restoreDelay after the keys. A later paste
            // before then takes the saved content on.
            restoreDue,
            // Not read by the deadline: the window is still answered with the text when it reads, up to
            // lateReadBound; a later paste into the same window gives that read its own text instead, without keys.
            unread,
            // Nothing more to do: the window has read and the user's content is back or given up, a clipboard
            // manager took the text over, or a later paste or the quit took the hold over (the reading and the
            // restore say which). A window that first read after restoreDelay is still answered with the text for
            // restoreDeadline after that read.
            ended,
        };
        State state = State::awaitingRead;
        QString text;
        std::optional<quint64> window;
        // The program that made the window, by which the clipboard answers it: another window of the same program
        // reads what this one is answered with.
        std::optional<quint64> requestor;
        bool usesPrimary = false;
        Clock::Duration keysAt{0};
        // The clipboard's change count after our write, and the primary selection's when the paste used it.
        qint64 clipboardCount = 0;
        std::optional<qint64> primaryCount;
        // Later pastes into the same window waiting for this one's read.
        int waiting = 0;
        // Newer content took a board before the restore: the user's content there does not come back.
        bool replaced = false;
        // Cancelled when the hold is handed on or the injector goes.
        CancelToken token;
        // Whether the window's program and its input method have handled the keys (asked of them behind the keys),
        // and when that was known.
        struct KeysSeen {
            KeyHandlingProbe::Outcome outcome = KeyHandlingProbe::Outcome::unanswered;
            Clock::Duration at{0};
        };
        std::shared_ptr<Settled<KeysSeen>> keysSeen = std::make_shared<Settled<KeysSeen>>();
        // Whether the paste's keys may still read its text, decided once from its read and what keysSeen found: the
        // restore and a later paste into the same program both wait for it.
        struct Over {
            enum class Kind {
                // Read, and the keys known handled (or not to be asked about): the window is answered with the text
                // until `until`, so that a key handed back late still pastes it; none of its keys reads after that.
                pasted,
                // Not read by the deadline: its keys, if still queued, read whatever the window is answered with.
                unread,
                // Read, but the keys not known handled within the bound: they may still read it at any time, and
                // the window is answered with it until `until` (lateReadBound after that was known).
                unconfirmed,
                // The hold ended otherwise (a take-over, the user's copy, a later paste or the quit).
                ended,
            };
            Kind kind = Kind::ended;
            Clock::Duration until{0};
            // An input method stood between the keys and the window and handed them back after its read: a key may
            // still come to the window after `until` (answerLateKey).
            bool handedBack = false;
        };
        std::shared_ptr<Settled<Over>> over = std::make_shared<Settled<Over>>();
        std::shared_ptr<Settled<Reading>> read = std::make_shared<Settled<Reading>>();
        std::shared_ptr<Settled<Restore>> restore = std::make_shared<Settled<Restore>>();

        bool isHolding() const { return state == State::awaitingRead || state == State::restoreDue; }
    };
    // How a hold's wait for its window's read ended.
    enum class HoldWake { read, deadline, takenOver, replaced, cancelled };

    // Starts a read of the board's content unless one of the same content is under way or done.
    void startSave(Board &board);
    static QCoro::Task<void> runSave(Clipboard &clipboard, std::shared_ptr<Save> save);
    QCoro::Task<void> waitForSave(Board &board, Clock::Duration until);
    ClipboardKept prepare(Board &board, const QString &text);
    // One paste at a time: waits for the paste before to send its keys; whether it waited.
    QCoro::Task<bool> awaitTurn();
    // Whether a key of the hold's paste may still read its text: the window has not read, its keys are not known
    // handled, or its window is still answered with the text.
    bool mayStillRead(const Hold &hold) const;
    // Waits until the last paste's keys into the program no longer read its text, or that cannot be known (the hold
    // it waited for; none when it waited for nothing), then reads the user's content again for this paste's restore.
    QCoro::Task<std::shared_ptr<Hold>> awaitEarlierKeys(std::optional<quint64> requestor);
    // A paste that sends nothing after its wait: the turn passes on, and its reading says why.
    void sendNothing(const std::shared_ptr<Turn> &turn, Reading why);
    // The earlier paste's hold as this paste takes over (after waiting for its keys, or not): whether that window's
    // keys, still queued, read this text.
    bool handOn(const std::shared_ptr<Hold> &previous, std::optional<quint64> requestor, bool waitedFor, bool again);
    // Decides the hold's Over once its keys are known, its window having read at readAt.
    QCoro::Task<void> decideOver(std::shared_ptr<Hold> hold, Clock::Duration readAt);
    // The keys not known handled, as of now.
    Hold::Over unconfirmed() const;
    std::optional<quint64> requestorOf(std::optional<quint64> window);
    // The hold's course: the target's read awaited, then the restore; each transition settles the paste's reading.
    QCoro::Task<void> runHold(std::shared_ptr<Hold> hold);
    QCoro::Task<HoldWake> awaitTargetRead(std::shared_ptr<Hold> hold);
    // Which boards the target may read from still hold our text.
    struct BoardsOurs {
        bool clipboard = true;
        bool primary = false;
    };
    // How one round of that wait ended: the target's read on a board, a board no longer ours, or the deadline.
    struct RoundWake {
        bool read = false;
        bool clipboardLost = false;
        bool primaryLost = false;
        bool deadline = false;
    };
    QCoro::Task<RoundWake> awaitReadRound(std::shared_ptr<Hold> hold, BoardsOurs ours);
    // The boards another program took since our write: a clipboard manager keeping our text (takenOver), or the
    // user's copy, which wins its board (replaced once no board is ours); none when the wait goes on.
    QCoro::Task<std::optional<HoldWake>> weighNewOwners(std::shared_ptr<Hold> hold, BoardsOurs &ours, RoundWake wake);
    QCoro::Task<void> restoreAfterRead(std::shared_ptr<Hold> hold);
    // Asks whether the keys just sent into the hold's window were handled, and settles what it found.
    QCoro::Task<void> probeKeys(std::shared_ptr<Hold> hold);
    // The window's program is answered with the hold's text until the time given, then as everyone else (after
    // answerLateKey where an input method handed the keys back).
    QCoro::Task<void> answerUntil(std::shared_ptr<Hold> hold, Clock::Duration until, bool handedBack);
    // Answers the program's next read with the text unless the user presses a paste chord first, for at most
    // restoreDeadline: a key handed back late by its input method.
    QCoro::Task<void> answerLateKey(std::shared_ptr<Hold> hold);
    // The user's content back on every board nobody copied to since our write (a manager's take-over of our text
    // after the read is written over), and the hold ended.
    QCoro::Task<void> restoreBoards(std::shared_ptr<Hold> hold);
    QCoro::Task<void> awaitLateRead(std::shared_ptr<Hold> hold);
    // Answers the hold's window's program with its text, or as everyone else again where no later paste answers it
    // with its own.
    void answerWindow(const Hold &hold, bool withText);
    // How one board's wait for the target's read ended: read, or no longer ours (another owner, a write of ours).
    struct BoardWake {
        bool read = false;
        bool lost = false;
    };
    // Ends with the window's read, once it has made more than `after` reads of the board.
    static QCoro::Task<void> watchRead(Clipboard &board, quint64 window, int after, CancelToken round,
                                       std::shared_ptr<BoardWake> wake);
    // When the hold's window has read a second time, on either board, at most until then (none when it has not).
    QCoro::Task<std::optional<Clock::Duration>> awaitSecondRead(std::shared_ptr<Hold> hold, Clock::Duration until);
    // Whether the board's new owner (at this change count) is a clipboard manager holding exactly the pasted text.
    QCoro::Task<bool> takenOverByManager(Board &board, std::shared_ptr<Hold> hold, qint64 count);
    bool wasRead(const Hold &hold);
    bool readOnEitherBoard(quint64 window, bool primary);
    void end(Hold &hold, Hold::State state, std::optional<Reading> reading, std::optional<Restore> restore);
    void restoreUnchanged(Board &board);
    void dropSaved();
    static void endTurn(const std::shared_ptr<Turn> &turn);

    Clipboard &m_clipboard;
    Clipboard &m_primary;
    KeySynthesizer &m_keys;
    KeyHandlingProbe &m_keysHandled;
    FrontmostApplication &m_frontmost;
    Clock &m_clock;
    Board m_board;
    Board m_primaryBoard;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The last paste's hold (its text among it), and the earlier ones whose windows may still read.
    std::shared_ptr<Hold> m_hold;
    std::vector<std::shared_ptr<Hold>> m_earlier;
    // The hold whose text each requestor is answered with, for the last answer set: compared, never followed.
    QHash<quint64, const Hold *> m_answering;
    // Cancelled as the injector goes: the bounds of the answers that outlive their holds' restore.
    CancelToken m_answerBounds;
    // The holds whose window's program is answered with their text for a key handed back late, and the token that
    // the user's next paste chord cancels.
    std::vector<std::shared_ptr<Hold>> m_lateKeys;
    CancelToken m_userPasteChords;
    // What the last paste's reading and restore come to: its hold's, or settled at once when nothing was sent.
    std::shared_ptr<Settled<Reading>> m_lastRead;
    std::shared_ptr<Settled<Restore>> m_lastRestore;
    // The paste holding the clipboard until its keys are sent, and what ends its wait for the type list early.
    std::shared_ptr<Turn> m_turn;
    CancelToken m_typeListToken;
    // Cancels the reads of readClipboard() still under way.
    CancelToken m_reads;
};
