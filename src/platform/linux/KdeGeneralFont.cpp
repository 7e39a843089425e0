#include "platform/linux/KdeGeneralFont.h"

#include "platform/linux/KdeGlobals.h"

#include <QFile>

namespace {

// What KDE takes when kdeglobals leaves the general font out.
const QString kDefaultFont = QStringLiteral("Noto Sans,10,-1,5,50,0,0,0,0,0");

} // namespace

std::optional<QFont> KdeGeneralFont::fontIn(const QByteArray &kdeglobals)
{
    const std::optional<QByteArray> value = KdeGlobals::valueIn(kdeglobals, "General", "font");
    // KDE writes the font as Qt describes it: "family,points,pixels,hint,weight,..." (Qt 5's ten fields or Qt 6's).
    const QString description = value ? QString::fromUtf8(*value) : kDefaultFont;
    // A family and a size at least: Qt takes a lone family as a font of its default size.
    const QStringList fields = description.split(QLatin1Char(','));
    if (fields.size() < 3 || fields.at(0).trimmed().isEmpty() ||
        (fields.at(1).toDouble() <= 0 && fields.at(2).toInt() <= 0))
        return std::nullopt;
    QFont font;
    if (!font.fromString(description))
        return std::nullopt;
    return font;
}

KdeGeneralFont::KdeGeneralFont(QString path, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
{
    // Sent by whoever changed the setting, to every KDE application: no sender to name.
    bus.connect(QString(), QStringLiteral("/KGlobalSettings"), QStringLiteral("org.kde.KGlobalSettings"),
                QStringLiteral("notifyChange"), this, SLOT(notifyChange(int, int)));
}

void KdeGeneralFont::notifyChange(int type, int argument)
{
    Q_UNUSED(argument);
    if (type != kFontChanged)
        return;
    QFile file(m_path);
    const std::optional<QFont> font = fontIn(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    // A value that names no font leaves the one shown.
    if (font)
        Q_EMIT changed(*font);
}

#include "moc_KdeGeneralFont.cpp"
