#include "delivery/PasteInjector.h"

#include "platform/ApplicationAliases.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeySynthesizer.h"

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
{
}

PasteInjector::~PasteInjector() { m_pendingRestore.cancel(); }

void PasteInjector::paste(const QString &text)
{
    const auto chord = ApplicationAliases::pasteChordFor(m_frontmost.frontmost());
    const std::optional<quint64> window = m_frontmost.activeWindow();
    m_pendingRestore.cancel();
    m_pendingRestore = {};

    prepare(m_clipboard, m_savedClipboard, text, std::exchange(m_snapshot, std::nullopt));
    if (chord.usesPrimarySelection)
        prepare(m_primary, m_savedPrimary, text);

    // A program that has asked for the type list reads the text after the key; on a busy machine later than the
    // restore would come, so the restore waits for that read.
    const bool listed = chord.awaitsTypeList && window && m_clipboard.awaitTypeListRequest(*window);
    m_keys.send({chord.stroke});

    m_readerWindow = listed ? window : std::nullopt;
    m_pastedAt = m_clock.elapsed();
    if (m_savedClipboard || m_savedPrimary)
        m_pendingRestore = m_clock.schedule(restoreDelay, [this] { restore(); });
}

void PasteInjector::saveClipboard()
{
    // While a restore is pending and nobody copied since our write, the paste keeps what it saved before.
    if (m_savedClipboard && m_clipboard.changeCount() == m_savedClipboard->changeCountAfterPaste) {
        m_snapshot.reset();
        return;
    }
    const qint64 count = m_clipboard.changeCount();
    QList<ClipboardItem> items = m_clipboard.items();
    // A change while it was read leaves nothing to trust: the paste reads again.
    if (m_clipboard.changeCount() == count)
        m_snapshot = Snapshot{std::move(items), count};
    else
        m_snapshot.reset();
}

void PasteInjector::prepare(Clipboard &board, std::optional<Saved> &saved, const QString &text,
                            std::optional<Snapshot> snapshot)
{
    // While a restore is pending the clipboard holds only our earlier text, so the content saved before that paste
    // is kept. If someone copied in between (the count moved since our write), that copy is the user's newest
    // content and is saved in its place: as read ahead when nothing changed since, else read now.
    if (!saved || board.changeCount() != saved->changeCountAfterPaste) {
        if (snapshot && snapshot->changeCount == board.changeCount())
            saved = Saved{std::move(snapshot->items), 0};
        else
            saved = Saved{board.items(), 0};
    }
    board.writeText(text);
    saved->changeCountAfterPaste = board.changeCount();
    if (saved->items.isEmpty())
        saved.reset();
}

void PasteInjector::restore()
{
    m_pendingRestore = {};
    if (m_readerWindow && !m_clipboard.wasReadBy(*m_readerWindow) &&
        m_clock.elapsed() - m_pastedAt < restoreDeadline) {
        m_pendingRestore = m_clock.schedule(restoreRecheck, [this] { restore(); });
        return;
    }
    restoreOne(m_clipboard, m_savedClipboard);
    restoreOne(m_primary, m_savedPrimary);
}

void PasteInjector::restoreOne(Clipboard &board, std::optional<Saved> &saved)
{
    if (!saved)
        return;
    const Saved pending = std::move(*saved);
    saved.reset();
    // Someone wrote to the clipboard after our paste: the newer content wins.
    if (board.changeCount() != pending.changeCountAfterPaste)
        return;
    board.writeItems(pending.items);
}

PasteInjector::ClipboardContents PasteInjector::readClipboard()
{
    if (isRestorePending() && m_savedClipboard)
        return contentsOf(m_savedClipboard->items);
    ClipboardContents contents;
    if (const auto bytes = m_clipboard.data(Clipboard::textType))
        contents.text = strictUtf8(*bytes);
    if (const auto uris = m_clipboard.data(Clipboard::uriListType))
        appendFileUrls(*uris, contents.files);
    return contents;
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
