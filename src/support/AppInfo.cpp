#include "support/AppInfo.h"

#include <QCoreApplication>

QString appVersionString()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

QString appCopyrightString()
{
    return {};
}
