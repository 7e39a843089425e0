#include "delivery/PasteInjector.h"

#include "platform/ApplicationAliases.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeySynthesizer.h"
#include "support/Text.h"

#include "support/AppError.h"
#include "support/Log.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace {

// The file URLs of a URI list; lines that are comments, not URLs or not file URLs are skipped.
void appendFileUrls(const QByteArray &uriList, QList<QUrl> &files)
{
    const auto text = Text::strictUtf8(uriList);
    if (!text)
        return;
    for (const QStringView line : QStringView(*text).split(u'\n')) {
        const QString entry = line.trimmed().toString();
        if (entry.isEmpty() || entry.startsWith(u'#'))
            continue;
        const QUrl url(entry, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.append(url);
    }
}

} // namespace

PasteInjector::PasteInjector(Clipboard &clipboard, Clipboard &primarySelection, KeySynthesizer &keys,
                             KeyHandlingProbe &keysHandled, FrontmostApplication &frontmost, Clock &clock)
    : m_clipboard(clipboard)
    , m_primary(primarySelection)
    , m_keys(keys)
    , m_keysHandled(keysHandled)
    , m_frontmost(frontmost)
    , m_clock(clock)
    , m_board{clipboard, std::nullopt, nullptr}
    , m_primaryBoard{primarySelection, std::nullopt, nullptr}
{}

PasteInjector::~PasteInjector()
{
    *m_alive = false;
    for (Board *board : {&m_board, &m_primaryBoard}) {
        if (board->save)
            board->save->token.cancel();
        for (const std::shared_ptr<Save> &old : board->replaced)
            old->token.cancel();
    }
    m_typeListToken.cancel();
    m_reads.cancel();
    m_answerBounds.cancel();
    m_lateKeys.clear();
    if (m_turn)
        endTurn(m_turn);
    for (const std::shared_ptr<Hold> &hold : m_earlier)
        hold->token.cancel();
    if (m_hold)
        m_hold->token.cancel();
    for (const std::shared_ptr<Hold> &hold : m_earlier) {
        end(*hold, hold->state, Reading::unknown, Restore::handedOn);
        hold->keysSeen->settle(Hold::KeysSeen{});
        hold->over->settle(Hold::Over{});
    }
    if (m_hold) {
        end(*m_hold, m_hold->state, Reading::unknown, Restore::handedOn);
        m_hold->keysSeen->settle(Hold::KeysSeen{});
        m_hold->over->settle(Hold::Over{});
    }
}

