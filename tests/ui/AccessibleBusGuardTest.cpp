/*
 * Checks two halves of AccessibleBusGuard against a small introspection text, without a running
 * bus. The first test turns that text into declarations, builds method-call messages addressed to
 * the accessible id of a real QLineEdit, and asks the guard for a verdict on each: hand it to Qt,
 * answer it itself, or refuse it with a named error. The second test looks into the same
 * declarations and parses the document they carry once more. Both start from declarationsFor, so
 * an edit to kQtIntrospection changes what the case table and the expected lists must say.
 */
#include "ui/AccessibleBusGuard.h"

#include "ui/AccessibleFactory.h"

#include <QAccessible>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <climits>

namespace {

using Who = AccessibleBusGuard::Verdict::Who;

// Interfaces as Qt's adaptor writes them in its introspection of an object, a few members each.
const QString kQtIntrospection = QStringLiteral(R"xml(  <interface name="org.a11y.atspi.Accessible">
    <property access="read" type="s" name="Name"/>
    <property access="read" type="i" name="ChildCount"/>
    <method name="GetChildAtIndex">
      <arg direction="in" type="i" name="index"/>
      <arg direction="out" type="(so)"/>
    </method>
    <method name="GetRole">
      <arg direction="out" type="u"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.Table">
    <method name="GetRowExtentAt">
      <arg direction="in" type="i" name="row"/>
      <arg direction="in" type="i" name="column"/>
      <arg direction="out" type="i"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <method name="GetRangeExtents">
      <arg direction="in" type="i" name="startOffset"/>
      <arg direction="in" type="i" name="endOffset"/>
      <arg direction="out" type="i" name="x"/>
      <arg direction="out" type="i" name="y"/>
      <arg direction="in" type="u" name="coordType"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.EditableText">
    <method name="InsertText">
      <arg direction="in" type="i" name="position"/>
      <arg direction="in" type="s" name="text"/>
      <arg direction="in" type="i" name="length"/>
      <arg direction="out" type="b"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.Value">
    <property access="read" type="d" name="MinimumValue"/>
    <property access="readwrite" type="d" name="CurrentValue"/>
    <method name="SetCurrentValue">
      <arg direction="in" type="d" name="value"/>
    </method>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <property access="readwrite" type="i" name="Id"/>
  </interface>
)xml");

// The signature of the arguments as the bus carries them.
QString signatureOf(const QVariantList &arguments)
{
    // The parts are joined in argument order with nothing between them: {0, "x", INT_MAX} gives
    // "isi", {0, 8, 0u} gives "iiu", and an empty list gives an empty signature. The C++ type of
    // each literal in the case table therefore matters, since 0 is "i", 0u is "u" and 1.5 is "d".
    QString signature;
    for (const QVariant &argument : arguments)
        signature += QLatin1String(QDBusMetaType::typeToSignature(argument.metaType()));
    return signature;
}

// Wraps a value in the bus's own variant type, so that signatureOf writes "v" for it whatever is
// inside. The third argument of a property Set has to be one: variant(1.5) makes the call "ssv",
// while a bare 1.5 makes it "ssd", which the table expects to be refused.
QVariant variant(const QVariant &value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

} // namespace

// A call reaches Qt's adaptor only as one the adaptor declares, with exactly its arguments' types, and only where the
// adaptor answers it soundly; the guard answers Introspect, GetInterfaces, GetAll and property writes itself, refuses
// a text range far longer than the text and an insertion padded past what a field holds, and every other call with
// an error. A range or an insertion at offsets outside the text goes on: the interfaces answer those themselves.
TEST(AccessibleBusGuardTest, LetsThroughOnlyWhatQtsAdaptorDeclaresAndTakes)
{
    // Comes before the first query for the field, because Qt keeps the interface it first makes
    // for an object and would not ask a factory installed later.
    AccessibleFactory::install();
    // The text is eight characters long, so the range 0 to 8 in the cases below is exactly the
    // whole text. Changing the text means looking at those ranges again.
    QLineEdit field(QStringLiteral("今天下午三点开会"));
    // The last part of the path is the field's accessible id, the only thing in the messages that
    // ties them to this field. The field has to live as long as the loop that uses the path.
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") +
                         QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&field)));
    const std::optional<AccessibleBusGuard::Declarations> declared =
        AccessibleBusGuard::declarationsFor(kQtIntrospection);
    ASSERT_TRUE(declared);

    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const QString value = QStringLiteral("org.a11y.atspi.Value");
    // One call and the verdict expected for it. The error is the short name, to which the loop
    // adds the common prefix; left empty, it says that the verdict must carry no error name.
    struct Case {
        const char *interface;
        const char *member;
        QVariantList arguments;
        Who who;
        const char *error = "";
    };
    // Neighbouring rows differ in one thing. A range from INT_MAX - 1 to INT_MAX is one character
    // long and goes on to Qt, while INT_MIN to 0 spans 2^31, more than an int holds, and must
    // still be refused. InsertText is refused for a length of INT_MAX but not for a position of
    // INT_MAX. A Set of CurrentValue to a string has the same signature "ssv" as one to a number,
    // so only the type inside the variant tells them apart. Without an interface name, Introspect
    // is answered but GetRole is not.
    const QList<Case> cases = {
        {"org.a11y.atspi.Accessible", "GetChildAtIndex", {}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Accessible", "GetChildAtIndex", {0}, Who::qt},
        {"org.a11y.atspi.Accessible", "GetChildAtIndex", {0u}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Accessible", "GetChildAtIndex", {0, 0}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Accessible", "GetRole", {}, Who::qt},
        {"org.a11y.atspi.Accessible", "GetRole", {1}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Accessible", "GetInterfaces", {}, Who::guard},
        {"org.a11y.atspi.Accessible", "Frob", {}, Who::error, "UnknownMethod"},
        {"org.a11y.atspi.Component", "GetExtents", {0u}, Who::error, "UnknownInterface"},
        {"", "GetRole", {}, Who::error, "UnknownMethod"},
        {"org.a11y.atspi.Table", "GetRowExtentAt", {3}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Table", "GetRowExtentAt", {INT_MAX, 0}, Who::qt},
        {"org.a11y.atspi.EditableText", "InsertText", {0, QStringLiteral("x")}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.EditableText", "InsertText", {0, QStringLiteral("x"), INT_MAX}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.EditableText", "InsertText", {INT_MAX, QStringLiteral("x"), 1}, Who::qt},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, 8, 0u}, Who::qt},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, -1, 0u}, Who::qt},
        {"org.a11y.atspi.Text", "GetRangeExtents", {INT_MAX - 1, INT_MAX, 0u}, Who::qt},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, INT_MAX, 0u}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Text", "GetRangeExtents", {INT_MIN, 0, 0u}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, 50000000, 0u}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, 8}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Value", "SetCurrentValue", {}, Who::error, "InvalidArgs"},
        {"org.a11y.atspi.Value", "SetCurrentValue", {1.5}, Who::guard},
        {"org.a11y.atspi.Value", "SetCurrentValue", {1}, Who::error, "InvalidArgs"},
        {"org.freedesktop.DBus.Properties", "Get", {accessible}, Who::error, "InvalidArgs"},
        {"org.freedesktop.DBus.Properties", "Get", {accessible, QStringLiteral("Name")}, Who::qt},
        {"org.freedesktop.DBus.Properties",
         "Get",
         {accessible, QStringLiteral("ChildAtIndex")},
         Who::error,
         "UnknownProperty"},
        {"org.freedesktop.DBus.Properties",
         "Get",
         {QStringLiteral("org.a11y.atspi.Frob"), QStringLiteral("Name")},
         Who::error,
         "UnknownInterface"},
        {"org.freedesktop.DBus.Properties", "Get", {accessible, QStringLiteral("Name"), 1}, Who::error, "InvalidArgs"},
        {"org.freedesktop.DBus.Properties", "GetAll", {accessible}, Who::guard},
        {"org.freedesktop.DBus.Properties", "GetAll", {QStringLiteral("org.freedesktop.DBus.Properties")}, Who::guard},
        {"org.freedesktop.DBus.Properties", "GetAll", {}, Who::error, "InvalidArgs"},
        {"org.freedesktop.DBus.Properties", "GetAll", {accessible, QStringLiteral("Name")}, Who::error, "InvalidArgs"},
        {"org.freedesktop.DBus.Properties",
         "GetAll",
         {QString(1 << 20, QLatin1Char('x'))},
         Who::error,
         "UnknownInterface"},
        {"org.freedesktop.DBus.Properties",
         "Set",
         {accessible, QStringLiteral("Name"), variant(QStringLiteral("x"))},
         Who::error,
         "PropertyReadOnly"},
        {"org.freedesktop.DBus.Properties", "Set", {value, QStringLiteral("CurrentValue"), variant(1.5)}, Who::guard},
        {"org.freedesktop.DBus.Properties",
         "Set",
         {value, QStringLiteral("CurrentValue"), variant(QStringLiteral("1"))},
         Who::error,
         "InvalidArgs"},
        {"org.freedesktop.DBus.Properties",
         "Set",
         {value, QStringLiteral("CurrentValue"), 1.5},
         Who::error,
         "InvalidArgs"},
        {"org.freedesktop.DBus.Properties",
         "Set",
         {QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("Id"), variant(3)},
         Who::guard},
        {"org.freedesktop.DBus.Properties", "Frob", {}, Who::error, "UnknownMethod"},
        {"org.freedesktop.DBus.Introspectable", "Introspect", {}, Who::guard},
        {"", "Introspect", {}, Who::guard},
        {"org.freedesktop.DBus.Introspectable", "Introspect", {QStringLiteral("x")}, Who::error, "InvalidArgs"},
    };
    for (const Case &c : cases) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral(":1.1"), path, QLatin1String(c.interface),
                                                              QLatin1String(c.member));
        message.setArguments(c.arguments);
        // The signature is passed beside the message because a message built here, unlike one
        // received from a bus, has not been given one from its arguments.
        const AccessibleBusGuard::Verdict verdict =
            AccessibleBusGuard::verdict(message, signatureOf(c.arguments), *declared);
        EXPECT_EQ(verdict.who, c.who) << c.interface << "." << c.member << " with " << c.arguments.size()
                                      << " arguments";
        // An InvalidArgs row expects "org.freedesktop.DBus.Error.InvalidArgs". Rows for Qt or the
        // guard compare with a null QString, which equals an empty one, so a leftover error name
        // on a call that is let through fails here too.
        EXPECT_EQ(verdict.errorName,
                  *c.error ? QStringLiteral("org.freedesktop.DBus.Error.") + QLatin1String(c.error) : QString())
            << c.interface << "." << c.member << ": " << verdict.errorText.toStdString();
        // Bounds the text of each verdict. The row that matters is GetAll with an interface name
        // of 1 << 20 (1048576) characters: an error text that quoted the name in full would go far
        // past 300.
        EXPECT_LT(verdict.errorText.size(), 300) << c.member;
    }
}

