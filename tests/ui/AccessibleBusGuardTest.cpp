#include "ui/AccessibleBusGuard.h"

#include "ui/AccessibleFactory.h"

#include <QAccessible>
#include <QDBusMessage>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <climits>

// The messages Qt's adaptor cannot take are turned away before it: one short of its method's arguments, a text range
// far longer than the text, an insertion padded past what a field holds; the rest go on, including a range or an
// insertion at offsets outside the text, which the interfaces answer themselves.
TEST(AccessibleBusGuardTest, TurnsAwayWhatQtsAdaptorCannotTake)
{
    AccessibleFactory::install();
    QLineEdit field(QStringLiteral("今天下午三点开会"));
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") +
                         QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&field)));
    struct Case {
        const char *interface;
        const char *member;
        QVariantList arguments;
        bool refused;
    };
    const QList<Case> cases = {
        {"org.a11y.atspi.Accessible", "GetChildAtIndex", {}, true},
        {"org.a11y.atspi.Accessible", "GetChildAtIndex", {0}, false},
        {"org.a11y.atspi.Accessible", "GetRole", {}, false},
        {"org.a11y.atspi.Table", "GetRowExtentAt", {3}, true},
        {"org.a11y.atspi.Table", "GetRowExtentAt", {INT_MAX, 0}, false},
        {"org.a11y.atspi.Component", "GetExtents", {}, true},
        {"org.a11y.atspi.EditableText", "InsertText", {0, QStringLiteral("x")}, true},
        {"org.a11y.atspi.EditableText", "InsertText", {0, QStringLiteral("x"), INT_MAX}, true},
        {"org.a11y.atspi.EditableText", "InsertText", {INT_MAX, QStringLiteral("x"), 1}, false},
        {"org.freedesktop.DBus.Properties", "Get", {QStringLiteral("org.a11y.atspi.Accessible")}, true},
        {"org.freedesktop.DBus.Properties",
         "Get",
         {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")},
         false},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, 8, 0u}, false},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, -1, 0u}, false},
        {"org.a11y.atspi.Text", "GetRangeExtents", {INT_MAX - 1, INT_MAX, 0u}, false},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, INT_MAX, 0u}, true},
        {"org.a11y.atspi.Text", "GetRangeExtents", {INT_MIN, 0, 0u}, true},
        {"org.a11y.atspi.Text", "GetRangeExtents", {0, 50000000, 0u}, true},
    };
    for (const Case &c : cases) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral(":1.1"), path, QLatin1String(c.interface),
                                                              QLatin1String(c.member));
        message.setArguments(c.arguments);
        EXPECT_EQ(AccessibleBusGuard::refusal(message).has_value(), c.refused)
            << c.member << " with " << c.arguments.size() << " arguments";
    }
}