void PasteInjector::endTurn(const std::shared_ptr<Turn> &turn)
{
    turn->over = true;
    // From the event loop: the paste that ends its turn hands its caller the reading of its own paste first.
    for (std::coroutine_handle<> waiter : std::exchange(turn->waiters, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> PasteInjector::runSave(Clipboard &clipboard, std::shared_ptr<Save> save)
{
    ClipboardRead read = co_await clipboard.readItems(save->token);
    if (read.isComplete()) {
        qsizetype bytes = 0;
        for (const ClipboardItem &item : std::as_const(read.items))
            for (const auto &[type, data] : item.types)
                bytes += data.size();
        Log::line(QStringLiteral("[Paste] 原剪贴板已读取 (%@ 字节)"), {QString::number(bytes)});
        for (const QString &type : std::as_const(read.leftOut))
            Log::line(QStringLiteral("[Paste] 原剪贴板的 %@ 超过 %@ MB, 不保留"),
                      {type, QString::number(Clipboard::maxTypeBytes / (1024 * 1024))});
    }
    save->result = std::move(read);
    for (const std::function<void()> &done : std::exchange(save->onDone, {}))
        done();
}

void PasteInjector::startSave(Board &board)
{
    const qint64 count = board.clipboard.changeCount();
    // While a restore is pending and nobody copied since our write, the clipboard holds only our text: the paste
    // keeps what it saved before.
    if (board.saved && count == board.saved->changeCountAfterPaste) {
        if (board.save)
            board.save->token.cancel();
        board.save.reset();
        return;
    }
    // A read of this content under way or done is kept; one that ended because the content changed is not.
    if (board.save && board.saveCount == count &&
        (!board.save->result || board.save->result->status != ClipboardRead::Status::changed))
        return;
    if (board.save) {
        if (!board.save->result)
            board.replaced.push_back(board.save);
        else if (board.save->result->status == ClipboardRead::Status::ownerGone)
            board.ownerLost = true;
    }
    auto save = std::make_shared<Save>();
    board.save = save;
    board.saveCount = count;
    runSave(board.clipboard, save);
}

void PasteInjector::saveClipboard()
{
    startSave(m_board);
}

QCoro::Task<void> PasteInjector::waitForSave(Board &board, Clock::Duration until)
{
    const std::shared_ptr<bool> alive = m_alive;
    // A content that changed while it was read is read again, within the same bound.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::shared_ptr<Save> save = board.save;
        if (!save)
            co_return;
        if (!save->result) {
            const Clock::Duration left = until - m_clock.elapsed();
            if (left <= Clock::Duration(0))
                co_return;
            CancelToken wake;
            save->onDone.push_back([wake] { wake.cancel(); });
            try {
                co_await m_clock.sleep(left, wake);
            } catch (const CancelledError &) {
            }
            if (!*alive || !save->result)
                co_return;
        }
        if (save->result->status != ClipboardRead::Status::changed || m_clock.elapsed() >= until)
            co_return;
        startSave(board);
    }
}

QCoro::Task<void> PasteInjector::awaitSave()
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool primary = ApplicationAliases::pasteChordFor(m_frontmost.frontmost()).usesPrimarySelection;
    startSave(m_board);
    if (primary)
        startSave(m_primaryBoard);
    const Clock::Duration until = m_clock.elapsed() + saveWait;
    co_await waitForSave(m_board, until);
    if (*alive && primary)
        co_await waitForSave(m_primaryBoard, until);
}

QCoro::Task<bool> PasteInjector::awaitTurn()
{
    const std::shared_ptr<bool> alive = m_alive;
    bool waited = false;
    while (*alive && m_turn) {
        waited = true;
        TurnAwaiter awaiter{m_turn};
        co_await awaiter;
    }
    co_return waited;
}

bool PasteInjector::mayStillRead(const Hold &hold) const
{
    if (!hold.over->value)
        return true;
    // Keys not known handled may still read at any time: for as long as the window is answered with the text.
    const Hold::Over::Kind kind = hold.over->value->kind;
    return (kind == Hold::Over::Kind::pasted || kind == Hold::Over::Kind::unconfirmed) &&
           hold.over->value->until > m_clock.elapsed();
}

QCoro::Task<std::shared_ptr<PasteInjector::Hold>> PasteInjector::awaitEarlierKeys(std::optional<quint64> requestor)
{
    const std::shared_ptr<bool> alive = m_alive;
    // The window (or another of its program's, which reads what it is answered with) may still read the text of the
    // paste before: writing ours now would give its keys our text in its place, twice, and lose its own.
    if (!m_hold || !requestor || m_hold->requestor != requestor || !mayStillRead(*m_hold))
        co_return std::shared_ptr<Hold>();
    Log::write(QStringLiteral("[Paste] 目标窗口可能还要读取上一段文字, 等它读取后再粘贴"));
    const std::shared_ptr<Hold> previous = m_hold;
    ++previous->waiting;
    SettledAwaiter<Hold::Over> awaiter{previous->over};
    const Hold::Over over = co_await awaiter;
    if (*alive && over.kind == Hold::Over::Kind::pasted && over.until > m_clock.elapsed()) {
        try {
            co_await m_clock.sleep(over.until - m_clock.elapsed(), previous->token);
        } catch (const CancelledError &) {
        }
    }
    --previous->waiting;
    // The user may have copied meanwhile: that copy is what comes back after this paste.
    if (*alive)
        co_await awaitSave();
    co_return previous;
}

void PasteInjector::sendNothing(const std::shared_ptr<Turn> &turn, Reading why)
{
    m_turn.reset();
    endTurn(turn);
    // The earlier paste this one waited for keeps its window answered with its text; the user's content, which this
    // paste would have carried on, comes back for everyone else.
    if (m_hold && m_hold->state == Hold::State::unread && !m_hold->restore->value) {
        restoreUnchanged(m_board);
        restoreUnchanged(m_primaryBoard);
        m_hold->restore->settle(Restore::back);
    }
    m_lastRead = std::make_shared<Settled<Reading>>();
    m_lastRead->settle(why);
    m_lastRestore = std::make_shared<Settled<Restore>>();
    m_lastRestore->settle(Restore::handedOn);
}

QCoro::Task<PasteInjector::ClipboardKept> PasteInjector::paste(QString text, bool again, std::optional<quint64> target)
{
    const std::shared_ptr<bool> alive = m_alive;
    // One paste at a time: a paste holds the clipboard from its wait for the one before until its keys are sent.
    bool waited = co_await awaitTurn();
    if (!*alive)
        co_return ClipboardKept::unreadable;
    const std::shared_ptr<Turn> turn = std::make_shared<Turn>();
    m_turn = turn;
    const std::optional<quint64> window = target ? target : m_frontmost.activeWindow();
    const std::optional<quint64> requestor = requestorOf(window);
    // The same text once more, for keys an input method swallowed, takes the place of the paste before at once.
    std::shared_ptr<Hold> waitedFor;
    if (!again) {
        // Named: GCC 12 loses the frame of an awaited expression in a conditional.
        QCoro::Task<std::shared_ptr<Hold>> waiting = awaitEarlierKeys(requestor);
        waitedFor = co_await std::move(waiting);
    }
    if (!*alive)
        co_return ClipboardKept::unreadable;
    waited = waited || waitedFor;
    if (waitedFor && waitedFor->over->value->kind == Hold::Over::Kind::unconfirmed) {
        Log::write(QStringLiteral("[Paste] 上一段文字的粘贴键没有确认已处理, 这段文字不粘贴"));
        sendNothing(turn, Reading::heldBack);
        co_return ClipboardKept::saved;
    }
    // The user may have moved on while this paste waited: its keys would land in whatever is in front now.
    if (waited && target && m_frontmost.activeWindow() != target) {
        sendNothing(turn, Reading::notSent);
        co_return ClipboardKept::saved;
    }
    const auto chord = ApplicationAliases::pasteChordFor(m_frontmost.frontmost());
    const bool keysQueued = handOn(m_hold, requestor, m_hold && m_hold == waitedFor, again);

    ClipboardKept kept = prepare(m_board, text);
    auto hold = std::make_shared<Hold>();
    hold->text = text;
    hold->window = window;
    hold->requestor = requestor;
    hold->usesPrimary = chord.usesPrimarySelection;
    hold->clipboardCount = m_clipboard.changeCount();
    if (chord.usesPrimarySelection) {
        const ClipboardKept primaryKept = prepare(m_primaryBoard, text);
        if (kept == ClipboardKept::saved)
            kept = primaryKept;
        hold->primaryCount = m_primary.changeCount();
    }
    m_hold = hold;
    m_lastRead = hold->read;
    m_lastRestore = hold->restore;
    answerWindow(*hold, true);

    // A program that switches its paste key on only once it has the type list gets the key after asking; the key
    // goes all the same once the bound is over.
    if (chord.awaitsTypeList && window && !keysQueued) {
        m_typeListToken = CancelToken();
        const CancelToken bound = m_typeListToken;
        const TimerHandle timer = m_clock.schedule(typeListWait, [bound] { bound.cancel(); });
        co_await m_clipboard.awaitTypeListRequest(*window, bound);
        timer.cancel();
        if (!*alive)
            co_return kept;
    }
    m_turn.reset();
    endTurn(turn);
    if (!keysQueued)
        m_keys.send({chord.stroke});

    hold->keysAt = m_clock.elapsed();
    if (!hold->token.isCancelled()) {
        if (window)
            probeKeys(hold);
        runHold(hold);
    }
    co_return kept;
}

std::optional<quint64> PasteInjector::requestorOf(std::optional<quint64> window)
{
    return window ? std::optional(m_clipboard.requestorOf(*window)) : std::nullopt;
}

bool PasteInjector::handOn(const std::shared_ptr<Hold> &previous, std::optional<quint64> requestor, bool waitedFor,
                           bool again)
{
    std::erase_if(m_earlier, [](const std::shared_ptr<Hold> &hold) {
        return hold->state != Hold::State::awaitingRead && hold->state != Hold::State::unread;
    });
    if (!previous)
        return false;
    // Windows of one program read as one: what one is answered with, the other reads too.
    const bool sameWindow = requestor && previous->requestor == requestor;
    // Its saved content, when not back yet, goes on with this paste.
    previous->restore->settle(Restore::handedOn);
    if (previous->state == Hold::State::ended)
        return false;
    if (sameWindow && waitedFor && previous->state == Hold::State::unread) {
        // This paste waited for the window's read in vain: the window's keys still queued read this paste's text in
        // place of the older one, which is in the history, and new keys would paste it twice.
        previous->token.cancel();
        end(*previous, Hold::State::ended, Reading::superseded, std::nullopt);
        return true;
    }
    // A window whose keys may still read its text (another one, or one whose keys were let go by unread) keeps it
    // until they no longer can; this paste's restore waits for that read. The same text sent again for keys an input
    // method swallowed takes its place.
    if (mayStillRead(*previous) && !(sameWindow && again)) {
        m_earlier.push_back(previous);
        return false;
    }
    // Done with: the restore is this paste's now, and the window is answered as everyone else again.
    previous->token.cancel();
    if (!sameWindow)
        answerWindow(*previous, false);
    end(*previous, Hold::State::ended, Reading::unknown, std::nullopt);
    return false;
}

PasteInjector::ClipboardKept PasteInjector::prepare(Board &board, const QString &text)
{
    ClipboardKept kept = ClipboardKept::saved;
    const qint64 count = board.clipboard.changeCount();
    const std::shared_ptr<Save> save = std::exchange(board.save, nullptr);
    bool ownerLost = std::exchange(board.ownerLost, false);
    for (const std::shared_ptr<Save> &old : std::exchange(board.replaced, {})) {
        if (old->result && old->result->status == ClipboardRead::Status::ownerGone)
            ownerLost = true;
        old->token.cancel();
    }
    if (board.saved && count == board.saved->changeCountAfterPaste) {
        // A restore is pending and the clipboard holds only our earlier text: the content saved before is kept.
        if (save)
            save->token.cancel();
    } else if (save && save->result && save->result->isComplete() && save->result->changeCount == count) {
        // Someone copied since our last write. A clipboard manager that took over our last text offers exactly it
        // and nothing else: that is not the user's, and the content saved before is kept. Otherwise the copy is
        // the user's newest content.
        if (ClipboardItem::anyMarkedSecret(save->result->items)) {
            // A secret its owner clears after a while would outlive that clearing if it came back after the hold.
            board.saved.reset();
            kept = ClipboardKept::secret;
        } else if (!(board.saved && m_hold && offersOnlyText(save->result->items, m_hold->text))) {
            board.saved = Saved{save->result->items, 0};
            if (!save->result->leftOut.isEmpty())
                kept = ClipboardKept::partlyTooLarge;
        }
        // An owner that exited while it was read took the content with it: the clipboard is empty now, but the
        // user's copy is lost all the same.
        if (ownerLost && save->result->items.isEmpty())
            kept = ClipboardKept::unreadable;
    } else {
        // Not read in time, the owner gone or silent, too large, or changed since the read: nothing to bring back.
        const std::optional<ClipboardRead::Status> status =
            save && save->result ? std::optional(save->result->status) : std::nullopt;
        if (save)
            save->token.cancel();
        board.saved.reset();
        if (status == ClipboardRead::Status::tooLarge)
            kept = ClipboardKept::tooLarge;
        else if (save && (!status || status == ClipboardRead::Status::unanswered))
            kept = ClipboardKept::late;
        else
            kept = ClipboardKept::unreadable;
    }
    board.clipboard.writeText(text);
    if (board.saved) {
        board.saved->changeCountAfterPaste = board.clipboard.changeCount();
        if (board.saved->items.isEmpty())
            board.saved.reset();
    }
    return kept;
}

QCoro::Task<PasteInjector::Reading> PasteInjector::awaitRead()
{
    if (!m_lastRead)
        co_return Reading::unknown;
    SettledAwaiter<Reading> awaiter{m_lastRead};
    co_return co_await awaiter;
}

QCoro::Task<PasteInjector::Restore> PasteInjector::awaitRestore()
{
    if (!m_lastRestore)
        co_return Restore::back;
    SettledAwaiter<Restore> awaiter{m_lastRestore};
    co_return co_await awaiter;
}

bool PasteInjector::isRestorePending() const
{
    return m_hold && m_hold->isHolding() && (m_board.saved || m_primaryBoard.saved);
}

bool PasteInjector::readOnEitherBoard(quint64 window, bool primary)
{
    return m_clipboard.wasReadBy(window) || (primary && m_primary.wasReadBy(window));
}

bool PasteInjector::wasRead(const Hold &hold)
{
    return hold.window && readOnEitherBoard(*hold.window, hold.primaryCount.has_value());
}

bool PasteInjector::wasReadBy(quint64 window)
{
    return readOnEitherBoard(window, m_hold && m_hold->primaryCount);
}

QCoro::Task<bool> PasteInjector::awaitReadBy(quint64 window, CancelToken token)
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool primary = m_hold && m_hold->primaryCount;
    if (readOnEitherBoard(window, primary))
        co_return true;
    // Woken by the read on either board, the loss of either, or the caller's token.
    const CancelToken round = token.child();
    const auto clipboardWake = std::make_shared<BoardWake>();
    const auto primaryWake = std::make_shared<BoardWake>();
    watchRead(m_clipboard, window, 0, round, clipboardWake);
    if (primary)
        watchRead(m_primary, window, 0, round, primaryWake);
    try {
        co_await m_clock.sleep(lateReadBound, round);
    } catch (const CancelledError &) {
    }
    round.cancel();
    co_return *alive && (clipboardWake->read || primaryWake->read);
}

