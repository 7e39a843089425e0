/*
 * Answers queries phrased in macOS accessibility terms (AX roles, attributes and errors) from the
 * AT-SPI trees that Linux applications publish over D-Bus. A connection to the accessibility bus
 * is opened on first use and reopened after a loss; blocking and batched calls both go through it.
 * Elements are handles made of an interned id, a bus name, a path and a connection number, so one
 * from an earlier connection fails instead of reaching a stranger. The focus is found by testing
 * the last focus event heard and then by a search bounded in time and nodes. One mutex guards the
 * connection and the caches, and is released while an application is asked.
 */
#include "platform/linux/AtspiAccessibility.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMap>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace {

namespace Role {
// These values arrive over D-Bus as the answer to GetRole. They are fixed by the AT-SPI protocol
// and cannot be renumbered.
constexpr quint32 alert = 2;
constexpr quint32 checkBox = 7;
constexpr quint32 checkMenuItem = 8;
constexpr quint32 comboBox = 11;
constexpr quint32 dialog = 16;
constexpr quint32 filler = 20;
constexpr quint32 label = 29;
constexpr quint32 menu = 33;
constexpr quint32 menuBar = 34;
constexpr quint32 menuItem = 35;
constexpr quint32 pageTab = 37;
constexpr quint32 panel = 39;
constexpr quint32 passwordText = 40;
constexpr quint32 popupMenu = 41;
constexpr quint32 pushButton = 43;
constexpr quint32 radioButton = 44;
constexpr quint32 radioMenuItem = 45;
constexpr quint32 scrollPane = 49;
constexpr quint32 slider = 51;
constexpr quint32 spinButton = 52;
constexpr quint32 text = 61;
constexpr quint32 toggleButton = 62;
constexpr quint32 toolTip = 64;
constexpr quint32 paragraph = 73;
constexpr quint32 application = 75;
constexpr quint32 entry = 79;
constexpr quint32 heading = 83;
constexpr quint32 section = 85;
constexpr quint32 link = 88;
constexpr quint32 documentWeb = 95;
constexpr quint32 staticText = 116;
constexpr quint32 switchRole = 130; // newer AT-SPI versions only
} // namespace Role

namespace State {
// Each value is a bit position, not a mask: showing is 25 and is tested as 1 shifted left by 25.
// The positions listed here all lie in the first 32-bit word of the state set.
constexpr int active = 1;
constexpr int checked = 4;
constexpr int editable = 7;
constexpr int enabled = 8;
constexpr int expandable = 9;
constexpr int expanded = 10;
constexpr int focused = 12;
constexpr int multiLine = 17;
constexpr int selectable = 22;
constexpr int selected = 23;
constexpr int sensitive = 24;
constexpr int showing = 25;
constexpr int visible = 30;
constexpr int managesDescendants = 31;
} // namespace State

// The one is widened to 64 bits before it is shifted, so that states 32 to 63 in the second word
// can be tested too. The state must lie between 0 and 63.
bool has(quint64 bits, int state)
{
    return bits & (quint64(1) << state);
}

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString valueInterface = QStringLiteral("org.a11y.atspi.Value");
// The root object of an application has this path on the application's own bus name, and the
// registry uses the same path for the desktop that lists the applications. Comparing a path with
// it therefore tells an application from the elements below it.
const QString applicationPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString registryBus = QStringLiteral("org.a11y.atspi.Registry");
const QString focusEventInterface = QStringLiteral("org.a11y.atspi.Event.Object");
const QString focusEventName = QStringLiteral("StateChanged");
// AT-SPI has no null reference; an object reference with this path stands for no object.
const QString nullPath = QStringLiteral("/org/a11y/atspi/null");
// The coordinate type for the extents calls: positions relative to the screen, not to the window.
constexpr quint32 screenCoordinates = 0;
// Ends the climb from an element to its window even when an application reports parents in a
// circle. Each step is a blocking call.
constexpr int maxWindowWalk = 64;
// Bounds of the focus search, besides its time: elements looked at, elements asked in one row, and the children of
// an element that manages its descendants.
constexpr qsizetype maxFocusSearchNodes = 5000;
constexpr qsizetype maxFocusSearchBatch = 256;
constexpr int maxManagedChildrenEntered = 512;
// An application's focus reaches its field within a few seconds of its accessibility coming up (Firefox moves it
// from its window through a blank page and the page to the field in 2 to 4 s on a busy machine). An application met
// longer ago whose focus is only on a window or a page is taken as it is, with no wait for it to move.
constexpr auto settlingTime = std::chrono::seconds(10);
// Counts the elements examined, so a window with a huge tree and no menu bar costs at most 400
// role questions and 400 child lists.
constexpr int maxMenuBarSearchNodes = 400;
// The limit for m_ids, m_roles, m_interfaces and m_firstMet. A full map is emptied whole rather
// than trimmed, since what is lost can be asked or numbered again.
constexpr qsizetype maxInternedElements = 100000;
// Bounds the GetAddress question, which is asked while the mutex is held and so delays other
// threads that need it.
constexpr std::chrono::milliseconds connectTimeout{300};

// The part of an AxElement that belongs to this backend. An element that carries none has no
// address, which the public methods report as invalidElement or as no result.
struct Payload final : AxElement::Payload {
    Atspi::Address address;
};

// A QDBusArgument or a plain value, as QtDBus hands out either.
template <class T> std::optional<T> demarshal(const QVariant &v)
{
    // QtDBus leaves compound types such as arrays and maps encoded in a QDBusArgument, while
    // simple types arrive decoded. The encoded form is tested first and streamed into T.
    if (v.canConvert<QDBusArgument>()) {
        T out;
        v.value<QDBusArgument>() >> out;
        return out;
    }
    if (v.canConvert<T>())
        return v.value<T>();
    return std::nullopt;
}

// AT-SPI names an object by a structure of bus name and path. The type is checked before the
// structure is opened, so a property that holds something else gives none and not a misread pair.
std::optional<std::pair<QString, QString>> objectReference(const QVariant &v)
{
    if (!v.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument arg = v.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::StructureType)
        return std::nullopt;
    QString bus;
    QDBusObjectPath path;
    arg.beginStructure();
    arg >> bus >> path;
    arg.endStructure();
    return std::make_pair(bus, path.path());
}

// The same pairs in an array. Reading has to follow the wire order: both fields, then the end of
// the structure, before atEnd can tell whether another one follows. An answer that is not encoded
// gives an empty list, the same as an element without children.
QList<std::pair<QString, QString>> objectReferences(const QVariant &v)
{
    QList<std::pair<QString, QString>> out;
    if (!v.canConvert<QDBusArgument>())
        return out;
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString bus;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> bus >> path;
        arg.endStructure();
        out.append({bus, path.path()});
    }
    arg.endArray();
    return out;
}

// Accepts both shapes in which extents arrive: Component.GetExtents packs four integers into one
// structure, whereas Text.GetRangeExtents returns four separate values. Any other shape gives
// none.
std::optional<QRectF> rectangle(const QList<QVariant> &args)
{
    int x = 0, y = 0, w = 0, h = 0;
    if (args.size() == 1 && args[0].canConvert<QDBusArgument>()) {
        const QDBusArgument arg = args[0].value<QDBusArgument>();
        arg.beginStructure();
        arg >> x >> y >> w >> h;
        arg.endStructure();
    } else if (args.size() == 4) {
        x = args[0].toInt();
        y = args[1].toInt();
        w = args[2].toInt();
        h = args[3].toInt();
    } else {
        return std::nullopt;
    }
    return QRectF(x, y, w, h);
}

// The key under which what is learned about an accessible is kept.
QString elementKey(const Atspi::Address &a)
{
    // The connection number is part of the key, so what was learned of a handle is not found again
    // under a later connection, where the same bus name may belong to another program. Neither a
    // bus name nor an object path can contain a newline, so the fields cannot run together.
    return QString::number(a.connection) + QLatin1Char('\n') + a.bus + QLatin1Char('\n') + a.path;
}

// The state set of a GetState answer as one bit field.
std::optional<quint64> stateBits(const QVariant &answer)
{
    const std::optional<QList<uint>> words = demarshal<QList<uint>>(answer);
    if (!words)
        return std::nullopt;
    // The set arrives as 32-bit words with the lowest states first: word 0 holds states 0 to 31
    // and word 1 holds 32 to 63. The words {0x1000, 0} give bit 12, which is focused. Further
    // words are ignored, and a missing word leaves its states off.
    quint64 bits = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(words->size(), 2); ++i)
        bits |= quint64((*words)[i]) << (32 * i);
    return bits;
}

// The Text interface takes 32-bit offsets. Without the clamp a huge offset could wrap to a
// negative one when it is narrowed, and -1 as an end asks GetText for the whole text.
qint64 clampToInt(qint64 v)
{
    return std::clamp<qint64>(v, 0, std::numeric_limits<int>::max());
}

// Shared by the whole process, because QtDBus connection names are process-wide and two backends
// must not use the same one. The first number handed out is 1, which leaves 0 for addresses tied
// to no particular connection.
std::atomic<int> connectionCounter{0};

} // namespace

