#include "app/QtPlatformChoice.h"

#include <QtGlobal>

std::optional<QByteArray> QtPlatformChoice::platformFor(const QByteArray &qpaPlatform, const QByteArray &display)
{
    if (!qpaPlatform.trimmed().isEmpty() || display.trimmed().isEmpty())
        return std::nullopt;
    return QByteArrayLiteral("xcb");
}

void QtPlatformChoice::apply()
{
    if (const std::optional<QByteArray> platform =
            platformFor(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY")))
        qputenv("QT_QPA_PLATFORM", *platform);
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