void PasteInjector::answerWindow(const Hold &hold, bool withText)
{
    if (!hold.window || !hold.requestor)
        return;
    const std::optional<QString> text = withText ? std::optional(hold.text) : std::nullopt;
    if (withText)
        m_answering.insert(*hold.requestor, &hold);
    else if (m_answering.value(*hold.requestor) == &hold)
        m_answering.remove(*hold.requestor);
    else
        // A later paste into a window of the same program answers it with its own text now: that answer stays.
        return;
    m_clipboard.answerWindowWith(*hold.window, text);
    if (hold.usesPrimary)
        m_primary.answerWindowWith(*hold.window, text);
}

void PasteInjector::end(Hold &hold, Hold::State state, std::optional<Reading> reading, std::optional<Restore> restore)
{
    // The state first: settling resumes the paste's waiters at once, and one of them may be a paste that takes over.
    hold.state = state;
    if (restore)
        hold.restore->settle(*restore);
    if (reading)
        hold.read->settle(*reading);
    if (state == Hold::State::ended)
        hold.over->settle(Hold::Over{});
}

QCoro::Task<void> PasteInjector::watchRead(Clipboard &board, quint64 window, int after, CancelToken round,
                                           std::shared_ptr<BoardWake> wake)
{
    QCoro::Task<bool> waiting = board.awaitReadsBy(window, after, round);
    const bool read = co_await std::move(waiting);
    if (read)
        wake->read = true;
    else if (!round.isCancelled())
        wake->lost = true;
    round.cancel();
}