// The object's introspection, as the guard answers it, is Qt's with the interface list and the standard interfaces:
// what a client reads there is what the guard lets through.
TEST(AccessibleBusGuardTest, DeclaresWhatQtDeclaresWithTheInterfaceListAndTheStandardInterfaces)
{
    const std::optional<AccessibleBusGuard::Declarations> declared =
        AccessibleBusGuard::declarationsFor(kQtIntrospection);
    ASSERT_TRUE(declared);
    // Six names come from kQtIntrospection and the three under org.freedesktop.DBus are added. The
    // lists are compared in order, so the expected names stand sorted, and a new interface has to
    // go in at its sorted place.
    EXPECT_EQ(declared->interfaces.keys(),
              (QStringList{"org.a11y.atspi.Accessible", "org.a11y.atspi.Application", "org.a11y.atspi.EditableText",
                           "org.a11y.atspi.Table", "org.a11y.atspi.Text", "org.a11y.atspi.Value",
                           "org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer",
                           "org.freedesktop.DBus.Properties"}));
    const auto &accessible = declared->interfaces[QStringLiteral("org.a11y.atspi.Accessible")];
    // GetInterfaces is not in the introspection text above; declarationsFor adds it beside the two
    // methods that are.
    EXPECT_EQ(accessible.methods.keys(), (QStringList{"GetChildAtIndex", "GetInterfaces", "GetRole"}));
    // Only the arguments with direction "in" count. The two outgoing ones, x and y, stand between
    // endOffset and coordType in the text and must be skipped, or the signature would read "iiiiu"
    // and a correct call would no longer match it.
    EXPECT_EQ(declared->interfaces[QStringLiteral("org.a11y.atspi.Text")].methods.value("GetRangeExtents"), "iiu");
    EXPECT_TRUE(declared->interfaces[QStringLiteral("org.a11y.atspi.Value")].properties["CurrentValue"].writable);
    EXPECT_FALSE(declared->interfaces[QStringLiteral("org.a11y.atspi.Value")].properties["MinimumValue"].writable);

    // What the guard answers Introspect with reads back as the same declarations.
    const std::optional<AccessibleBusGuard::Declarations> again =
        AccessibleBusGuard::Declarations::fromIntrospection(declared->document);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->interfaces.keys(), declared->interfaces.keys());
    // Markup that breaks off inside a tag yields no declarations at all, not those read up to that
    // point.
    EXPECT_FALSE(AccessibleBusGuard::Declarations::fromIntrospection(QStringLiteral("<node><interface")));
}
