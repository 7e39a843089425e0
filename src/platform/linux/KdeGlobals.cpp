/*
 * Works on kdeglobals as bytes the caller has already read: one scan over the lines finds a value,
 * with no settings object or cache behind it.
 */
#include "platform/linux/KdeGlobals.h"

#include <QStandardPaths>
#include <QStringList>

namespace KdeGlobals {

bool isKdeSession()
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

QString userFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kdeglobals");
}

std::optional<QByteArray> valueIn(const QByteArray &kdeglobals, QByteArrayView group, QByteArrayView key)
{
    bool inGroup = false;
    for (const QByteArray &rawLine : kdeglobals.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // The size check makes the match exact: "[General]" has 9 bytes for a 7-byte group, so
            // "[General][x]" leaves inGroup false.
            inGroup = line.size() == group.size() + 2 && line.endsWith(']') && line.mid(1, group.size()) == group;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || equals <= 0)
            continue;
        QByteArray name = line.left(equals).trimmed();
        // A key may carry KConfig's flags ("ForegroundNormal[$i]").
        if (const qsizetype flags = name.indexOf('['); flags > 0)
            name = name.left(flags).trimmed();
        // The first match wins, and the value is all that follows the first equals sign, further
        // ones included.
        if (name == key)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

} // namespace KdeGlobals