QCoro::Task<void> PasteInjector::runHold(std::shared_ptr<Hold> hold)
{
    if (!hold->window) {
        // Nothing tells who reads, or when: the text stays, and the user's content is not put back blind over it.
        const bool saved = m_board.saved || m_primaryBoard.saved;
        dropSaved();
        end(*hold, Hold::State::ended, Reading::unknown, saved ? Restore::givenUp : Restore::back);
        co_return;
    }
    // Named: GCC 12 loses the frame of an awaited expression in a switch's condition.
    const HoldWake wake = co_await awaitTargetRead(hold);
    switch (wake) {
    case HoldWake::cancelled:
        break;
    case HoldWake::read:
        co_await restoreAfterRead(hold);
        break;
    case HoldWake::takenOver:
        // The target now reads from the manager, unseen: whatever came back would be what it pastes. The text stays
        // in the manager's keeping, and the user is told that their clipboard did not come back.
        dropSaved();
        answerWindow(*hold, false);
        end(*hold, Hold::State::ended, Reading::takenOver, Restore::givenUp);
        break;
    case HoldWake::replaced:
        // The user's newer copy is the content on every board the window may read: it reads that.
        answerWindow(*hold, false);
        end(*hold, Hold::State::ended, Reading::unknown, Restore::replaced);
        break;
    case HoldWake::deadline:
        co_await awaitLateRead(hold);
        break;
    }
}

