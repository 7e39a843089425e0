/*
 * Three sources each keep an optional answer about the dark look, and dark() returns the first
 * that has one. Every answer goes through update(), which stores it and emits changed() only when
 * the combined result moves. The constructor starts the portal call and the gsettings children,
 * and leaves the X11 part to the event loop. Portal replies, gsettings output and X events then
 * arrive as callbacks, are parsed by the static helpers, and may also clear an answer, which lets
 * the next source speak.
 */
#include "platform/linux/DesktopColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QSocketNotifier>
#include <QtEndian>

#include <X11/Xlib.h>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// A portal's value comes wrapped in variants, as many as its version wraps it in.
QVariant unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

// Entries are compared whole, so "MATE" matches "mate" in a colon-separated list but not a longer
// word containing it. Where several would match, the first test below wins. A desktop with no
// match still has the portal and XSETTINGS.
std::optional<DesktopColorScheme::GSettingsKey> DesktopColorScheme::keyOf(const QString &currentDesktops)
{
    const QStringList desktops = currentDesktops.split(u':', Qt::SkipEmptyParts);
    const auto names = [&](const char *desktop) {
        return desktops.contains(QLatin1String(desktop), Qt::CaseInsensitive);
    };
    if (names("UKUI"))
        return GSettingsKey{QStringLiteral("org.ukui.style"), QStringLiteral("style-name")};
    if (names("X-Cinnamon") || names("Cinnamon"))
        return GSettingsKey{QStringLiteral("org.cinnamon.desktop.interface"), QStringLiteral("gtk-theme")};
    if (names("MATE"))
        return GSettingsKey{QStringLiteral("org.mate.interface"), QStringLiteral("gtk-theme")};
    return std::nullopt;
}