namespace Atspi {

// The order of the tests matters. An application is recognised first, and then a direct child of
// an application is a window whatever its own role: a dialog there is AXWindow, and deeper in the
// tree it is AXSheet. The flags refine a few roles only, and role() finds them out.
QString roleName(quint32 atspiRole, bool multiLine, bool childOfApplication, bool editable, bool underMenuBar)
{
    if (atspiRole == Role::application)
        return QStringLiteral("AXApplication");
    if (childOfApplication)
        return QStringLiteral("AXWindow");
    switch (atspiRole) {
    case Role::pushButton:
        return QStringLiteral("AXButton");
    case Role::toggleButton:
    case Role::checkBox:
        return QStringLiteral("AXCheckBox");
    case Role::radioButton:
        return QStringLiteral("AXRadioButton");
    case Role::switchRole:
        return QStringLiteral("AXSwitch");
    case Role::slider:
        return QStringLiteral("AXSlider");
    case Role::spinButton:
        return QStringLiteral("AXIncrementor");
    case Role::menuBar:
        return QStringLiteral("AXMenuBar");
    case Role::menu:
        return underMenuBar ? QStringLiteral("AXMenuBarItem") : QStringLiteral("AXMenu");
    case Role::menuItem:
    case Role::checkMenuItem:
    case Role::radioMenuItem:
        return QStringLiteral("AXMenuItem");
    case Role::pageTab:
        return QStringLiteral("AXTab");
    case Role::dialog:
    case Role::alert:
        return QStringLiteral("AXSheet");
    case Role::toolTip:
    case Role::popupMenu:
        return QStringLiteral("AXPopover");
    case Role::documentWeb:
        return QStringLiteral("AXWebArea");
    case Role::scrollPane:
        return QStringLiteral("AXScrollArea");
    case Role::passwordText:
        return QStringLiteral("AXSecureTextField");
    case Role::text:
    case Role::entry:
        return multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case Role::comboBox:
        return editable ? QStringLiteral("AXComboBox") : QStringLiteral("AXPopUpButton");
    case Role::label:
    case Role::staticText:
        return QStringLiteral("AXStaticText");
    case Role::heading:
        return QStringLiteral("AXHeading");
    case Role::link:
        return QStringLiteral("AXLink");
    // For a paragraph, role() sets editable only when the element also offers both text
    // interfaces, so the paragraphs of an ordinary page remain groups.
    case Role::paragraph:
        return editable ? QStringLiteral("AXTextArea") : QStringLiteral("AXGroup");
    case Role::section:
    case Role::panel:
    case Role::filler:
        return QStringLiteral("AXGroup");
    // A role without a counterpart, including one added to AT-SPI later, still gets a name, so
    // that reading the role does not fail.
    default:
        return QStringLiteral("AXUnknown");
    }
}

// The value of these roles is read from the checked state as 0 or 1, before their text or value
// interface is considered. Menu items that can be checked are not among them.
bool isToggleRole(quint32 atspiRole)
{
    return atspiRole == Role::checkBox || atspiRole == Role::toggleButton || atspiRole == Role::radioButton ||
           atspiRole == Role::switchRole;
}

// The element's own order decides, not the order of the pressing list: for the names focus,
// toggle, click the answer is 1. The comparison is case-sensitive, which is why some names are
// listed in two spellings. None means that no name is known as a press.
std::optional<qsizetype> pressActionIndex(const QStringList &names)
{
    static const QStringList pressing{QStringLiteral("press"),  QStringLiteral("click"), QStringLiteral("activate"),
                                      QStringLiteral("toggle"), QStringLiteral("Press"), QStringLiteral("Toggle")};
    for (qsizetype i = 0; i < names.size(); ++i)
        if (pressing.contains(names[i]))
            return i;
    return std::nullopt;
}

// Walks the text once and counts two units for a complete surrogate pair and one for anything
// else, a lone surrogate included. In "a😀b" the code point offset 2 becomes 3: one unit for the
// letter and two for the emoji. Offset 5 lies two past the three code points there and becomes 4 +
// 2 = 6.
qint64 codePointsToUtf16(const QString &text, qint64 codePoints)
{
    // Offsets past the end stay past it, one unit per code point.
    qint64 units = 0;
    qint64 cp = 0;
    for (; cp < codePoints && units < text.size(); ++cp)
        units += (text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate()) ? 2 : 1;
    return units + (codePoints - cp);
}

// The reverse of codePointsToUtf16. An offset in the middle of a surrogate pair counts the whole
// pair: in "a😀b" both 2 and 3 units give 2 code points. In the first case the walk has gone one
// unit too far, and the maximum with zero keeps that from being subtracted.
qint64 utf16ToCodePoints(const QString &text, qint64 units)
{
    qint64 cp = 0;
    qint64 i = 0;
    for (; i < std::min<qint64>(units, text.size()); ++cp)
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    return cp + std::max<qint64>(units - i, 0);
}

// Callers act on these groups. cannotComplete stands for a timeout and makes several searches stop
// at once, invalidElement says that the peer or the object is gone, and attributeUnsupported that
// the element lacks the feature. A name outside the table, such as
// org.freedesktop.DBus.Error.Failed, becomes the general failure.
qint32 errorCode(const QString &name)
{
    static const QHash<QString, qint32> table{
        {QStringLiteral("org.freedesktop.DBus.Error.NoReply"), AxError::cannotComplete},
        {QStringLiteral("org.freedesktop.DBus.Error.Timeout"), AxError::cannotComplete},
        {QStringLiteral("org.freedesktop.DBus.Error.TimedOut"), AxError::cannotComplete},
        {QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), AxError::invalidElement},
        {QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), AxError::invalidElement},
        {QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"), AxError::invalidElement},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), AxError::invalidElement},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), AxError::attributeUnsupported},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), AxError::attributeUnsupported},
        {QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), AxError::attributeUnsupported},
        {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), AxError::illegalArgument},
        {QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"), AxError::illegalArgument},
        {QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), AxError::apiDisabled},
    };
    return table.value(name, AxError::failure);
}

} // namespace Atspi

// Returns a copy made under the lock, so the bus name and path belong together even when an event
// replaces them right afterwards.
std::optional<std::pair<QString, QString>> AtspiFocusListener::last() const
{
    std::lock_guard lock(m_mutex);
    return m_last;
}

// Stores a focus that a search found. The event count stays as it is, because a waiter must wake
// for an application's event and not for our own finding.
void AtspiFocusListener::remember(const QString &bus, const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_last = std::make_pair(bus, path);
}

quint64 AtspiFocusListener::eventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

// heard is a count read earlier through eventCount. An event that came between that read and this
// call already satisfies the condition, so it is not missed and nothing is waited for. With heard
// at 4 the wait ends once the count is 5; false means that the time ran out first.
bool AtspiFocusListener::waitForEvent(quint64 heard, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_heard.wait_for(lock, timeout, [&] { return m_events > heard; });
}

void AtspiFocusListener::stateChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    // The signal reports every kind of state, gained or lost, and only a focus gained is kept.
    // When the focus is lost the last element stays remembered, which does no harm because its
    // states are read again before it is used.
    if (args.size() < 2 || args[0].toString() != QLatin1String("focused") || args[1].toInt() != 1)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_last = std::make_pair(message.service(), message.path());
        ++m_events;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into it.
    m_heard.notify_all();
}

// The outcome of one bus call: success with the arguments of the reply, or an AX error with none.
// For an empty reply first() gives an invalid variant, which the usual conversions turn into 0,
// false or an empty string.
struct AtspiAccessibility::Call {
    qint32 error = AxError::success;
    QList<QVariant> arguments;

    bool ok() const { return error == AxError::success; }
    QVariant first() const { return arguments.value(0); }
};

AtspiAccessibility::AtspiAccessibility(std::function<bool()> trusted, std::function<std::optional<qint32>()> frontPid)
    : m_trusted(std::move(trusted))
    , m_frontPid(std::move(frontPid))
    , m_listener(std::make_unique<AtspiFocusListener>())
{
    // Both callbacks are called later without a test, so an empty one is refused here. No bus is
    // contacted yet; the first query does that.
    if (!m_trusted || !m_frontPid)
        throw std::invalid_argument("AtspiAccessibility needs trusted and frontPid");
}

AtspiAccessibility::~AtspiAccessibility()
{
    std::lock_guard lock(m_mutex);
    dropConnection();
}

// The caller must hold the mutex, as the destructor and connection() do. Without a connection
// there is nothing to do.
void AtspiAccessibility::dropConnection()
{
    if (!m_connection)
        return;
    // The connection's own thread deletes it later and then lets go of every receiver of its signals: the listener
    // must no longer be one by then, or that thread calls into it after it is gone (seen at the end of a focus
    // search). The disconnect returns once that thread has removed it.
    m_connection->disconnect(QString(), QString(), focusEventInterface, focusEventName, m_listener.get(),
                             SLOT(stateChanged(QDBusMessage)));
    // QtDBus keeps a named connection registered until this call, even when the last copy held
    // here has been reset.
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connection.reset();
}

bool AtspiAccessibility::isTrusted()
{
    // Asks the callback each time and keeps no answer, so a change of the permission counts from
    // the next query on.
    return m_trusted();
}

