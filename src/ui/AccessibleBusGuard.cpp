#include "ui/AccessibleBusGuard.h"

#include "ui/CheckedAccessible.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>

namespace {

// Where Qt's bridge shows every accessible object, and the name of its connection to the accessibility bus.
const QString kObjectsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString kBridgeConnection = QStringLiteral("a11y");

// How many arguments each method that Qt's adaptor reads arguments of takes, by interface and member; the adaptor
// converts each to the type it wants, so only a missing one harms it.
const QHash<QString, int> &argumentCounts()
{
    static const QHash<QString, int> counts = [] {
        QHash<QString, int> all;
        const auto add = [&](const char *interface, std::initializer_list<std::pair<const char *, int>> members) {
            const QString prefix = QLatin1String(interface) + QLatin1Char('.');
            for (const auto &[member, count] : members)
                all.insert(prefix + QLatin1String(member), count);
        };
        add("org.freedesktop.DBus.Properties", {{"Get", 2}, {"Set", 3}, {"GetAll", 1}});
        add("org.a11y.atspi.Accessible", {{"GetChildAtIndex", 1}});
        add("org.a11y.atspi.Application", {{"GetLocale", 1}});
        add("org.a11y.atspi.Action",
            {{"DoAction", 1}, {"GetName", 1}, {"GetLocalizedName", 1}, {"GetDescription", 1}, {"GetKeyBinding", 1}});
        add("org.a11y.atspi.Component", {{"Contains", 3},
                                         {"GetAccessibleAtPoint", 3},
                                         {"GetExtents", 1},
                                         {"GetPosition", 1},
                                         {"SetExtents", 5},
                                         {"SetPosition", 3},
                                         {"SetSize", 2},
                                         {"ScrollTo", 1},
                                         {"ScrollToPoint", 3}});
        add("org.a11y.atspi.Image", {{"GetImageExtents", 1}, {"GetImagePosition", 1}});
        add("org.a11y.atspi.Text", {{"GetStringAtOffset", 2},    {"GetText", 2},
                                    {"SetCaretOffset", 1},       {"GetTextBeforeOffset", 2},
                                    {"GetTextAtOffset", 2},      {"GetTextAfterOffset", 2},
                                    {"GetCharacterAtOffset", 1}, {"GetAttributeValue", 2},
                                    {"GetAttributes", 1},        {"GetCharacterExtents", 2},
                                    {"GetOffsetAtPoint", 3},     {"GetSelection", 1},
                                    {"AddSelection", 2},         {"RemoveSelection", 1},
                                    {"SetSelection", 3},         {"GetRangeExtents", 3},
                                    {"GetBoundedRanges", 7},     {"GetAttributeRun", 2},
                                    {"ScrollSubstringTo", 3},    {"ScrollSubstringToPoint", 5}});
        add("org.a11y.atspi.EditableText", {{"SetTextContents", 1},
                                            {"InsertText", 3},
                                            {"CopyText", 2},
                                            {"CutText", 2},
                                            {"DeleteText", 2},
                                            {"PasteText", 1}});
        add("org.a11y.atspi.Table", {{"GetAccessibleAt", 2},
                                     {"GetIndexAt", 2},
                                     {"GetRowAtIndex", 1},
                                     {"GetColumnAtIndex", 1},
                                     {"GetRowDescription", 1},
                                     {"GetColumnDescription", 1},
                                     {"GetRowExtentAt", 2},
                                     {"GetColumnExtentAt", 2},
                                     {"GetRowHeader", 1},
                                     {"GetColumnHeader", 1},
                                     {"IsRowSelected", 1},
                                     {"IsColumnSelected", 1},
                                     {"IsSelected", 2},
                                     {"AddRowSelection", 1},
                                     {"AddColumnSelection", 1},
                                     {"RemoveRowSelection", 1},
                                     {"RemoveColumnSelection", 1},
                                     {"GetRowColumnExtentsAtIndex", 1}});
        return all;
    }();
    return counts;
}

// The characters of the text at the message's path; nothing when the path names no text.
std::optional<int> characterCountAt(const QString &path)
{
    if (!path.startsWith(kObjectsPath + QLatin1Char('/')))
        return std::nullopt;
    bool number = false;
    const uint id = QStringView(path).mid(kObjectsPath.size() + 1).toUInt(&number);
    if (!number)
        return std::nullopt;
    QAccessibleInterface *iface = QAccessible::accessibleInterface(id);
    if (!iface || !iface->isValid() || !iface->textInterface())
        return std::nullopt;
    return iface->textInterface()->characterCount();
}

class ActivationFollower final : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override
    {
        // Qt's bridge registers its adaptor right after it tells of the change.
        if (active)
            QMetaObject::invokeMethod(
                qApp, [] { AccessibleBusGuard::install(); }, Qt::QueuedConnection);
    }
};

} // namespace

AccessibleBusGuard::AccessibleBusGuard(QDBusVirtualObject *qtAdaptor)
    : QDBusVirtualObject(qApp)
    , m_qt(qtAdaptor)
{}

void AccessibleBusGuard::install()
{
    static const bool following = [] {
        static ActivationFollower follower;
        QAccessible::installActivationObserver(&follower);
        return true;
    }();
    Q_UNUSED(following)
    standInFront();
}

void AccessibleBusGuard::standInFront()
{
    QDBusConnection bus(kBridgeConnection);
    if (!bus.isConnected())
        return;
    auto *registered = qobject_cast<QDBusVirtualObject *>(bus.objectRegisteredAt(kObjectsPath));
    if (!registered || qobject_cast<AccessibleBusGuard *>(registered))
        return;
    bus.unregisterObject(kObjectsPath);
    if (!bus.registerVirtualObject(kObjectsPath, new AccessibleBusGuard(registered), QDBusConnection::SubPath))
        bus.registerVirtualObject(kObjectsPath, registered, QDBusConnection::SubPath);
}

std::optional<QString> AccessibleBusGuard::refusal(const QDBusMessage &message)
{
    const QString method = message.interface() + QLatin1Char('.') + message.member();
    const QList<QVariant> arguments = message.arguments();
    const auto counted = argumentCounts().constFind(method);
    if (counted != argumentCounts().constEnd() && arguments.size() < *counted)
        return QStringLiteral("%1 takes %2 arguments").arg(method).arg(*counted);
    if (method == QLatin1String("org.a11y.atspi.Text.GetRangeExtents")) {
        const std::optional<int> characters = characterCountAt(message.path());
        const qint64 start = arguments.at(0).toInt();
        const qint64 end = arguments.at(1).toInt() == -1 && characters ? *characters : arguments.at(1).toInt();
        if (end - start > qint64(characters.value_or(0)) + 1)
            return QStringLiteral("the range %1 to %2 is longer than the text").arg(start).arg(end);
    }
    if (method == QLatin1String("org.a11y.atspi.EditableText.InsertText") &&
        arguments.at(2).toLongLong() > CheckedAccessible::kMostCharacters)
        return QStringLiteral("no field holds %1 characters").arg(arguments.at(2).toLongLong());
    return std::nullopt;
}

QString AccessibleBusGuard::introspect(const QString &path) const
{
    return m_qt ? m_qt->introspect(path) : QString();
}

bool AccessibleBusGuard::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (!m_qt)
        return false;
    if (const std::optional<QString> why = refusal(message)) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs, *why));
        return true;
    }
    return m_qt->handleMessage(message, connection);
}
