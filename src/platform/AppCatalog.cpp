/*
 * Derives an installed application's identifier from its desktop-file id alone.
 */
#include "platform/AppCatalog.h"

#include "platform/ApplicationAliases.h"

QString AppCatalog::identifierOf(const InstalledApplication &app)
{
    return ApplicationAliases::identify(0, QString(), QString(), app.id).bundleID;
}