// Opens the accessibility bus on first use and again after it was lost. Its address is not fixed,
// so the org.a11y.Bus service on the session bus is asked for it. None means that no accessibility
// bus can be reached now; the failure is not remembered, and the next query tries again.
std::optional<QDBusConnection> AtspiAccessibility::connection()
{
    std::lock_guard lock(m_mutex);
    if (m_connection && m_connection->isConnected())
        return m_connection;
    if (m_connection) {
        // The accessibility bus went away: what was learned about its peers is stale.
        dropConnection();
        // These three maps are keyed by the bus name alone, and a new bus may give a name such as
        // :1.5 to a different program.
        m_pids.clear();
        m_firstMet.clear();
        m_utf16.clear();
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage answer = QDBusConnection::sessionBus().call(ask, QDBus::Block, int(connectTimeout.count()));
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return std::nullopt;
    const QString address = answer.arguments().first().toString();
    if (address.isEmpty())
        return std::nullopt;
    // A fresh number for each connection gives it a unique name in QtDBus and lets call()
    // recognise handles that were made on an earlier one.
    m_connectionNumber = ++connectionCounter;
    m_connectionName = QStringLiteral("quillon-a11y-%1").arg(m_connectionNumber);
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        return std::nullopt;
    }
    // Ask the applications to report focus changes, and listen for them.
    QDBusMessage registerEvent =
        QDBusMessage::createMethodCall(registryBus, QStringLiteral("/org/a11y/atspi/registry"),
                                       QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    registerEvent << QStringLiteral("object:state-changed:focused") << QStringList() << QString();
    // Sent without waiting for a reply: the mutex is held here, and a slow registry must not hold
    // up the caller.
    bus.send(registerEvent);
    // The empty service and path match every sender and object; the message itself tells
    // stateChanged which element it is about.
    bus.connect(QString(), QString(), focusEventInterface, focusEventName, m_listener.get(),
                SLOT(stateChanged(QDBusMessage)));
    m_connection = bus;
    return m_connection;
}

// Interns the pair: the same bus and path on the same connection get the same id for as long as
// the map is not emptied, so two handles of one element can be compared without asking the
// application.
AxElement AtspiAccessibility::element(const QString &bus, const QString &path)
{
    std::lock_guard lock(m_mutex);
    // Applications make new paths as their objects come and go; a long-running process forgets them now and then
    // (a handle held across that no longer compares equal to a fresh one of the same element, which only means a
    // changed focus).
    if (m_ids.size() >= maxInternedElements)
        m_ids.clear();
    const QString key = QString::number(m_connectionNumber) + QLatin1Char('\n') + bus + QLatin1Char('\n') + path;
    // The subscript creates a missing entry with 0, which here means that no id has been given
    // yet.
    quint64 &id = m_ids[key];
    if (id == 0)
        id = m_nextId++;
    auto payload = std::make_shared<Payload>();
    // Stamps the handle with the current connection. Once that connection is replaced, calls
    // through the handle end in invalidElement.
    payload->address = {bus, path, m_connectionNumber};
    return AxElement(id, std::move(payload));
}

// The result points into the element's payload and is valid only as long as that payload lives.
const AtspiAccessibility::Address *AtspiAccessibility::address(const AxElement &element)
{
    const Payload *p = element.payload<Payload>();
    return p ? &p->address : nullptr;
}

// Blocking requests to the accessibility bus take this path: it ensures a connection, turns away
// stale handles, sends the message and folds each outcome into one AX error. The mutex is held for
// the number check but not while waiting, so a slow application does not block other threads.
AtspiAccessibility::Call AtspiAccessibility::call(const Address &a, const QString &interface, const QString &method,
                                                  const QVariantList &args, Timeout timeout)
{
    const std::optional<QDBusConnection> bus = connection();
    if (!bus)
        return {AxError::apiDisabled, {}};
    // Connection 0 marks an address made from a well-known name, such as the registry's, which is
    // valid on whichever connection is open.
    if (a.connection != 0) {
        std::lock_guard lock(m_mutex);
        if (a.connection != m_connectionNumber)
            return {AxError::invalidElement, {}};
    }
    QDBusMessage message = QDBusMessage::createMethodCall(a.bus, a.path, interface, method);
    message.setArguments(args);
    // At least 1 ms is passed on. QtDBus takes a negative timeout as a request for its long
    // default, so a used-up time budget would otherwise turn into a wait of many seconds.
    const QDBusMessage reply = bus->call(message, QDBus::Block, int(std::max<qint64>(timeout.count(), 1)));
    if (reply.type() == QDBusMessage::ErrorMessage)
        return {Atspi::errorCode(reply.errorName()), {}};
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {AxError::failure, {}};
    return {AxError::success, reply.arguments()};
}

// Needed before an answer is served from a cache, which would otherwise succeed with no bus there.
// connection() has to run first: it may open a new connection and raise the number, and the handle
// is compared with that new number.
qint32 AtspiAccessibility::connectionError(const Address &a)
{
    if (!connection())
        return AxError::apiDisabled;
    std::lock_guard lock(m_mutex);
    return a.connection == 0 || a.connection == m_connectionNumber ? AxError::success : AxError::invalidElement;
}

// Puts the same question to many elements at once. The requests are all sent before the first
// answer is waited for, so the time taken is near that of the slowest answer and not the sum of
// them. Results keep the order of the addresses and carry their own errors: with 256 addresses of
// which one is stale, 255 requests go out and one result is invalidElement.
QList<AtspiAccessibility::Call> AtspiAccessibility::callEach(const QList<Address> &addresses, const QString &interface,
                                                             const QString &method, const QVariantList &args,
                                                             Timeout timeout)
{
    QList<Call> out(addresses.size());
    const std::optional<QDBusConnection> bus = connection();
    if (!bus) {
        for (Call &c : out)
            c.error = AxError::apiDisabled;
        return out;
    }
    int current = 0;
    {
        std::lock_guard lock(m_mutex);
        current = m_connectionNumber;
    }
    // An entry stays empty when its request was never sent. Its error is already set, and the
    // second loop passes it over.
    QList<std::optional<QDBusPendingCall>> pending(addresses.size());
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const Address &a = addresses[i];
        if (a.connection != 0 && a.connection != current) {
            out[i].error = AxError::invalidElement;
            continue;
        }
        QDBusMessage message = QDBusMessage::createMethodCall(a.bus, a.path, interface, method);
        message.setArguments(args);
        pending[i] = bus->asyncCall(message, int(std::max<qint64>(timeout.count(), 1)));
    }
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (!pending[i])
            continue;
        // The timeout of a call runs from its sending, so waiting for one after another does not
        // add the timeouts up.
        pending[i]->waitForFinished();
        const QDBusMessage reply = pending[i]->reply();
        if (reply.type() == QDBusMessage::ErrorMessage)
            out[i].error = Atspi::errorCode(reply.errorName());
        else if (reply.type() != QDBusMessage::ReplyMessage)
            out[i].error = AxError::failure;
        else
            out[i].arguments = reply.arguments();
    }
    return out;
}

AtspiAccessibility::Call AtspiAccessibility::property(const Address &a, const QString &interface, const QString &name,
                                                      Timeout timeout)
{
    Call c =
        call(a, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name}, timeout);
    // Get returns the value inside a D-Bus variant. It is unwrapped here, so callers treat a
    // property like the first result of a method.
    if (c.ok())
        c.arguments = {c.first().value<QDBusVariant>().variant()};
    return c;
}

// The bus daemon is asked, not the application, so an application that hangs cannot delay the
// answer. The result is kept per bus name, since a unique name stays with one peer for as long as
// the bus runs.
std::optional<qint32> AtspiAccessibility::pid(const AxElement &element)
{
    const Address *a = address(element);
    if (!a)
        return std::nullopt;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_pids.constFind(a->bus); it != m_pids.constEnd())
            return *it;
    }
    const Call c = call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {a->bus},
                        Timeout(300));
    // 0 is no usable process id, and it is also what an unreadable reply converts to. Neither case
    // is kept, so a later call asks again.
    if (!c.ok() || c.first().toUInt() == 0)
        return std::nullopt;
    const qint32 pid = qint32(c.first().toUInt());
    std::lock_guard lock(m_mutex);
    m_pids.insert(a->bus, pid);
    return pid;
}

// States change while the user works. Unlike roles and interfaces they are therefore not kept but
// asked of the application at every use.
std::optional<quint64> AtspiAccessibility::states(const Address &a, Timeout timeout, qint32 *error)
{
    const Call c = call(a, accessibleInterface, QStringLiteral("GetState"), {}, timeout);
    if (error)
        *error = c.error;
    if (!c.ok())
        return std::nullopt;
    return stateBits(c.first());
}

// error tells two kinds of none apart: noValue when the application answered but the element has
// no parent within its tree, and the error of the call when it did not answer.
std::optional<AtspiAccessibility::Address> AtspiAccessibility::parentOf(const Address &a, Timeout timeout,
                                                                        qint32 *error)
{
    const Call c = property(a, accessibleInterface, QStringLiteral("Parent"), timeout);
    if (error)
        *error = c.ok() ? AxError::noValue : c.error;
    if (!c.ok())
        return std::nullopt;
    const auto ref = objectReference(c.first());
    // The registry's desktop stands above every application: not a parent inside the application's tree.
    if (!ref || ref->second == nullPath || ref->first == registryBus || ref->first.isEmpty())
        return std::nullopt;
    if (error)
        *error = AxError::success;
    return Address{ref->first, ref->second};
}