// Every name gets an answer: "Adwaita" holds none of the words and counts as light, as does an
// empty name. A source whose name could be read therefore never stays undecided.
bool DesktopColorScheme::isDarkName(const QString &name)
{
    // Themes say it in their names: "-dark" (Adwaita, Mint-Y, Arc), "Black" (MATE's BlackMATE, UKUI's ukui-black),
    // "Inverse" (the high-contrast theme drawn light on black).
    for (const char *word : {"dark", "black", "inverse"})
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

std::optional<QString> DesktopColorScheme::themeNameIn(const QByteArray &settings)
{
    // The header takes 12 bytes: the byte order in the first, three unused, a 4-byte serial, then
    // the 4-byte number of settings at offset 8.
    if (settings.size() < 12)
        return std::nullopt;
    const bool little = settings.at(0) == char(LSBFirst);
    // Reads a 2- or 4-byte number in the property's own byte order, which is that of the daemon
    // that wrote it; none when it would run past the end.
    const auto card = [&](qsizetype at, int bytes) -> std::optional<quint32> {
        if (at < 0 || at + bytes > settings.size())
            return std::nullopt;
        const char *p = settings.constData() + at;
        if (bytes == 2)
            return little ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
        return little ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
    };
    // Names and strings are filled up to a multiple of four bytes: a length of 13 takes 16, one of
    // 12 stays 12.
    const auto padded = [](quint32 n) { return qsizetype((n + 3) / 4 * 4); };
    const std::optional<quint32> count = card(8, 4);
    qsizetype at = 12;
    for (quint32 i = 0; count && i < *count; ++i) {
        // Guards the type byte and the name length read next. It also catches a value skipped
        // below that ran past the end.
        if (at + 4 > settings.size())
            return std::nullopt;
        const char type = settings.at(at);
        const std::optional<quint32> nameLength = card(at + 2, 2);
        if (!nameLength || at + 4 + *nameLength > settings.size())
            return std::nullopt;
        const QByteArray name = settings.mid(at + 4, *nameLength);
        // For "Net/ThemeName" (13 bytes) as the first setting, this moves from 12 to 12 + 4 + 16 +
        // 4 = 36: the string's length is there and its text starts at 40.
        at += 4 + padded(*nameLength) + 4; // the name and its last change's serial
        switch (type) {
        case 0: // an integer
            at += 4;
            break;
        case 1: { // a string
            const std::optional<quint32> length = card(at, 4);
            if (!length || at + 4 + qsizetype(*length) > settings.size())
                return std::nullopt;
            if (name == "Net/ThemeName")
                return QString::fromUtf8(settings.mid(at + 4, *length));
            at += 4 + padded(*length);
            break;
        }
        case 2: // a colour: four 16-bit channels
            at += 8;
            break;
        default:
            // An unknown type has an unknown size, so the start of the next setting cannot be
            // found.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QString> DesktopColorScheme::gsettingsString(const QString &line)
{
    // The monitor puts the key's name first; a string value is quoted with single quotes.
    QString value = line.trimmed();
    if (!value.startsWith(u'\'')) {
        // In "style-name: 'ukui-dark'" the colon is at 10, so the value starts at 12.
        const qsizetype colon = value.indexOf(QLatin1String(": "));
        if (colon < 0)
            return std::nullopt;
        value = value.mid(colon + 2).trimmed();
    }
    // The size test rejects a lone quote, which would both start and end the value. Unquoted
    // output gives none.
    if (value.size() < 2 || !value.startsWith(u'\'') || !value.endsWith(u'\''))
        return std::nullopt;
    return value.mid(1, value.size() - 2);
}

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, const QString &currentDesktops, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // With nothing started here, dark() stays empty and changed() is never emitted.
    if (currentDesktops.split(u':', Qt::SkipEmptyParts).contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
        return;
    if (m_bus.isConnected()) {
        // Subscribed before the first question, so a change made while the answer is on its way is
        // still heard.
        m_bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                      SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
        askPortal();
    }
    if (const std::optional<GSettingsKey> key = keyOf(currentDesktops))
        watchKey(*key);
    // Queued, so that the first X reading happens after construction, when a caller has had the
    // chance to connect to changed().
    QMetaObject::invokeMethod(this, &DesktopColorScheme::watchXSettings, Qt::QueuedConnection);
}

DesktopColorScheme::~DesktopColorScheme()
{
    if (m_monitor) {
        // Waiting below can still deliver the child's signals; disconnected first, they cannot
        // reach an object that is being destroyed.
        m_monitor->disconnect(this);
        m_monitor->kill();
        m_monitor->waitForFinished(1000);
    }
}

// The tests ask whether a source has answered, not what it said: a portal that says light (false)
// still outranks a key that says dark.
std::optional<bool> DesktopColorScheme::dark() const
{
    if (m_portal)
        return m_portal;
    if (m_key)
        return m_key;
    return m_xsettings;
}

void DesktopColorScheme::update(std::optional<bool> &source, std::optional<bool> value)
{
    // Taken before the assignment, because source refers to one of the members dark() reads. If
    // the portal says dark and the key turns from light to dark, both results are dark and nothing
    // is emitted. None differs from light, so a first answer of light is reported.
    const std::optional<bool> before = dark();
    source = value;
    if (dark() != before)
        Q_EMIT changed();
}

void DesktopColorScheme::askPortal()
{
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    read << kAppearance << kColorScheme;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without the setting: the other sources say.
        if (!reply.isError())
            setPortal(reply.value().variant());
    });
}

void DesktopColorScheme::portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == kAppearance && key == kColorScheme)
        setPortal(value.variant());
}

void DesktopColorScheme::setPortal(const QVariant &value)
{
    bool ok = false;
    const uint scheme = unwrapped(value).toUInt(&ok);
    // 1 gives true and 2 gives false; 0, other numbers and values that are not numbers clear the
    // portal's answer, and dark() falls through to the key.
    update(m_portal, ok && (scheme == 1 || scheme == 2) ? std::optional<bool>(scheme == 1) : std::nullopt);
}