QCoro::Task<PasteInjector::HoldWake> PasteInjector::awaitTargetRead(std::shared_ptr<Hold> hold)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Which of the boards the target may read from still hold our text: a board the user copied to since is out.
    BoardsOurs ours{true, hold->primaryCount.has_value()};
    for (;;) {
        const RoundWake wake = co_await awaitReadRound(hold, ours);
        if (!*alive || hold->token.isCancelled())
            co_return HoldWake::cancelled;
        if (wake.read || wasRead(*hold))
            co_return HoldWake::read;
        // A later paste's writes are not this hold's concern: its window is answered with its own text still.
        if (hold != m_hold) {
            if (wake.deadline)
                co_return HoldWake::deadline;
            if (wake.clipboardLost || wake.primaryLost)
                co_return HoldWake::replaced;
            continue;
        }
        const std::optional<HoldWake> owners = co_await weighNewOwners(hold, ours, wake);
        if (owners)
            co_return *owners;
        if (wake.deadline)
            co_return HoldWake::deadline;
    }
}

QCoro::Task<PasteInjector::RoundWake> PasteInjector::awaitReadRound(std::shared_ptr<Hold> hold, BoardsOurs ours)
{
    // Woken by the target's read on either board, a change of either, the deadline, or the hold's end.
    const CancelToken round = hold->token.child();
    const auto clipboardWake = std::make_shared<BoardWake>();
    const auto primaryWake = std::make_shared<BoardWake>();
    if (ours.clipboard)
        watchRead(m_clipboard, *hold->window, 0, round, clipboardWake);
    if (ours.primary)
        watchRead(m_primary, *hold->window, 0, round, primaryWake);
    const Clock::Duration left = hold->keysAt + restoreDeadline - m_clock.elapsed();
    bool deadline = false;
    try {
        co_await m_clock.sleep(std::max(left, Clock::Duration(0)), round);
        deadline = true;
    } catch (const CancelledError &) {
    }
    round.cancel();
    co_return RoundWake{clipboardWake->read || primaryWake->read, clipboardWake->lost, primaryWake->lost, deadline};
}

QCoro::Task<std::optional<PasteInjector::HoldWake>> PasteInjector::weighNewOwners(std::shared_ptr<Hold> hold,
                                                                                  BoardsOurs &ours, RoundWake wake)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Another program took a board after our write: a clipboard manager keeping our text, or the user's copy.
    // A board whose wait ended without a read is looked at even before its change is counted, so that the next
    // round never wakes for the same loss again.
    bool takenOver = false;
    Board *const boards[] = {&m_board, &m_primaryBoard};
    for (Board *board : boards) {
        const bool isClipboard = board == &m_board;
        bool &boardOurs = isClipboard ? ours.clipboard : ours.primary;
        const qint64 count = board->clipboard.changeCount();
        const bool lost = isClipboard ? wake.clipboardLost : wake.primaryLost;
        if (!boardOurs || (!lost && count == (isClipboard ? hold->clipboardCount : *hold->primaryCount)))
            continue;
        const bool byManager = co_await takenOverByManager(*board, hold, count);
        if (!*alive || hold->token.isCancelled())
            co_return HoldWake::cancelled;
        if (byManager)
            takenOver = true;
        else {
            // The user's newer copy wins on this board.
            board->saved.reset();
            hold->replaced = true;
            boardOurs = false;
        }
    }
    // The target may have read while the new owner was looked at.
    if (wasRead(*hold))
        co_return HoldWake::read;
    if (takenOver)
        co_return HoldWake::takenOver;
    if (!ours.clipboard && !ours.primary)
        co_return HoldWake::replaced;
    co_return std::nullopt;
}

QCoro::Task<void> PasteInjector::awaitLateRead(std::shared_ptr<Hold> hold)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (hold == m_hold && hold->waiting == 0) {
        // What the window reads later must still be the text: nothing comes back over it, and the user is told.
        const bool saved = m_board.saved || m_primaryBoard.saved;
        dropSaved();
        end(*hold, Hold::State::unread, Reading::unread, saved ? Restore::givenUp : Restore::back);
    } else {
        // A later paste carries the clipboard on (the one waiting for this read, unless it finds its window gone):
        // this text is in the history, and the window still gets it.
        end(*hold, Hold::State::unread, Reading::superseded,
            hold == m_hold ? std::nullopt : std::optional(Restore::handedOn));
    }
    // A paste waiting for this one goes on now: the window's keys still queued read its text.
    hold->over->settle(Hold::Over{Hold::Over::Kind::unread});
    const CancelToken bound = hold->token.child();
    const TimerHandle timer = m_clock.schedule(lateReadBound, [bound] { bound.cancel(); });
    const bool read = co_await m_clipboard.awaitReadBy(*hold->window, bound);
    timer.cancel();
    if (!*alive || hold->token.isCancelled())
        co_return;
    // The reads that one paste key makes come together: the window is answered as everyone else after a moment.
    if (read) {
        try {
            co_await m_clock.sleep(restoreDelay, hold->token);
        } catch (const CancelledError &) {
            co_return;
        }
        if (!*alive)
            co_return;
    }
    answerWindow(*hold, false);
    end(*hold, Hold::State::ended, std::nullopt, std::nullopt);
}