// A role is kept per element, because reading one is a blocking call. error is written when the
// connection is gone or a call is made; when the cache answers it is left alone, so callers must
// start it at success.
std::optional<quint32> AtspiAccessibility::atspiRole(const Address &a, Timeout timeout, qint32 &error)
{
    const QString key = elementKey(a);
    // What is kept of an element holds only while the connection it was met on does.
    if (const qint32 gone = connectionError(a); gone != AxError::success) {
        error = gone;
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_roles.constFind(key); it != m_roles.constEnd())
            return *it;
    }
    const Call c = call(a, accessibleInterface, QStringLiteral("GetRole"), {}, timeout);
    error = c.error;
    if (!c.ok())
        return std::nullopt;
    const quint32 found = c.first().toUInt();
    std::lock_guard lock(m_mutex);
    if (m_roles.size() >= maxInternedElements)
        m_roles.clear();
    m_roles.insert(key, found);
    return found;
}

// Makes further calls only where the AX name depends on more than the role: states for text,
// entries, combo boxes and paragraphs, interfaces for an editable paragraph, and the parent for
// everything except an application. A further call that fails is no error of the whole; its flag
// stays false and the plainer name is returned.
AxReply AtspiAccessibility::role(const Address &a, Timeout timeout)
{
    qint32 error = AxError::success;
    const std::optional<quint32> atspiRole = this->atspiRole(a, timeout, error);
    if (!atspiRole)
        return AxReply::failed(error);
    bool multiLine = false;
    bool editable = false;
    if (*atspiRole == Role::text || *atspiRole == Role::entry)
        multiLine = has(states(a, timeout).value_or(0), State::multiLine);
    if (*atspiRole == Role::comboBox)
        editable = has(states(a, timeout).value_or(0), State::editable);
    if (*atspiRole == Role::paragraph && has(states(a, timeout).value_or(0), State::editable)) {
        qint32 error = AxError::success;
        const QStringList list = interfaces(a, timeout, error).value_or(QStringList());
        editable = list.contains(textInterface) && list.contains(editableTextInterface);
    }
    bool childOfApplication = false;
    bool underMenuBar = false;
    if (*atspiRole != Role::application)
        if (const std::optional<Address> parent = parentOf(a, timeout)) {
            childOfApplication = parent->path == applicationPath;
            // Just a menu needs its parent's role, which costs a call unless it is already kept.
            // The next menu of the same bar then finds it in the cache.
            if (*atspiRole == Role::menu && !childOfApplication) {
                qint32 parentError = AxError::success;
                underMenuBar = this->atspiRole(*parent, timeout, parentError) == Role::menuBar;
            }
        }
    return {AxError::success, Atspi::roleName(*atspiRole, multiLine, childOfApplication, editable, underMenuBar)};
}

// Climbs from parent to parent until the next one is the application; the element just below that
// is the window. A window therefore answers with itself, and an application has none. The timeout
// applies to each step and not to the climb as a whole.
AxReply AtspiAccessibility::windowOf(const Address &a, Timeout timeout)
{
    Address current = a;
    for (int i = 0; i < maxWindowWalk; ++i) {
        if (current.path == applicationPath)
            return AxReply::failed(AxError::noValue);
        qint32 error = AxError::success;
        const std::optional<Address> parent = parentOf(current, timeout, &error);
        if (!parent)
            return AxReply::failed(error == AxError::success ? AxError::noValue : error);
        if (parent->path == applicationPath)
            return {AxError::success, element(current.bus, current.path)};
        current = *parent;
    }
    return AxReply::failed(AxError::noValue);
}

// An element without children gives success with an empty list, not noValue.
AxReply AtspiAccessibility::children(const Address &a, Timeout timeout)
{
    const Call c = call(a, accessibleInterface, QStringLiteral("GetChildren"), {}, timeout);
    if (!c.ok())
        return AxReply::failed(c.error);
    QList<AxElement> out;
    for (const auto &[bus, path] : objectReferences(c.first()))
        out.append(element(bus, path));
    return {AxError::success, out};
}

// Tells in which unit an application counts text offsets, judged by the name of its toolkit and
// kept per bus name. When the name cannot be read the answer is code points for this once; it is
// not kept, so a later call may still learn better.
bool AtspiAccessibility::countsUtf16(const QString &bus, Timeout timeout)
{
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_utf16.constFind(bus); it != m_utf16.constEnd())
            return *it;
    }
    const Call c = property({bus, applicationPath}, QStringLiteral("org.a11y.atspi.Application"),
                            QStringLiteral("ToolkitName"), timeout);
    if (!c.ok())
        return false;
    // Qt speaks UTF-16 units; GTK and the other ATK toolkits count code points.
    const bool utf16 = c.first().toString().contains(QLatin1String("qt"), Qt::CaseInsensitive);
    std::lock_guard lock(m_mutex);
    m_utf16.insert(bus, utf16);
    return utf16;
}

// Kept per element like the role, and error is likewise left alone when the cache answers. None
// means that the question failed; an element that offers no interfaces gives an empty list.
std::optional<QStringList> AtspiAccessibility::interfaces(const Address &a, Timeout timeout, qint32 &error)
{
    const QString key = elementKey(a);
    // What is kept of an element holds only while the connection it was met on does.
    if (const qint32 gone = connectionError(a); gone != AxError::success) {
        error = gone;
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_interfaces.constFind(key); it != m_interfaces.constEnd())
            return *it;
    }
    const Call c = call(a, accessibleInterface, QStringLiteral("GetInterfaces"), {}, timeout);
    error = c.error;
    if (!c.ok())
        return std::nullopt;
    const QStringList found = c.first().toStringList();
    std::lock_guard lock(m_mutex);
    if (m_interfaces.size() >= maxInternedElements)
        m_interfaces.clear();
    m_interfaces.insert(key, found);
    return found;
}

// False has two meanings, which the callers tell apart by error: it is still success when the
// element answered and has no text interface, and otherwise it holds the reason why the question
// failed.
bool AtspiAccessibility::hasText(const Address &a, Timeout timeout, qint32 &error)
{
    const std::optional<QStringList> list = interfaces(a, timeout, error);
    return list && list->contains(textInterface);
}

std::optional<QString> AtspiAccessibility::text(const Address &a, Timeout timeout, qint32 &error)
{
    // Asking an object without the text interface for its text makes GTK applications log a critical warning.
    if (!hasText(a, timeout, error)) {
        if (error == AxError::success)
            error = AxError::attributeUnsupported;
        return std::nullopt;
    }
    // The end -1 stands for the end of the text, so its length need not be asked first.
    const Call c = call(a, textInterface, QStringLiteral("GetText"), {0, -1}, timeout);
    error = c.error;
    if (!c.ok())
        return std::nullopt;
    return c.first().toString();
}

// Reads the text from its start up to an offset in the application's own unit. It does not ask for
// the text interface again, so hasText must have succeeded before. The selection and range reads
// use it to convert offsets without fetching the rest of a long document.
std::optional<QString> AtspiAccessibility::textHead(const Address &a, qint64 end, Timeout timeout, qint32 &error)
{
    const Call c = call(a, textInterface, QStringLiteral("GetText"), {0, int(clampToInt(end))}, timeout);
    error = c.error;
    if (!c.ok())
        return std::nullopt;
    return c.first().toString();
}

// Gives the first selection, or an empty range at the caret when nothing is selected. The result
// is in UTF-16 units, as QString counts them, whatever the application counts in.
AxReply AtspiAccessibility::selectedRange(const Address &a, Timeout timeout)
{
    qint32 error = AxError::success;
    if (!hasText(a, timeout, error))
        return AxReply::failed(error == AxError::success ? AxError::attributeUnsupported : error);
    qint64 start = 0, end = 0;
    const Call count = call(a, textInterface, QStringLiteral("GetNSelections"), {}, timeout);
    // After a timeout the caret is not asked for, as that question would go to the same
    // application. Any other failure goes on to the caret, which an element can have without
    // supporting selections.
    if (count.error == AxError::cannotComplete)
        return AxReply::failed(count.error);
    if (count.ok() && count.first().toInt() > 0) {
        const Call selection = call(a, textInterface, QStringLiteral("GetSelection"), {0}, timeout);
        if (!selection.ok() || selection.arguments.size() < 2)
            return AxReply::failed(selection.ok() ? AxError::failure : selection.error);
        start = selection.arguments[0].toInt();
        end = selection.arguments[1].toInt();
    } else {
        const Call caret = property(a, textInterface, QStringLiteral("CaretOffset"), timeout);
        if (!caret.ok())
            return AxReply::failed(caret.error);
        start = end = caret.first().toInt();
    }
    // The two ends may come in either order, while a range needs a start and a length that is not
    // negative.
    if (start > end)
        std::swap(start, end);
    // A negative offset, such as -1 where there is no caret, is no position in the text.
    if (start < 0)
        return AxReply::failed(AxError::noValue);
    // A long field is not sent whole for its caret: only the text before the selection's end tells how many code
    // points there are two UTF-16 units.
    if (!countsUtf16(a.bus, timeout)) {
        const std::optional<QString> head = textHead(a, end, timeout, error);
        if (!head)
            return AxReply::failed(error);
        // In the text "😀ab" with b selected, the code points 2 to 3 become the units 3 to 4, so
        // the range has location 3 and length 1. The head reaches to the larger offset, so one
        // read serves both conversions.
        start = Atspi::codePointsToUtf16(*head, start);
        end = Atspi::codePointsToUtf16(*head, end);
    }
    return {AxError::success, AxRange{start, end - start}};
}

