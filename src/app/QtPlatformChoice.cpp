#include "app/QtPlatformChoice.h"

#include <QtGlobal>

std::optional<QByteArray> QtPlatformChoice::platformFor(const QByteArray &qpaPlatform, const QByteArray &display)
{
    if (!qpaPlatform.trimmed().isEmpty() || display.trimmed().isEmpty())
        return std::nullopt;
    return QByteArrayLiteral("xcb");
}

QtPlatformChoice QtPlatformChoice::apply()
{
    QtPlatformChoice choice;
    choice.set = platformFor(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"));
    if (choice.set)
        qputenv("QT_QPA_PLATFORM", *choice.set);
    return choice;
}

void QtPlatformChoice::restore() const
{
    // Only what apply() set, and only while it is still what it set: the variable was unset (or blank) before.
    if (set && qgetenv("QT_QPA_PLATFORM") == *set)
        qunsetenv("QT_QPA_PLATFORM");
}

namespace {

const char *const kNoAtBridge = "NO_AT_BRIDGE";

} // namespace

QtPlatformChoice::GtkBridgeHold::GtkBridgeHold()
{
    if (qEnvironmentVariableIsSet(kNoAtBridge))
        m_before = qgetenv(kNoAtBridge);
    qputenv(kNoAtBridge, QByteArrayLiteral("1"));
}

QtPlatformChoice::GtkBridgeHold::~GtkBridgeHold()
{
    if (m_before)
        qputenv(kNoAtBridge, *m_before);
    else
        qunsetenv(kNoAtBridge);
}
