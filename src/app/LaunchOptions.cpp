/*
 * Sorts start arguments into the login flag and addresses, builds the login command, and routes an
 * opened address by plain text operations on its scheme and host.
 */
#include "app/LaunchOptions.h"

#include "app/UrlSchemeRegistration.h"

#include <QRegularExpression>

LaunchOptions LaunchOptions::parse(const QStringList &arguments)
{
    LaunchOptions options;
    for (const QString &argument : arguments) {
        if (argument == kLoginItemArgument)
            options.loginItem = true;
        else if (!argument.startsWith(QLatin1Char('-')) && !argument.isEmpty())
            options.urls.append(argument);
    }
    return options;
}

QString LaunchOptions::loginItemCommand(const QString &executable)
{
    return UrlSchemeRegistration::execProgram(executable) + QLatin1Char(' ') + kLoginItemArgument;
}

UrlRoute routeURL(const QString &raw)
{
    static const QString prefix = QStringLiteral("quillon:");
    if (!raw.startsWith(prefix))
        return UrlRoute::ignore;
    QString host;
    const QString rest = raw.mid(prefix.size());
    if (rest.startsWith(QLatin1String("//"))) {
        const QString authority = rest.mid(2).section(QRegularExpression(QStringLiteral("[/?#]")), 0, 0);
        host = authority.section(QLatin1Char('@'), -1).section(QLatin1Char(':'), 0, 0);
    }
    return host == QLatin1String("agent") ? UrlRoute::agent : UrlRoute::account;
}