// Turns a range in UTF-16 units into the application's offsets, checks it against the end of the
// text and asks for its rectangle on the screen. A range that reaches past the text is an
// illegalArgument and is not cut to fit.
AxReply AtspiAccessibility::rangeBounds(const Address &a, const AxRange &range, Timeout timeout)
{
    qint32 error = AxError::success;
    if (!hasText(a, timeout, error))
        return AxReply::failed(error == AxError::success ? AxError::attributeUnsupported : error);
    qint64 start = range.location;
    qint64 end = range.location + range.length;
    // As for the selection, only the text before the range's end is read: end code points hold at least end units.
    if (countsUtf16(a.bus, timeout)) {
        // This toolkit counts in the same unit as the range, so the count alone settles whether
        // the range fits, and no text is fetched.
        const Call count = property(a, textInterface, QStringLiteral("CharacterCount"), timeout);
        if (!count.ok())
            return AxReply::failed(count.error);
        if (end > count.first().toLongLong())
            return AxReply::failed(AxError::illegalArgument);
    } else {
        const std::optional<QString> head = textHead(a, end, timeout, error);
        if (!head)
            return AxReply::failed(error);
        // The head can hold fewer than end units only when the text itself is shorter. For the
        // range 0 to 4 in "a😀b", four code points are asked for and the three that exist come back
        // as 4 units, so it is accepted; an end of 5 is refused.
        if (end > head->size())
            return AxReply::failed(AxError::illegalArgument);
        start = Atspi::utf16ToCodePoints(*head, start);
        end = Atspi::utf16ToCodePoints(*head, end);
    }
    // Text.GetBoundedRanges is never used: Qt 6.4 never answers it. GTK measures a range character by character
    // (a thousand characters take longer than a bounded read may wait), so a longer range is the union of its first
    // and its last character, which spans the same lines.
    const auto extents = [&](qint64 from, qint64 to) -> std::optional<QRectF> {
        const Call c = call(a, textInterface, QStringLiteral("GetRangeExtents"),
                            {int(clampToInt(from)), int(clampToInt(to)), screenCoordinates}, timeout);
        error = c.error;
        return c.ok() ? rectangle(c.arguments) : std::nullopt;
    };
    // A range of up to two characters is measured whole. The range 10 to 50 is measured as 10 to
    // 11 and 49 to 50, and the two rectangles are united. An empty range is passed on as it is,
    // and the application decides what it answers.
    std::optional<QRectF> r = extents(start, end <= start + 2 ? end : start + 1);
    if (r && end > start + 2) {
        const std::optional<QRectF> last = extents(end - 1, end);
        // Without its last character the rectangle would cover no more than the start of the
        // range, so the whole read fails instead.
        r = last ? std::optional<QRectF>(r->united(*last)) : std::nullopt;
    }
    if (!r)
        return AxReply::failed(error == AxError::success ? AxError::failure : error);
    return {AxError::success, *r};
}

// Turns an AX attribute name into the AT-SPI question that answers it. A name that matches none
// ends in attributeUnsupported. noValue is different: the attribute is known, but this element has
// nothing to give for it.
AxReply AtspiAccessibility::attribute(const AxElement &element, const QString &name, Timeout timeout)
{
    const Address *a = address(element);
    if (!a)
        return AxReply::failed(AxError::invalidElement);
    const auto stringProperty = [&](const QString &interface, const QString &prop) {
        const Call c = property(*a, interface, prop, timeout);
        return c.ok() ? AxReply{AxError::success, c.first().toString()} : AxReply::failed(c.error);
    };
    if (name == AxAttribute::role)
        return role(*a, timeout);
    if (name == AxAttribute::title)
        return stringProperty(accessibleInterface, QStringLiteral("Name"));
    if (name == AxAttribute::description)
        return stringProperty(accessibleInterface, QStringLiteral("Description"));
    if (name == AxAttribute::identifier)
        return stringProperty(accessibleInterface, QStringLiteral("AccessibleId"));
    // AT-SPI has no property for a placeholder. Toolkits put it among the object's free-form
    // attributes, a map of strings, where it may be missing.
    if (name == AxAttribute::placeholderValue) {
        const Call c = call(*a, accessibleInterface, QStringLiteral("GetAttributes"), {}, timeout);
        if (!c.ok())
            return AxReply::failed(c.error);
        const auto attributes = demarshal<QMap<QString, QString>>(c.first());
        if (!attributes || !attributes->contains(QStringLiteral("placeholder-text")))
            return AxReply::failed(AxError::noValue);
        return {AxError::success, attributes->value(QStringLiteral("placeholder-text"))};
    }
    if (name == AxAttribute::hidden) {
        qint32 error = AxError::success;
        const std::optional<quint64> bits = states(*a, timeout, &error);
        if (!bits)
            return AxReply::failed(error);
        return {AxError::success, !(*bits & (quint64(1) << State::showing))};
    }
    if (name == AxAttribute::parent) {
        qint32 error = AxError::success;
        const std::optional<Address> parent = parentOf(*a, timeout, &error);
        if (!parent)
            return AxReply::failed(error);
        // parentOf gives a bare address. element() makes it a handle of the current connection
        // with an interned id, which can be compared with others.
        return {AxError::success, this->element(parent->bus, parent->path)};
    }
    if (name == AxAttribute::children)
        return children(*a, timeout);
    if (name == AxAttribute::window)
        return windowOf(*a, timeout);
    if (name == AxAttribute::position || name == AxAttribute::size) {
        const Call c = call(*a, componentInterface, QStringLiteral("GetExtents"), {screenCoordinates}, timeout);
        if (!c.ok())
            return AxReply::failed(c.error);
        const std::optional<QRectF> r = rectangle(c.arguments);
        if (!r)
            return AxReply::failed(AxError::failure);
        if (name == AxAttribute::position)
            return {AxError::success, r->topLeft()};
        return {AxError::success, r->size()};
    }
    if (name == AxAttribute::value)
        return value(*a, timeout);
    // Counted from the text itself and not read from CharacterCount, because the result must be in
    // UTF-16 units even where the application counts code points.
    if (name == AxAttribute::numberOfCharacters) {
        qint32 error = AxError::success;
        const std::optional<QString> value = text(*a, timeout, error);
        if (!value)
            return AxReply::failed(error);
        return {AxError::success, qint64(value->size())};
    }
    if (name == AxAttribute::enabled || name == AxAttribute::selected || name == AxAttribute::expanded) {
        qint32 error = AxError::success;
        const std::optional<quint64> bits = states(*a, timeout, &error);
        if (!bits)
            return AxReply::failed(error);
        // Either state is enough, so a control counts as enabled when its toolkit reports just one
        // of the two.
        if (name == AxAttribute::enabled)
            return {AxError::success, has(*bits, State::enabled) || has(*bits, State::sensitive)};
        // Only elements that can be selected or expanded have the state at all.
        const auto [can, is] = name == AxAttribute::selected ? std::pair(State::selectable, State::selected)
                                                             : std::pair(State::expandable, State::expanded);
        // noValue instead of false keeps an element that can never be selected apart from one that
        // is merely not selected now.
        if (!has(*bits, can))
            return AxReply::failed(AxError::noValue);
        return {AxError::success, has(*bits, is)};
    }
    if (name == AxAttribute::focusedWindow)
        return frontWindow(*a, timeout);
    // The direct children of an application root are its windows; on other elements the attribute
    // has no meaning.
    if (name == AxAttribute::windows)
        return a->path == applicationPath ? children(*a, timeout) : AxReply::failed(AxError::attributeUnsupported);
    if (name == AxAttribute::menuBar)
        return menuBar(*a, timeout);
    if (name == AxAttribute::selectedTextRange)
        return selectedRange(*a, timeout);
    // Cut out of the whole text with the range from selectedRange, which is already in QString's
    // units. The two are separate reads; if the text became shorter in between, mid returns what
    // is left of the range.
    if (name == AxAttribute::selectedText) {
        const AxReply range = selectedRange(*a, timeout);
        if (!range.ok())
            return range;
        qint32 error = AxError::success;
        const std::optional<QString> value = text(*a, timeout, error);
        if (!value)
            return AxReply::failed(error);
        const AxRange r = std::get<AxRange>(range.value);
        return {AxError::success, value->mid(r.location, r.length)};
    }
    // Focus comes from focusedElement; visible children, visible character ranges and help texts have no AT-SPI
    // counterpart.
    return AxReply::failed(AxError::attributeUnsupported);
}

AxReply AtspiAccessibility::attributeValueCount(const AxElement &element, const QString &name, Timeout timeout)
{
    const Address *a = address(element);
    if (!a)
        return AxReply::failed(AxError::invalidElement);
    if (name != AxAttribute::children)
        return AxReply::failed(AxError::attributeUnsupported);
    // The count is a property of its own, so no child references are sent for it. A negative
    // answer is reported as 0.
    const Call c = property(*a, accessibleInterface, QStringLiteral("ChildCount"), timeout);
    if (!c.ok())
        return AxReply::failed(c.error);
    return {AxError::success, qint64(std::max(0, c.first().toInt()))};
}