void DesktopColorScheme::watchKey(const GSettingsKey &key)
{
    const QStringList arguments{key.schema, key.key};
    // Shared by both children. Lines that hold no quoted value, such as the empty piece after the
    // last newline, leave m_key as it was.
    const auto take = [this](const QByteArray &output) {
        for (const QByteArray &line : output.split('\n'))
            if (const std::optional<QString> value = gsettingsString(QString::fromUtf8(line)))
                update(m_key, isDarkName(*value));
    };
    // The monitor first: a change between the two is then not lost.
    m_monitor = new QProcess(this);
    m_monitor->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_monitor, &QProcess::readyReadStandardOutput, this, [this, take] {
        // Takes whole lines only: a line that arrived in part stays buffered until the rest comes
        // with a later signal.
        while (m_monitor->canReadLine())
            take(m_monitor->readLine());
    });
    m_monitor->start(QStringLiteral("gsettings"), QStringList{QStringLiteral("monitor")} + arguments);
    auto *get = new QProcess(this);
    connect(get, &QProcess::finished, this, [get, take](int code, QProcess::ExitStatus status) {
        get->deleteLater();
        // A machine without the desktop's schema says so and ends: the other sources say.
        if (status == QProcess::NormalExit && code == 0)
            take(get->readAllStandardOutput());
    });
    // A tool that cannot be started emits no finished(), so the object is released here. After a
    // crash both handlers run, and a second deleteLater() does no harm.
    connect(get, &QProcess::errorOccurred, get, &QObject::deleteLater);
    get->start(QStringLiteral("gsettings"), QStringList{QStringLiteral("get")} + arguments);
}

void DesktopColorScheme::watchXSettings()
{
    // Without an X display this source stays empty and no notifier is made.
    Display *display = m_x.display();
    if (!display)
        return;
    // The selection is named per screen: screen 0 gives "_XSETTINGS_S0".
    m_selection = m_x.atom(QByteArray("_XSETTINGS_S" + QByteArray::number(DefaultScreen(display))).constData());
    m_manager = m_x.atom("MANAGER");
    m_settings = m_x.atom("_XSETTINGS_SETTINGS");
    // A settings daemon that takes the selection tells the root window's structure listeners.
    XSelectInput(display, m_x.rootWindow(), StructureNotifyMask);
    // Read only after the root window's events are selected, so a daemon that starts in between is
    // still announced.
    readXSettings();
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DesktopColorScheme::readXEvents);
    // Xlib may have moved events from the socket into its own queue while it waited for replies.
    // The notifier does not fire for those, so the queue is drained once by hand.
    QMetaObject::invokeMethod(this, &DesktopColorScheme::readXEvents, Qt::QueuedConnection);
}

void DesktopColorScheme::readXEvents()
{
    Display *display = m_x.display();
    // Reading the settings talks to the server and can queue further events in the same way, so
    // the loop goes on until a drain finds nothing relevant. Several events in one drain lead to a
    // single read.
    for (bool again = true; again;) {
        bool changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // A MANAGER message carries the selection's atom in l[1]; announcements for other
            // selections are ignored.
            if (event.type == ClientMessage && event.xclient.message_type == m_manager &&
                static_cast<unsigned long>(event.xclient.data.l[1]) == m_selection)
                changed = true;
            else if (event.type == DestroyNotify && m_owner && event.xdestroywindow.window == m_owner)
                changed = true;
            else if (event.type == PropertyNotify && m_owner && event.xproperty.window == m_owner &&
                     event.xproperty.atom == m_settings)
                changed = true;
        }
        if (changed)
            readXSettings();
        again = changed;
    }
}

void DesktopColorScheme::readXSettings()
{
    // The daemon's end, and its settings' changes, are followed.
    m_owner = m_x.followSelectionOwner(m_selection, StructureNotifyMask | PropertyChangeMask);
    std::optional<QString> theme;
    if (m_owner)
        if (const auto settings = m_x.property(m_owner, "_XSETTINGS_SETTINGS", "_XSETTINGS_SETTINGS"))
            theme = themeNameIn(settings->data);
    // No owner, no property or malformed bytes clear the earlier answer, so a daemon that has
    // ended does not leave its theme in force.
    update(m_xsettings, theme ? std::optional<bool>(isDarkName(*theme)) : std::nullopt);
}

#include "moc_DesktopColorScheme.cpp"
