#include "platform/linux/X11Clipboard.h"

#include <QGuiApplication>
#include <QMimeData>

X11Clipboard::X11Clipboard(QClipboard::Mode mode, QObject *parent) : QObject(parent), m_mode(mode)
{
    if (QClipboard *board = clipboard()) {
        connect(board, &QClipboard::changed, this, [this](QClipboard::Mode changed) {
            // Our own writes are counted when they are made; Qt tells of them again at once.
            if (changed == m_mode && !m_writing)
                ++m_changeCount;
        });
    }
}

QClipboard *X11Clipboard::clipboard() const { return QGuiApplication::clipboard(); }

bool X11Clipboard::isMetaTarget(const QString &type)
{
    // DELETE and the INSERT_* targets would ask the owner to change its selection.
    static const QStringList meta = {QStringLiteral("TARGETS"),          QStringLiteral("MULTIPLE"),
                                     QStringLiteral("TIMESTAMP"),        QStringLiteral("SAVE_TARGETS"),
                                     QStringLiteral("DELETE"),           QStringLiteral("INSERT_SELECTION"),
                                     QStringLiteral("INSERT_PROPERTY")};
    return meta.contains(type);
}

QList<ClipboardItem> X11Clipboard::items()
{
    QClipboard *board = clipboard();
    const QMimeData *mime = board ? board->mimeData(m_mode) : nullptr;
    if (!mime)
        return {};
    ClipboardItem item;
    for (const QString &type : mime->formats()) {
        if (isMetaTarget(type))
            continue;
        const QByteArray bytes = mime->data(type);
        if (!bytes.isNull())
            item.types.append({type, bytes});
    }
    if (item.types.isEmpty() && mime->formats().isEmpty())
        return {};
    return {item};
}

std::optional<QByteArray> X11Clipboard::data(const QString &type)
{
    QClipboard *board = clipboard();
    const QMimeData *mime = board ? board->mimeData(m_mode) : nullptr;
    if (!mime || !mime->hasFormat(type))
        return std::nullopt;
    return mime->data(type);
}

void X11Clipboard::writeText(const QString &text)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    write(std::move(mime));
}

void X11Clipboard::writeItems(const QList<ClipboardItem> &items)
{
    auto mime = std::make_unique<QMimeData>();
    for (const ClipboardItem &item : items)
        for (const auto &[type, bytes] : item.types)
            if (!mime->hasFormat(type))
                mime->setData(type, bytes);
    write(std::move(mime));
}

void X11Clipboard::write(std::unique_ptr<QMimeData> mime)
{
    ++m_changeCount;
    QClipboard *board = clipboard();
    if (!board)
        return;
    m_writing = true;
    board->setMimeData(mime.release(), m_mode);
    m_writing = false;
}