// GetChildren has no paging, so the whole list is read and the page is cut out of it. An index
// past the end gives an empty page and no error: of 10 children, index 8 with maxCount 5 gives the
// last two, and index 12 gives none.
AxReply AtspiAccessibility::attributeValues(const AxElement &element, const QString &name, qint64 index,
                                            qint64 maxCount, Timeout timeout)
{
    const Address *a = address(element);
    if (!a)
        return AxReply::failed(AxError::invalidElement);
    if (name != AxAttribute::children)
        return AxReply::failed(AxError::attributeUnsupported);
    if (index < 0 || maxCount < 0)
        return AxReply::failed(AxError::illegalArgument);
    AxReply all = children(*a, timeout);
    if (!all.ok())
        return all;
    const QList<AxElement> list = std::get<QList<AxElement>>(all.value);
    return {AxError::success, list.mid(std::min<qint64>(index, list.size()), maxCount)};
}

AxReply AtspiAccessibility::parameterizedAttribute(const AxElement &element, const QString &name,
                                                   const AxValue &parameter, Timeout timeout)
{
    const Address *a = address(element);
    if (!a)
        return AxReply::failed(AxError::invalidElement);
    const AxRange *range = std::get_if<AxRange>(&parameter);
    const bool known = name == AxAttribute::stringForRange || name == AxAttribute::attributedStringForRange ||
                       name == AxAttribute::boundsForRange;
    // The name is judged before the parameter, so an unknown name is reported as unsupported even
    // when its range is bad as well.
    if (!known)
        return AxReply::failed(AxError::parameterizedAttributeUnsupported);
    if (!range || range->location < 0 || range->length < 0)
        return AxReply::failed(AxError::illegalArgument);
    if (name == AxAttribute::boundsForRange)
        return rangeBounds(*a, *range, timeout);
    qint32 error = AxError::success;
    const std::optional<QString> value = text(*a, timeout, error);
    if (!value)
        return AxReply::failed(error);
    // Both sides are in UTF-16 units. A range may end exactly at the end of the text: location 3
    // and length 2 fit a text of 5 units, whereas length 3 is refused.
    if (range->location + range->length > value->size())
        return AxReply::failed(AxError::illegalArgument);
    if (name == AxAttribute::stringForRange)
        return {AxError::success, value->mid(range->location, range->length)};
    // The attributed form carries the text alone; no formatting is asked of the application.
    return {AxError::success, AxAttributedString{value->mid(range->location, range->length)}};
}

// The sources are tried in a fixed order: the checked state of a toggle, the text, the numeric
// value, the name of a label. An element that offers both text and a value therefore gives a
// string, and one with a value alone gives a double. The type in the reply depends on the element,
// and callers must look at it.
AxReply AtspiAccessibility::value(const Address &a, Timeout timeout)
{
    qint32 error = AxError::success;
    const std::optional<quint32> role = atspiRole(a, timeout, error);
    if (!role)
        return AxReply::failed(error);
    if (Atspi::isToggleRole(*role)) {
        const std::optional<quint64> bits = states(a, timeout, &error);
        if (!bits)
            return AxReply::failed(error);
        return {AxError::success, qint64(has(*bits, State::checked) ? 1 : 0)};
    }
    const std::optional<QStringList> list = interfaces(a, timeout, error);
    if (!list)
        return AxReply::failed(error);
    if (list->contains(textInterface)) {
        const std::optional<QString> value = text(a, timeout, error);
        return value ? AxReply{AxError::success, *value} : AxReply::failed(error);
    }
    if (list->contains(valueInterface)) {
        const Call c = property(a, valueInterface, QStringLiteral("CurrentValue"), timeout);
        return c.ok() ? AxReply{AxError::success, c.first().toDouble()} : AxReply::failed(c.error);
    }
    // A Qt label has no text interface: its text is its name, which is what a static text's value is elsewhere.
    if (*role == Role::label || *role == Role::staticText) {
        const Call c = property(a, accessibleInterface, QStringLiteral("Name"), timeout);
        return c.ok() ? AxReply{AxError::success, c.first().toString()} : AxReply::failed(c.error);
    }
    return AxReply::failed(AxError::attributeUnsupported);
}

// Gives the window marked active, or the first one when none is. Windows are asked one at a time
// up to the first active one. One that fails is passed over, except after a timeout, which ends
// the read because the remaining windows belong to the same application.
AxReply AtspiAccessibility::frontWindow(const Address &application, Timeout timeout)
{
    if (application.path != applicationPath)
        return AxReply::failed(AxError::attributeUnsupported);
    const AxReply windows = children(application, timeout);
    if (!windows.ok())
        return windows;
    const auto &list = std::get<QList<AxElement>>(windows.value);
    for (const AxElement &w : list) {
        qint32 error = AxError::success;
        const std::optional<quint64> bits = states(*address(w), timeout, &error);
        if (error == AxError::cannotComplete)
            return AxReply::failed(error);
        if (bits && has(*bits, State::active))
            return {AxError::success, w};
    }
    // No window of the application is active: its first one.
    if (list.isEmpty())
        return AxReply::failed(AxError::noValue);
    return {AxError::success, list.first()};
}

AxReply AtspiAccessibility::menuBar(const Address &a, Timeout timeout)
{
    QList<AxElement> queue;
    if (a.path == applicationPath) {
        // Qt puts the menu bar under its window, not under the application.
        const AxReply front = frontWindow(a, timeout);
        if (!front.ok())
            return front;
        queue.append(std::get<AxElement>(front.value));
    } else {
        queue.append(element(a.bus, a.path));
    }
    // The list grows while it is walked: children are appended behind the ones still waiting, so
    // elements near the window are looked at before deeper ones.
    for (qsizetype i = 0; i < queue.size() && i < maxMenuBarSearchNodes; ++i) {
        const Address *at = address(queue[i]);
        qint32 error = AxError::success;
        const std::optional<quint32> role = atspiRole(*at, timeout, error);
        // A timeout gives up, since the remaining elements would be asked of the same application.
        // After any other failure the role is merely unknown and the search goes on.
        if (error == AxError::cannotComplete)
            return AxReply::failed(error);
        if (role == Role::menuBar)
            return {AxError::success, queue[i]};
        // Menus hang below the bar, never the other way round.
        if (role == Role::menu || role == Role::popupMenu)
            continue;
        const AxReply kids = children(*at, timeout);
        if (kids.ok())
            queue.append(std::get<QList<AxElement>>(kids.value));
        else if (kids.error == AxError::cannotComplete)
            return kids;
    }
    return AxReply::failed(AxError::noValue);
}

// Gives the name and description of the actions in the application's order. The position in this
// list is the index that DoAction takes, so nothing may be left out or sorted here. The key
// binding has to be read to get past it in the structure, and is dropped.
QList<std::pair<QString, QString>> AtspiAccessibility::actionList(const Address &a, Timeout timeout, qint32 &error)
{
    QList<std::pair<QString, QString>> out;
    const std::optional<QStringList> list = interfaces(a, timeout, error);
    if (!list)
        return out;
    if (!list->contains(actionInterface)) {
        error = AxError::attributeUnsupported;
        return out;
    }
    const Call c = call(a, actionInterface, QStringLiteral("GetActions"), {}, timeout);
    error = c.error;
    if (!c.ok() || !c.first().canConvert<QDBusArgument>())
        return out;
    const QDBusArgument arg = c.first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString name, description, keys;
        arg.beginStructure();
        arg >> name >> description >> keys;
        arg.endStructure();
        out.append({name, description});
    }
    arg.endArray();
    return out;
}

// The names are those of GetActions, which may be translated for the user. They are not what
// performAction takes: that expects the AxAction constants.
AxActionNames AtspiAccessibility::actionNames(const AxElement &element, Timeout timeout)
{
    const Address *a = address(element);
    if (!a)
        return {AxError::invalidElement, {}};
    qint32 error = AxError::success;
    const QList<std::pair<QString, QString>> actions = actionList(*a, timeout, error);
    if (error != AxError::success)
        return {error, {}};
    QStringList names;
    for (const auto &action : actions)
        names.append(action.first);
    return {AxError::success, names};
}

qint32 AtspiAccessibility::performAction(const AxElement &element, const QString &action, Timeout timeout)
{
    const Address *a = address(element);
    if (!a)
        return AxError::invalidElement;
    if (action == AxAction::scrollToVisible) {
        constexpr quint32 scrollAnywhere = 4;
        return call(*a, componentInterface, QStringLiteral("ScrollTo"), {scrollAnywhere}, timeout).error;
    }
    if (action != AxAction::press)
        return AxError::illegalArgument;
    qint32 error = AxError::success;
    // A press has no fixed index. The names are searched for one that means a press, and DoAction
    // is then given the position found.
    const QList<std::pair<QString, QString>> actions = actionList(*a, timeout, error);
    if (error != AxError::success)
        return error;
    QStringList names;
    for (const auto &entry : actions)
        names.append(entry.first);
    std::optional<qsizetype> index = Atspi::pressActionIndex(names);
    // The list gives each action's name as the user reads it (GTK: "Click" in English, "点击" in Chinese); the
    // toolkit's own name ("click") is asked one action at a time.
    for (qsizetype i = 0; !index && i < actions.size(); ++i) {
        const Call name = call(*a, actionInterface, QStringLiteral("GetName"), {int(i)}, timeout);
        if (name.error == AxError::cannotComplete)
            return name.error;
        if (name.ok() && Atspi::pressActionIndex({name.first().toString()}))
            index = i;
    }
    if (!index)
        return AxError::attributeUnsupported;
    const Call c = call(*a, actionInterface, QStringLiteral("DoAction"), {int(*index)}, timeout);
    if (!c.ok())
        return c.error;
    // The application may answer that it did not carry the action out. That is reported with the
    // same error as a timeout.
    return c.first().toBool() ? AxError::success : AxError::cannotComplete;
}

