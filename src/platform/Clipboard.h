#pragma once

#include "support/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <optional>
#include <utility>

// The types that hold plain text as UTF-8, by preference: X11 owners name it in several ways; "text/plain" is the
// one the Clipboard interface speaks of.
inline const QStringList clipboardTextTypes = {QStringLiteral("text/plain;charset=utf-8"),
                                               QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain")};

// One clipboard item: each of its types, in order, with the bytes of that type.
struct ClipboardItem {
    QList<std::pair<QString, QByteArray>> types;

    std::optional<QByteArray> data(const QString &type) const
    {
        for (const auto &[t, bytes] : types)
            if (t == type)
                return bytes;
        return std::nullopt;
    }

    // The data of each text type the item has, by preference.
    QList<QByteArray> textData() const
    {
        QList<QByteArray> texts;
        for (const QString &type : clipboardTextTypes)
            if (auto bytes = data(type))
                texts.append(*bytes);
        return texts;
    }

    // The type by which a password manager (KeePassXC) marks what it copied, and the value that marks a secret (KDE's
    // Klipper keeps no history of it): the owner clears it after a while, and nobody else is to keep it longer.
    static inline const QString secretHintType = QStringLiteral("x-kde-passwordManagerHint");
    static bool marksSecret(const QByteArray &hint) { return hint.trimmed() == "secret"; }
    bool isMarkedSecret() const
    {
        const std::optional<QByteArray> hint = data(secretHintType);
        return hint && marksSecret(*hint);
    }
    static bool anyMarkedSecret(const QList<ClipboardItem> &items)
    {
        return std::any_of(items.cbegin(), items.cend(),
                           [](const ClipboardItem &item) { return item.isMarkedSecret(); });
    }

    bool operator==(const ClipboardItem &) const = default;
};

// What reading a clipboard's whole content came to.
struct ClipboardRead {
    enum class Status {
        // Every type the owner offered and handed over (a type it refused is left out).
        complete,
        // Another owner took the clipboard while it was read: what was read is not what it holds.
        changed,
        // The owner went away (exited, or its window closed) while it was read.
        ownerGone,
        // The owner did not answer in time, or the read was cancelled.
        unanswered,
        // The content is larger than Clipboard::maxReadBytes: none of it is kept.
        tooLarge,
    };
    QList<ClipboardItem> items;
    Status status = Status::complete;
    // The clipboard's change count when the read began.
    qint64 changeCount = 0;
    // The types of a complete read that were each larger than Clipboard::maxTypeBytes: left out, the others kept.
    QStringList leftOut;

    bool isComplete() const { return status == Status::complete; }
};

// A system clipboard with typed items and a change counter. The counter moves on every change by another client
// and at once on each of our own writes (never a second time for the same write). Main thread only.
class Clipboard {
public:
    // Plain text as UTF-8 (data() of this type answers with whichever text type the content has), and a list of URIs
    // (one per line, RFC 2483).
    static inline const QString textType = QStringLiteral("text/plain");
    static inline const QString uriListType = QStringLiteral("text/uri-list");

    // The most one type of a read keeps in memory (a picture's encoding, mostly): a larger type is left out and the
    // others are kept. The most a whole read keeps: a larger content is not kept at all.
    static constexpr qsizetype maxTypeBytes = qsizetype(64) * 1024 * 1024;
    static constexpr qsizetype maxReadBytes = qsizetype(128) * 1024 * 1024;

    virtual ~Clipboard() = default;

    // Whether a type is among those named, textType standing for every text type.
    static bool isNamedIn(const QString &type, const QStringList &types)
    {
        return types.contains(type) || (types.contains(textType) && clipboardTextTypes.contains(type));
    }

    // Every item with every type that has data (an empty list when the clipboard is empty), read without making the
    // caller's thread wait for the owner: another program answers when it can, or never. Ends at once when the owner
    // goes away or another takes the clipboard, and when the token is cancelled (then unanswered). Of a picture's
    // encodings only one lossless one is read: the owner makes each on request, and the user pastes back one picture.
    virtual QCoro::Task<ClipboardRead> readItems(CancelToken token) = 0;
    // Like readItems, with only the types named here among those the content has (the owner's own names; textType
    // stands for every text type).
    virtual QCoro::Task<ClipboardRead> readTypes(QStringList types, CancelToken token) = 0;

    // Replace the whole content.
    virtual void writeText(const QString &text) = 0;
    virtual void writeItems(const QList<ClipboardItem> &items) = 0;

    virtual qint64 changeCount() const = 0;

    // Waits, without making the caller's thread wait, until the program that made the window has asked for the type
    // list of our last write (true), or our write is no longer the content or the token is cancelled (false); the
    // caller bounds the wait through the token. Programs that switch their paste key on only once they have that
    // list (GTK 3 terminals) ignore a paste key that comes before it.
    virtual QCoro::Task<bool> awaitTypeListRequest(quint64 window, CancelToken token) = 0;
    // Whether the program that made the window has read data of our last write.
    virtual bool wasReadBy(quint64 window) = 0;
    // Waits, without making the caller's thread wait, until the program that made the window has read data of our
    // last write (true, at once when it already has), or our write is no longer the content or the token is
    // cancelled (false); the caller bounds the wait through the token. The read is seen as it is asked for: nothing
    // polls.
    virtual QCoro::Task<bool> awaitReadBy(quint64 window, CancelToken token) = 0;
    // How many requests for data the program that made the window has made of our last write (of its own text, while
    // it is answered with one): a program that reads at every change of owner reads once more for its paste key.
    virtual int readsBy(quint64 window) = 0;
    // Like awaitReadBy, until it has made more than `after` of them.
    virtual QCoro::Task<bool> awaitReadsBy(quint64 window, int after, CancelToken token) = 0;
    // While our write is the content, every request of the program that made the window is answered with this text in
    // place of it, whatever we write meanwhile, until the next call for that window (none: answered as everyone else
    // again). Its type list request and its reads are then counted for that text (awaitTypeListRequest, wasReadBy,
    // awaitReadBy), not for our last write: a window that was sent a paste's keys gets the text they were for however
    // late it reads, while the others get what the clipboard holds.
    virtual void answerWindowWith(quint64 window, const std::optional<QString> &text) = 0;
    // Who the window's requests come from, as the clipboard tells requests apart: the program that made it, by its
    // process, whichever of its connections asks (only its own connection where its process cannot be known). Every
    // answer, wait and read above is kept by it, so two windows of one program are one requestor.
    virtual quint64 requestorOf(quint64 window) = 0;
    // Whether the content's owner is the desktop's clipboard manager (the program that holds CLIPBOARD_MANAGER), as
    // opposed to a program the user copied in.
    virtual bool isOwnedByClipboardManager() = 0;
};