QCoro::Task<void> PasteInjector::probeKeys(std::shared_ptr<Hold> hold)
{
    const std::shared_ptr<bool> alive = m_alive;
    const KeyHandlingProbe::Outcome outcome = co_await m_keysHandled.awaitKeysHandled(*hold->window, restoreDeadline);
    if (*alive)
        hold->keysSeen->settle(Hold::KeysSeen{outcome, m_clock.elapsed()});
}

QCoro::Task<void> PasteInjector::answerUntil(std::shared_ptr<Hold> hold, Clock::Duration until, bool handedBack)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (until > m_clock.elapsed()) {
        try {
            co_await m_clock.sleep(until - m_clock.elapsed(), m_answerBounds);
        } catch (const CancelledError &) {
            co_return;
        }
        if (!*alive)
            co_return;
    }
    if (handedBack) {
        co_await answerLateKey(hold);
        co_return;
    }
    // A later paste into a window of the same program keeps its own answer (answerWindow leaves it).
    answerWindow(*hold, false);
}

QCoro::Task<void> PasteInjector::answerLateKey(std::shared_ptr<Hold> hold)
{
    const std::shared_ptr<bool> alive = m_alive;
    // An input method handed the keys back: the window may take the key only now, however busy it is. Every paste
    // chord the user presses is seen, so a read of the program's that none of them explains is that key: it reads the
    // dictation, not the user's clipboard, which is back for everyone else. The user's first paste chord ends it.
    // A window that has read twice has read for its key as well.
    const int before = m_clipboard.readsBy(*hold->window);
    if (before > 1) {
        answerWindow(*hold, false);
        co_return;
    }
    m_lateKeys.push_back(hold);
    const CancelToken bound = m_userPasteChords.child();
    const CancelToken::CallbackId ended = m_answerBounds.onCancel([bound] { bound.cancel(); });
    const TimerHandle timer = m_clock.schedule(restoreDeadline, [bound] { bound.cancel(); });
    const bool read = co_await m_clipboard.awaitReadsBy(*hold->window, before, bound);
    timer.cancel();
    if (!*alive)
        co_return;
    m_answerBounds.removeCallback(ended);
    if (read && std::find(m_lateKeys.cbegin(), m_lateKeys.cend(), hold) != m_lateKeys.cend()) {
        Log::write(QStringLiteral("[Paste] 目标程序在原剪贴板放回后又读取, 用户没有按粘贴键: 是输入法迟交的粘贴键, "
                                  "它读到听写的文字"));
        // The reads one key makes come together.
        try {
            co_await m_clock.sleep(restoreDelay, m_userPasteChords.child());
        } catch (const CancelledError &) {
        }
        if (!*alive)
            co_return;
    }
    if (std::erase(m_lateKeys, hold) > 0)
        answerWindow(*hold, false);
}

void PasteInjector::userPasteChord()
{
    // At once, before the program's read for that chord can come: it reads the user's clipboard.
    for (const std::shared_ptr<Hold> &hold : std::exchange(m_lateKeys, {}))
        answerWindow(*hold, false);
    const CancelToken pressed = std::exchange(m_userPasteChords, CancelToken());
    pressed.cancel();
}