AxReply AtspiAccessibility::isAttributeSettable(const AxElement &element, const QString &name, Timeout timeout)
{
    const Address *a = address(element);
    if (!a)
        return AxReply::failed(AxError::invalidElement);
    if (name != AxAttribute::value)
        return AxReply::failed(AxError::attributeUnsupported);
    qint32 error = AxError::success;
    const std::optional<QStringList> list = interfaces(*a, timeout, error);
    if (!list)
        return AxReply::failed(error);
    // The interface alone does not decide, because a read-only field may offer it as well; the
    // editable state has to be set too. Failing that, a value interface still makes the value
    // settable, as for a slider.
    if (list->contains(editableTextInterface)) {
        const std::optional<quint64> bits = states(*a, timeout, &error);
        if (!bits)
            return AxReply::failed(error);
        if (has(*bits, State::editable))
            return {AxError::success, true};
    }
    return {AxError::success, list->contains(valueInterface)};
}

qint32 AtspiAccessibility::setAttribute(const AxElement &element, const QString &name, const AxValue &value,
                                        Timeout timeout)
{
    // Only automation writes: the focus and a field's value. Dictation never writes into another application.
    const Address *a = address(element);
    if (!a)
        return AxError::invalidElement;
    if (name == AxAttribute::focused) {
        // The focus can be given to an element but not taken from it, so true is the one value
        // accepted.
        if (value != AxValue(true))
            return AxError::illegalArgument;
        const Call c = call(*a, componentInterface, QStringLiteral("GrabFocus"), {}, timeout);
        if (!c.ok())
            return c.error;
        return c.first().toBool() ? AxError::success : AxError::cannotComplete;
    }
    if (name != AxAttribute::value)
        return AxError::attributeUnsupported;
    const QString *text = std::get_if<QString>(&value);
    if (!text)
        return AxError::illegalArgument;
    qint32 error = AxError::success;
    const std::optional<QStringList> list = interfaces(*a, timeout, error);
    if (!list)
        return error;
    // The same order as in isAttributeSettable: editable text first, then a numeric value. States
    // that could not be read count as not editable here.
    if (list->contains(editableTextInterface) && has(states(*a, timeout, &error).value_or(0), State::editable)) {
        const Call c = call(*a, editableTextInterface, QStringLiteral("SetTextContents"), {*text}, timeout);
        if (!c.ok())
            return c.error;
        return c.first().toBool() ? AxError::success : AxError::cannotComplete;
    }
    // A timeout of the state read above looked like a field that is not editable. Stopping here
    // keeps the value interface from being written on the strength of an answer that never came.
    if (error == AxError::cannotComplete)
        return error;
    if (list->contains(valueInterface)) {
        bool number = false;
        // The text is read as a number in the C locale, with blanks around it ignored: " 42.5 " is
        // written as 42.5, while "42,5" is refused and nothing is sent.
        const double v = text->trimmed().toDouble(&number);
        if (!number)
            return AxError::illegalArgument;
        // Properties.Set expects its value inside a variant. A bare double would not match the
        // signature of the method.
        return call(*a, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                    {valueInterface, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(v))}, timeout)
            .error;
    }
    return AxError::attributeUnsupported;
}

std::optional<AxElement> AtspiAccessibility::applicationElement(qint32 pid)
{
    return applicationElement(pid, Timeout(300));
}

// The children of the registry's root are the running applications; the first one whose bus
// connection belongs to the process is returned. answered tells the kinds of none apart: true when
// the registry gave its list and the process is not in it, false when there was no list to look
// at.
std::optional<AxElement> AtspiAccessibility::applicationElement(qint32 pid, Timeout timeout, bool *answered)
{
    if (answered)
        *answered = false;
    if (pid <= 0)
        return std::nullopt;
    const Call c =
        call({registryBus, applicationPath}, accessibleInterface, QStringLiteral("GetChildren"), {}, timeout);
    if (!c.ok())
        return std::nullopt;
    if (answered)
        *answered = true;
    for (const auto &[bus, path] : objectReferences(c.first())) {
        const AxElement app = element(bus, path);
        // pid() keeps what it learned per bus name, so a repeated look asks only about names it
        // does not know yet.
        if (this->pid(app) == pid)
            return app;
    }
    return std::nullopt;
}

// The batched form of atspiRole for the focus search. alive runs parallel to addresses, and an
// element whose states could not be read is not asked for its role. The result has the same
// length, with none where no role is known. The lock is let go while the applications answer.
QList<std::optional<quint32>> AtspiAccessibility::rolesOf(const QList<Address> &addresses,
                                                          const QList<std::optional<quint64>> &alive, Timeout timeout)
{
    QList<std::optional<quint32>> roles(addresses.size());
    QList<qsizetype> unknown;
    {
        std::lock_guard lock(m_mutex);
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            if (!alive[i])
                continue;
            if (const auto it = m_roles.constFind(elementKey(addresses[i])); it != m_roles.constEnd())
                roles[i] = *it;
            else
                unknown.append(i);
        }
    }
    if (unknown.isEmpty())
        return roles;
    QList<Address> ask;
    for (const qsizetype i : unknown)
        ask.append(addresses[i]);
    const QList<Call> answers = callEach(ask, accessibleInterface, QStringLiteral("GetRole"), {}, timeout);
    std::lock_guard lock(m_mutex);
    if (m_roles.size() >= maxInternedElements)
        m_roles.clear();
    // unknown holds positions in addresses, and answers runs parallel to it. When the roles of 0
    // and 2 out of four are known, unknown is {1, 3}, and answers[1] fills roles[3].
    for (qsizetype k = 0; k < unknown.size(); ++k) {
        if (!answers[k].ok())
            continue;
        roles[unknown[k]] = answers[k].first().toUInt();
        m_roles.insert(elementKey(addresses[unknown[k]]), *roles[unknown[k]]);
    }
    return roles;
}

