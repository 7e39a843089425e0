#include "platform/linux/KdeComplementaryInk.h"

#include "platform/linux/KdeGlobals.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace {

// What KDE's colour schemes take when kdeglobals leaves the key out: Breeze's.
const QColor kDefaultForeground(252, 252, 252);

// A colour as KDE writes it: "r,g,b" or "r,g,b,a" with channels of 0 to 255, or a name such as "#fcfcfc".
std::optional<QColor> colourOf(const QByteArray &value)
{
    const QList<QByteArray> parts = value.split(',');
    if (parts.size() == 1) {
        const QColor named = QColor::fromString(QString::fromLatin1(value.trimmed()));
        return named.isValid() ? std::optional<QColor>(named) : std::nullopt;
    }
    if (parts.size() != 3 && parts.size() != 4)
        return std::nullopt;
    int channels[4] = {0, 0, 0, 255};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        channels[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || channels[i] < 0 || channels[i] > 255)
            return std::nullopt;
    }
    return QColor(channels[0], channels[1], channels[2], channels[3]);
}

} // namespace

QColor KdeComplementaryInk::foregroundIn(const QByteArray &kdeglobals)
{
    const std::optional<QByteArray> value = KdeGlobals::valueIn(kdeglobals, "Colors:Complementary", "ForegroundNormal");
    return value ? colourOf(*value).value_or(kDefaultForeground) : kDefaultForeground;
}

KdeComplementaryInk::KdeComplementaryInk(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_watcher(new QFileSystemWatcher(this))
{
    // The folder tells when the file is replaced or first made; the file, when it is written in place.
    m_watcher->addPath(QFileInfo(m_path).absolutePath());
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &KdeComplementaryInk::read);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &KdeComplementaryInk::read);
    read();
}

void KdeComplementaryInk::read()
{
    // A replaced file is a new one: its watch went with the old.
    if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
    QFile file(m_path);
    const QColor ink = foregroundIn(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    if (ink == m_ink)
        return;
    m_ink = ink;
    Q_EMIT inkChanged();
}

#include "moc_KdeComplementaryInk.cpp"