QCoro::Task<void> PasteInjector::decideOver(std::shared_ptr<Hold> hold, Clock::Duration readAt)
{
    const std::shared_ptr<bool> alive = m_alive;
    // A window's read is its paste only once its program and its input method have handled the keys: before, it may be
    // its answer to our write's change of owner (a paste button that follows the clipboard), with its paste keys still
    // queued behind it, in its own events or in an input method that holds them. A window whose first read comes after
    // the delay was busy when its keys went, and is answered with its text for the bound after that read; one that
    // read before its keys were known handled keeps its text for the delay after that (the reads one key makes come
    // together). Where the keys are not known handled within the bound, nothing tells whether they are still to read.
    SettledAwaiter<Hold::KeysSeen> keysAwaiter{hold->keysSeen};
    const Hold::KeysSeen keys = co_await keysAwaiter;
    if (!*alive)
        co_return;
    if (keys.outcome == KeyHandlingProbe::Outcome::unanswered) {
        hold->over->settle(unconfirmed());
        co_return;
    }
    const bool wokeLate = readAt > hold->keysAt + restoreDelay;
    const bool known = keys.outcome == KeyHandlingProbe::Outcome::handled ||
                       keys.outcome == KeyHandlingProbe::Outcome::handledByWindow;
    const Clock::Duration handledAt = known ? keys.at : hold->keysAt;
    // Only an input method hands a key back late. Where none stood between, the window had taken its keys off its
    // queue when it answered: a read before the question ended (it ends once the session bus says that no fcitx5
    // runs, by when a Qt window has read for its key) is the key's, or has the key's read at once behind it.
    const bool handedBack = keys.outcome == KeyHandlingProbe::Outcome::handled;
    Clock::Duration until{0};
    if (wokeLate)
        until = readAt + restoreDeadline;
    else if (readAt < handledAt && handedBack)
        until = handledAt + restoreDelay;
    if (handledAt > readAt + restoreDelay && !handedBack) {
        // The window took its keys off its queue long after its read, with no input method between: it was busy after
        // its paste, and nothing hands a key back. A Qt window reads for its key just after its answer: it keeps its
        // text for the delay after the answer.
        until = std::max(until, handledAt + restoreDelay);
    } else if (handledAt > readAt + restoreDelay) {
        // The keys were handled long after the read: an input method held them while the window answered our write's
        // change of owner. The paste key, handed back, reads once more (at once, or however busy the window is then);
        // a window that read only once leaves that unknown.
        Log::line(QStringLiteral("[Paste] 目标窗口在粘贴键处理完之前 %@ ms 就已读取, 等它为粘贴键再读取"),
                  {QString::number((handledAt - readAt).count())});
        const std::optional<Clock::Duration> pasteReadAt = co_await awaitSecondRead(hold, handledAt + restoreDeadline);
        if (!*alive)
            co_return;
        if (!pasteReadAt) {
            hold->over->settle(unconfirmed());
            co_return;
        }
        until = std::max(until, *pasteReadAt + restoreDelay);
    }
    // A read before the input method handed the keys back may have been the one at our write's change of owner: the
    // key handed back may still come, after the window's moment with its text.
    hold->over->settle(Hold::Over{Hold::Over::Kind::pasted, until, handedBack && readAt < handledAt});
}

PasteInjector::Hold::Over PasteInjector::unconfirmed() const
{
    return Hold::Over{Hold::Over::Kind::unconfirmed, m_clock.elapsed() + lateReadBound};
}

QCoro::Task<std::optional<Clock::Duration>> PasteInjector::awaitSecondRead(std::shared_ptr<Hold> hold,
                                                                           Clock::Duration until)
{
    const std::shared_ptr<bool> alive = m_alive;
    // One read on either board is the first; any further one is the second.
    const int clipboardReads = m_clipboard.readsBy(*hold->window);
    const int primaryReads = hold->primaryCount ? m_primary.readsBy(*hold->window) : 0;
    if (clipboardReads + primaryReads > 1)
        co_return m_clock.elapsed();
    const CancelToken round = hold->token.child();
    const auto clipboardWake = std::make_shared<BoardWake>();
    const auto primaryWake = std::make_shared<BoardWake>();
    watchRead(m_clipboard, *hold->window, 1 - primaryReads, round, clipboardWake);
    if (hold->primaryCount)
        watchRead(m_primary, *hold->window, 1 - clipboardReads, round, primaryWake);
    try {
        co_await m_clock.sleep(std::max(until - m_clock.elapsed(), Clock::Duration(0)), round);
    } catch (const CancelledError &) {
    }
    round.cancel();
    if (!*alive || !(clipboardWake->read || primaryWake->read))
        co_return std::nullopt;
    co_return m_clock.elapsed();
}

QCoro::Task<void> PasteInjector::restoreAfterRead(std::shared_ptr<Hold> hold)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Everyone else gets the user's content back once the keys are known handled, no sooner than the delay; where they
    // are not known handled within the bound, the text stays, and the user's content is not put back.
    const Clock::Duration readAt = m_clock.elapsed();
    // Settled at once, so that the paste's caller knows of the read; the user's content waits for the delay.
    end(*hold, Hold::State::restoreDue, Reading::read, std::nullopt);
    if (!*alive || hold->token.isCancelled())
        co_return;
    // Decided now, whatever the delay: a later paste into the program may go as soon as it is.
    decideOver(hold, readAt);
    if (!*alive || hold->token.isCancelled())
        co_return;
    const Clock::Duration due = hold->keysAt + restoreDelay - m_clock.elapsed();
    if (due > Clock::Duration(0)) {
        try {
            co_await m_clock.sleep(due, hold->token);
        } catch (const CancelledError &) {
            co_return;
        }
        if (!*alive)
            co_return;
    }
    SettledAwaiter<Hold::Over> overAwaiter{hold->over};
    const Hold::Over over = co_await overAwaiter;
    if (!*alive || hold->token.isCancelled() || over.kind == Hold::Over::Kind::ended)
        co_return;
    if (over.kind == Hold::Over::Kind::unconfirmed) {
        Log::write(QStringLiteral("[Paste] 目标窗口或输入法没有确认已处理粘贴键, 原剪贴板不放回"));
        if (hold == m_hold) {
            const bool saved = m_board.saved || m_primaryBoard.saved;
            dropSaved();
            end(*hold, Hold::State::ended, std::nullopt, saved ? Restore::givenUp : Restore::back);
        } else {
            end(*hold, Hold::State::ended, std::nullopt, Restore::handedOn);
        }
        co_await answerUntil(hold, over.until, false);
        co_return;
    }
    // Every other window that was sent keys reads its own text, or its deadline passes, first.
    const std::vector<std::shared_ptr<Hold>> earlier = m_earlier;
    for (const std::shared_ptr<Hold> &other : earlier) {
        SettledAwaiter<Reading> awaiter{other->read};
        co_await awaiter;
        if (!*alive)
            co_return;
    }
    if (hold->token.isCancelled())
        co_return;
    if (over.until <= m_clock.elapsed() && !over.handedBack)
        answerWindow(*hold, false);
    if (hold != m_hold) {
        // The later paste brings the user's content back.
        end(*hold, Hold::State::ended, std::nullopt, Restore::handedOn);
    } else {
        co_await restoreBoards(hold);
        if (!*alive)
            co_return;
    }
    if (over.until > m_clock.elapsed() || over.handedBack)
        co_await answerUntil(hold, over.until, over.handedBack);
}