// Walks the tree from the windows down in batches, so a batch costs a few rounds of concurrent
// calls instead of several calls per element. An editable focused element ends the walk as soon as
// nothing below a focused one is left to look at. Any other candidate counts only once the queues
// have run empty. timedOut says that time ran out before an answer; settling says that the focus
// may still be on its way into a field.
std::optional<AxElement> AtspiAccessibility::searchFocused(const AxElement &application,
                                                           std::chrono::steady_clock::time_point end, bool &timedOut,
                                                           bool &settling)
{
    timedOut = false;
    settling = false;
    // May be zero or negative once the end has passed. The tests below rely on that, while the
    // calls are given at least 1 ms.
    const auto left = [&] { return std::chrono::duration_cast<Timeout>(end - std::chrono::steady_clock::now()); };
    const auto bitsOf = [](const Call &c) { return c.ok() ? stateBits(c.first()) : std::nullopt; };
    const auto addressesOf = [](const QList<AxElement> &elements) {
        QList<Address> out;
        for (const AxElement &e : elements)
            out.append(*address(e));
        return out;
    };

    const AxReply windowsReply = children(*address(application), std::max(left(), Timeout(1)));
    if (!windowsReply.ok()) {
        // Running out of time can show as a timeout or as another error that came back after the
        // end; both count.
        timedOut = windowsReply.error == AxError::cannotComplete || left() <= Timeout(0);
        return std::nullopt;
    }
    const QList<AxElement> windows = std::get<QList<AxElement>>(windowsReply.value);
    if (left() <= Timeout(0)) {
        timedOut = true;
        return std::nullopt;
    }
    // Depth is counted from the windows, which have 0. It serves to prefer the deepest focused
    // element and to recognise a window.
    struct Node {
        AxElement element;
        int depth = 0;
    };
    QList<Node> active;
    QList<Node> inactive;
    const QList<Call> windowStates = callEach(addressesOf(windows), accessibleInterface, QStringLiteral("GetState"), {},
                                              std::max(left(), Timeout(1)));
    // A window whose states could not be read joins the inactive ones, which are searched only
    // when no window is active.
    for (qsizetype i = 0; i < windows.size(); ++i)
        (has(bitsOf(windowStates[i]).value_or(0), State::active) ? active : inactive).append({windows[i], 0});

    // Three queues, emptied in this order: what lies below a focused element (Qt marks every widget whose focus
    // proxy has the focus as focused, so the focus is followed down), what shows on screen, and what is visible
    // without showing (GTK 4 marks only its windows as showing). Menus are never entered: office suites report
    // hundreds of closed menu items as showing, and the keyboard focus of a window that is typed in is never there.
    std::deque<Node> belowFocus;
    std::deque<Node> onScreen(active.cbegin(), active.cend());
    std::deque<Node> offScreen;
    if (onScreen.empty())
        onScreen.assign(inactive.cbegin(), inactive.cend());
    struct Found {
        AxElement element;
        bool editable = false;
        int depth = 0;
        // A window (every child of the application is one) or a page: what holds the focus before its field has it.
        bool holder = false;
    };
    std::optional<Found> best;
    qsizetype visited = 0;
    // The limit is tested between batches, so visited may end above it by less than one batch of
    // 256.
    while (visited < maxFocusSearchNodes) {
        // A focused editable element with nothing focused below it is the one the user types into.
        if (best && best->editable && belowFocus.empty())
            return best->element;
        // Chosen afresh in each round. Once a focused element turns up in an on-screen batch, its
        // children land in belowFocus and go ahead of whatever else is waiting.
        std::deque<Node> *from = !belowFocus.empty() ? &belowFocus : !onScreen.empty() ? &onScreen : &offScreen;
        if (from->empty())
            break;
        if (left() <= Timeout(0))
            break;
        QList<Node> batch;
        while (!from->empty() && batch.size() < maxFocusSearchBatch) {
            batch.append(from->front());
            from->pop_front();
        }
        visited += batch.size();
        QList<AxElement> elements;
        for (const Node &n : batch)
            elements.append(n.element);
        const QList<Address> addresses = addressesOf(elements);
        const QList<Call> stateCalls =
            callEach(addresses, accessibleInterface, QStringLiteral("GetState"), {}, std::max(left(), Timeout(1)));
        QList<std::optional<quint64>> bits;
        for (const Call &c : stateCalls)
            bits.append(bitsOf(c));

        const QList<std::optional<quint32>> roles = rolesOf(addresses, bits, std::max(left(), Timeout(1)));

        QList<qsizetype> entered;
        QList<qsizetype> managing;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (!bits[i])
                continue;
            const quint64 b = *bits[i];
            if (has(b, State::focused)) {
                const Found found{batch[i].element, has(b, State::editable), batch[i].depth,
                                  batch[i].depth == 0 || roles[i] == Role::documentWeb};
                // Editable outranks depth, and depth decides between equals: an editable field at
                // depth 4 beats a focused panel at depth 9, and an editable field at depth 6 then
                // replaces it. On a full tie the first one found stays.
                if (!best || std::tie(found.editable, found.depth) > std::tie(best->editable, best->depth))
                    best = found;
            }
            // Such an element has already been considered as the focus above; it is its children
            // that are left out.
            if (!has(b, State::showing) && !has(b, State::visible))
                continue;
            if (roles[i] == Role::menuBar || roles[i] == Role::menu || roles[i] == Role::popupMenu)
                continue;
            (has(b, State::managesDescendants) ? managing : entered).append(i);
        }
        // An element that manages its descendants may stand for millions of them (a spreadsheet's cells): entered
        // only when it holds few (a word processor's document holds the paragraphs on screen).
        if (!managing.isEmpty()) {
            QList<Address> ask;
            for (const qsizetype i : managing)
                ask.append(addresses[i]);
            const QList<Call> counts =
                callEach(ask, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                         {accessibleInterface, QStringLiteral("ChildCount")}, std::max(left(), Timeout(1)));
            // A count that did not arrive keeps the element closed, since it may be one of the
            // huge ones.
            for (qsizetype k = 0; k < managing.size(); ++k)
                if (counts[k].ok() &&
                    counts[k].first().value<QDBusVariant>().variant().toInt() <= maxManagedChildrenEntered)
                    entered.append(managing[k]);
        }
        if (entered.isEmpty())
            continue;
        // The elements that manage their descendants were appended last. Sorting the positions
        // restores the order of the batch, and so the order in which children are queued.
        std::sort(entered.begin(), entered.end());
        QList<Address> parents;
        for (const qsizetype i : entered)
            parents.append(addresses[i]);
        const QList<Call> kids =
            callEach(parents, accessibleInterface, QStringLiteral("GetChildren"), {}, std::max(left(), Timeout(1)));
        for (qsizetype k = 0; k < entered.size(); ++k) {
            if (!kids[k].ok())
                continue;
            const qsizetype i = entered[k];
            const quint64 b = *bits[i];
            // Children are queued by the states of their parent, because their own are read only
            // when their batch comes up.
            std::deque<Node> &to = has(b, State::focused) ? belowFocus : has(b, State::showing) ? onScreen : offScreen;
            for (const auto &[bus, path] : objectReferences(kids[k].first()))
                to.push_back({element(bus, path), batch[i].depth + 1});
        }
    }
    // Out of time or nodes: only an editable element is surely the focus; a focused container may stand for it.
    if (best && (best->editable || (belowFocus.empty() && onScreen.empty() && offScreen.empty()))) {
        // An element that is not editable gets here only when the search has seen all it could
        // enter. When it is a window or a page, a field inside may still be about to receive the
        // focus.
        settling = !best->editable && best->holder;
        return best->element;
    }
    // Past the end the answer is unknown. In time and with no focused element at all, the focus
    // may not have arrived yet. A focused container met before the node limit was reached sets
    // neither flag.
    timedOut = left() <= Timeout(0);
    settling = !timedOut && !best;
    return std::nullopt;
}

std::optional<std::pair<AxElement, qint32>> AtspiAccessibility::focusedElement(Timeout timeout)
{
    return searchFocusedElement(timeout).focused;
}

// Goes from cheap to costly. The element of the last focus event is taken if it still qualifies;
// otherwise the front application is looked up, again and again while time is left, and its tree
// is searched. The event count is read before anything is examined, so a caller who hands it to
// waitForFocusEvent also hears of a change that came during the search.
AxFocusSearch AtspiAccessibility::searchFocusedElement(Timeout timeout)
{
    if (!isTrusted())
        return {};
    const std::optional<qint32> front = m_frontPid();
    if (!front || *front <= 0)
        return {};
    const auto end = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<Timeout>(end - std::chrono::steady_clock::now()), Timeout(1));
    };
    const quint64 eventsBefore = m_listener->eventCount();

    // The element the last focus event named, while it is a focused editable element. Qt also names the current
    // items of item views whose focus proxy has the focus (Kate's document and diagnostics lists name theirs at
    // every key typed in the editor), and each of them stays focused: any other element is checked by a search.
    if (const auto last = m_listener->last()) {
        const AxElement candidate = element(last->first, last->second);
        // The last event may come from an application that is no longer in front; its element is
        // then ignored.
        if (pid(candidate) == front) {
            const std::optional<quint64> bits = states(*address(candidate), left());
            if (bits && has(*bits, State::focused) && has(*bits, State::editable) && has(*bits, State::visible))
                return {std::make_pair(candidate, *front), false, false, eventsBefore};
        }
    }
    // The registry lists an application that started a moment ago only once it has registered: look again while
    // time is left. An application the registry never listed in that time has no tree to wait for (xterm); one whose
    // tree did not answer in time may still have a focus to tell.
    bool registryAnswered = false;
    while (std::chrono::steady_clock::now() < end) {
        if (const std::optional<AxElement> app = applicationElement(*front, left(), &registryAnswered)) {
            // Called before the search, even though the answer is needed only afterwards: the
            // first call starts the clock of the application, and the search can take a while.
            const bool recent = metRecently(address(*app)->bus);
            bool timedOut = false;
            bool settling = false;
            const std::optional<AxElement> found = searchFocused(*app, end, timedOut, settling);
            settling = settling && recent;
            if (!found)
                return {std::nullopt, timedOut, settling, eventsBefore};
            // The focus the application started with sends no event: the next read checks this element first.
            if (const Address *a = address(*found))
                m_listener->remember(a->bus, a->path);
            return {std::make_pair(*found, *front), false, settling, eventsBefore};
        }
        // Without a bus there is no use in looking again until the time is up. connection() has
        // just tried to open one.
        if (!connection())
            return {};
        // Pauses between two looks but not beyond the end: with 12 ms left it sleeps 12 ms and not
        // 30.
        std::this_thread::sleep_for(std::min(left(), Timeout(30)));
    }
    // The application never appeared in the registry's list. If the last look got a list, that is
    // a final answer; if not, it counts as a timeout.
    return {std::nullopt, !registryAnswered, false, eventsBefore};
}

// The time of the first meeting is stored once and not renewed. The first call inserts the present
// moment, so the age is zero and the answer is true. After the map was emptied, at its limit or
// with a lost connection, a known application counts as new again.
bool AtspiAccessibility::metRecently(const QString &bus)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    if (m_firstMet.size() >= maxInternedElements)
        m_firstMet.clear();
    const auto it = m_firstMet.constFind(bus);
    return now - (it != m_firstMet.constEnd() ? *it : *m_firstMet.insert(bus, now)) < settlingTime;
}

bool AtspiAccessibility::waitForFocusEvent(quint64 focusEventsBefore, Timeout timeout)
{
    return m_listener->waitForEvent(focusEventsBefore, timeout);
}

// QScreen gives its size in device-independent pixels, whereas accessibility extents are in device
// pixels. A screen of 1920 by 1080 at ratio 2 is 3840 by 2160 here.
QList<QRectF> AtspiAccessibility::screenRectangles()
{
    QList<QRectF> out;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        out.append(QRectF(g.x() * ratio, g.y() * ratio, g.width() * ratio, g.height() * ratio));
    }
    return out;
}

#include "moc_AtspiAccessibility.cpp"
