#include "support/AppInfo.h"

#include <QCoreApplication>

QString appVersionString()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

QString appCopyrightString()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app ? app->property(kAppCopyrightProperty).toString() : QString();
}