QCoro::Task<void> PasteInjector::restoreBoards(std::shared_ptr<Hold> hold)
{
    const std::shared_ptr<bool> alive = m_alive;
    Board *const boards[] = {&m_board, &m_primaryBoard};
    for (Board *board : boards) {
        if (!board->saved)
            continue;
        const qint64 count = board->clipboard.changeCount();
        if (count != board->saved->changeCountAfterPaste) {
            // A manager that took our text over after the target's read is written over: the target has its text.
            // Any other newer content wins.
            const bool byManager = co_await takenOverByManager(*board, hold, count);
            if (!*alive || hold->token.isCancelled())
                co_return;
            if (!byManager || board->clipboard.changeCount() != count || !board->saved) {
                board->saved.reset();
                hold->replaced = true;
                continue;
            }
            board->saved->changeCountAfterPaste = count;
        }
        restoreUnchanged(*board);
    }
    end(*hold, Hold::State::ended, std::nullopt, hold->replaced ? Restore::replaced : Restore::back);
}

QCoro::Task<bool> PasteInjector::takenOverByManager(Board &board, std::shared_ptr<Hold> hold, qint64 count)
{
    // A person's copy comes later than a manager's reaction to our write; in doubt the copy is the user's.
    const bool soon = m_clock.elapsed() < hold->keysAt + takeOverMoment;
    if (!soon && !board.clipboard.isOwnedByClipboardManager())
        co_return false;
    const CancelToken token = hold->token.child();
    const ClipboardRead read = co_await board.clipboard.readItems(token);
    co_return read.isComplete() && read.changeCount == count &&offersOnlyText(read.items, hold->text);
}

void PasteInjector::settleForQuit()
{
    if (!m_hold || !m_hold->isHolding())
        return;
    if (m_hold->state == Hold::State::restoreDue) {
        restoreUnchanged(m_board);
        restoreUnchanged(m_primaryBoard);
    }
    m_hold->token.cancel();
    end(*m_hold, Hold::State::ended, Reading::unknown, Restore::handedOn);
}

void PasteInjector::dropSaved()
{
    m_board.saved.reset();
    m_primaryBoard.saved.reset();
}

void PasteInjector::restoreUnchanged(Board &board)
{
    if (!board.saved)
        return;
    const Saved pending = std::move(*board.saved);
    board.saved.reset();
    // Someone wrote to the clipboard after our paste: the newer content wins.
    if (board.clipboard.changeCount() != pending.changeCountAfterPaste)
        return;
    // Every write of ours after a paste is in the log, so that a write seen from outside can be told by its cause.
    Log::write(&board == &m_board ? QStringLiteral("[Paste] 原剪贴板已放回")
                                  : QStringLiteral("[Paste] 原主选区已放回"));
    board.clipboard.writeItems(pending.items);
}

bool PasteInjector::offersOnlyText(const QList<ClipboardItem> &items, const QString &text)
{
    static const QStringList textTypes = {QStringLiteral("UTF8_STRING"), QStringLiteral("TEXT"),
                                          QStringLiteral("STRING"), QStringLiteral("COMPOUND_TEXT")};
    if (items.size() != 1 || items.constFirst().types.isEmpty())
        return false;
    for (const auto &[type, bytes] : items.constFirst().types)
        if (!textTypes.contains(type) && !type.startsWith(QStringLiteral("text/plain")))
            return false;
    const QList<QByteArray> texts = items.constFirst().textData();
    return !texts.isEmpty() && texts.constFirst() == text.toUtf8();
}

QCoro::Task<PasteInjector::ClipboardContents> PasteInjector::readClipboard()
{
    if (isRestorePending() && m_board.saved)
        co_return contentsOf(m_board.saved->items);
    // A named list: GCC 12 cannot take a braced list inside an awaited expression.
    const QStringList types{Clipboard::textType, Clipboard::uriListType};
    const ClipboardRead read = co_await m_clipboard.readTypes(types, m_reads);
    if (!read.isComplete())
        co_return ClipboardContents{};
    co_return contentsOf(read.items);
}

PasteInjector::ClipboardContents PasteInjector::contentsOf(const QList<ClipboardItem> &items)
{
    ClipboardContents contents;
    for (const ClipboardItem &item : items) {
        for (const QByteArray &bytes : item.textData())
            if (!contents.text)
                contents.text = Text::strictUtf8(bytes);
        if (const auto uris = item.data(Clipboard::uriListType))
            appendFileUrls(*uris, contents.files);
    }
    return contents;
}
