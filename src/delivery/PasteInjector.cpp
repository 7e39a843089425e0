#include "delivery/PasteInjector.h"

#include "platform/ApplicationAliases.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeySynthesizer.h"

#include "support/AppError.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <utility>

namespace {

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The file URLs of a URI list; lines that are comments, not URLs or not file URLs are skipped.
void appendFileUrls(const QByteArray &uriList, QList<QUrl> &files)
{
    const auto text = strictUtf8(uriList);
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
                             FrontmostApplication &frontmost, Clock &clock)
    : m_clipboard(clipboard)
    , m_primary(primarySelection)
    , m_keys(keys)
    , m_frontmost(frontmost)
    , m_clock(clock)
    , m_board{clipboard, std::nullopt, nullptr}
    , m_primaryBoard{primarySelection, std::nullopt, nullptr}
    , m_watch(std::make_shared<Watch>())
{
    m_watch->reading = Reading::unknown;
}

PasteInjector::~PasteInjector()
{
    *m_alive = false;
    m_pendingRestore.cancel();
    for (Board *board : {&m_board, &m_primaryBoard}) {
        if (board->save)
            board->save->token.cancel();
        for (const std::shared_ptr<Save> &old : board->replaced)
            old->token.cancel();
    }
    if (m_takeOver)
        m_takeOver->token.cancel();
    m_typeListToken.cancel();
    m_reads.cancel();
    if (m_turn)
        endTurn(m_turn);
    m_watch->settle(Reading::unknown);
}

void PasteInjector::endTurn(const std::shared_ptr<Turn> &turn)
{
    turn->over = true;
    // From the event loop: the paste that ends its turn hands its caller the reading of its own paste first.
    for (std::coroutine_handle<> waiter : std::exchange(turn->waiters, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void PasteInjector::Watch::settle(Reading r)
{
    if (reading)
        return;
    reading = r;
    for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
        waiter.resume();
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

QCoro::Task<PasteInjector::ClipboardKept> PasteInjector::paste(QString text)
{
    const std::shared_ptr<bool> alive = m_alive;
    // One paste at a time: a paste waiting for its target's type list holds the clipboard until its keys are sent.
    while (m_turn) {
        TurnAwaiter awaiter{m_turn};
        co_await awaiter;
        if (!*alive)
            co_return ClipboardKept::unreadable;
    }
    const auto chord = ApplicationAliases::pasteChordFor(m_frontmost.frontmost());
    const std::optional<quint64> window = m_frontmost.activeWindow();
    // A paste before this one is decided now: whether its target read our text is known only while we hold it.
    const std::shared_ptr<Watch> previous = std::exchange(m_watch, std::make_shared<Watch>());
    const bool previousRead = !previous->reading && m_clipboard.changeCount() == m_countAfterPaste && wasReadByTarget();
    m_pendingRestore.cancel();
    m_pendingRestore = {};
    if (m_takeOver)
        m_takeOver->token.cancel();
    m_takeOver.reset();

    ClipboardKept kept = prepare(m_board, text);
    if (chord.usesPrimarySelection) {
        const ClipboardKept primaryKept = prepare(m_primaryBoard, text);
        if (kept == ClipboardKept::saved)
            kept = primaryKept;
    }
    m_countAfterPaste = m_clipboard.changeCount();
    m_pastedText = text;
    m_primaryUsed = chord.usesPrimarySelection;

    // A program that switches its paste key on only once it has the type list gets the key after asking; the key
    // goes all the same once the bound is over.
    if (chord.awaitsTypeList && window) {
        const std::shared_ptr<Turn> turn = std::make_shared<Turn>();
        m_turn = turn;
        m_typeListToken = CancelToken();
        const CancelToken bound = m_typeListToken;
        const TimerHandle timer = m_clock.schedule(typeListWait, [bound] { bound.cancel(); });
        co_await m_clipboard.awaitTypeListRequest(*window, bound);
        timer.cancel();
        if (!*alive)
            co_return kept;
        m_turn.reset();
        endTurn(turn);
    }
    m_keys.send({chord.stroke});

    m_readerWindow = window;
    m_pastedAt = m_clock.elapsed();
    // The user's content comes back once the target's program has read the text; without a window nothing tells
    // who reads, and the content comes back after the delay.
    if (m_readerWindow)
        schedule();
    else if (m_board.saved || m_primaryBoard.saved)
        m_pendingRestore = m_clock.schedule(restoreDelay, [this] { look(); });
    else
        m_watch->settle(Reading::unknown);
    previous->settle(previousRead ? Reading::read : Reading::unknown);
    co_return kept;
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
        if (!(board.saved && offersOnlyText(save->result->items, m_pastedText))) {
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
    const std::shared_ptr<Watch> watch = m_watch;
    WatchAwaiter awaiter{watch};
    co_return co_await awaiter;
}

bool PasteInjector::isRestorePending() const
{
    return m_pendingRestore.isActive() && (m_board.saved || m_primaryBoard.saved);
}

bool PasteInjector::wasReadByTarget()
{
    if (!m_readerWindow)
        return false;
    return m_clipboard.wasReadBy(*m_readerWindow) || (m_primaryUsed && m_primary.wasReadBy(*m_readerWindow));
}

void PasteInjector::schedule()
{
    m_pendingRestore = m_clock.schedule(readPoll, [this] { look(); });
}

void PasteInjector::look()
{
    m_pendingRestore = {};
    const std::shared_ptr<Watch> watch = m_watch;
    const Clock::Duration since = m_clock.elapsed() - m_pastedAt;
    const qint64 count = m_clipboard.changeCount();
    if (count == m_countAfterPaste) {
        if (!m_readerWindow) {
            restoreOne(m_board);
            restoreOne(m_primaryBoard);
            watch->settle(Reading::unknown);
            return;
        }
        const bool read = wasReadByTarget();
        if (read && since >= restoreDelay) {
            restoreOne(m_board);
            restoreOne(m_primaryBoard);
        } else if (!read && since >= restoreDeadline) {
            // The target never read it: what it reads later must still be the text, so nothing comes back over it.
            dropSaved();
            watch->settle(Reading::unread);
            return;
        } else if (!read || m_board.saved || m_primaryBoard.saved) {
            schedule();
        }
        if (read)
            watch->settle(Reading::read);
        return;
    }

    // Another program took the clipboard after our write: a clipboard manager taking over our text, or newer content.
    if (!m_takeOver || m_takeOver->changeCount != count)
        checkTakeOver(count);
    if (!m_takeOver->checked) {
        schedule();
        return;
    }
    if (!m_takeOver->byManager) {
        // The newer content wins.
        m_board.saved.reset();
        restoreOne(m_primaryBoard);
        watch->settle(Reading::unknown);
        return;
    }
    // The manager answers the target's read now, which cannot be seen: the user's content comes back at the
    // deadline, over the manager's copy of our text.
    if (since < restoreDeadline && (m_board.saved || m_primaryBoard.saved))
        schedule();
    else {
        restoreOne(m_board, count);
        restoreOne(m_primaryBoard);
    }
    watch->settle(Reading::unknown);
}

void PasteInjector::checkTakeOver(qint64 count)
{
    if (m_takeOver)
        m_takeOver->token.cancel();
    m_takeOver = TakeOver{count, false, false, CancelToken()};
    runTakeOverCheck(count, m_takeOver->token);
}

QCoro::Task<void> PasteInjector::runTakeOverCheck(qint64 count, CancelToken token)
{
    const std::shared_ptr<bool> alive = m_alive;
    const ClipboardRead read = co_await m_clipboard.readItems(token);
    if (!*alive || token.isCancelled() || !m_takeOver || m_takeOver->changeCount != count)
        co_return;
    m_takeOver->checked = true;
    m_takeOver->byManager = read.isComplete() && read.changeCount == count && offersOnlyText(read.items, m_pastedText);
}

void PasteInjector::dropSaved()
{
    m_board.saved.reset();
    m_primaryBoard.saved.reset();
}

void PasteInjector::restoreOne(Board &board, std::optional<qint64> ownerCount)
{
    if (!board.saved)
        return;
    const Saved pending = std::move(*board.saved);
    board.saved.reset();
    // Someone wrote to the clipboard after our paste (other than the manager that took our text): the newer content
    // wins.
    if (board.clipboard.changeCount() != ownerCount.value_or(pending.changeCountAfterPaste))
        return;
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
                contents.text = strictUtf8(bytes);
        if (const auto uris = item.data(Clipboard::uriListType))
            appendFileUrls(*uris, contents.files);
    }
    return contents;
}
