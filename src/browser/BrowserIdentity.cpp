/*
 * Returns the build's browser constants as Qt strings and places the socket in the application's
 * data directory.
 */
#include "browser/BrowserIdentity.h"

#include "stores/StoreIO.h"

namespace BrowserIdentity {

QString hostName()
{
    return QStringLiteral(QUILLON_BROWSER_HOST_NAME);
}

QStringList allowedOrigins()
{
    return {QStringLiteral("chrome-extension://" QUILLON_EXTENSION_ID_KEYED "/"),
            QStringLiteral("chrome-extension://" QUILLON_EXTENSION_ID_STORE "/")};
}

QString extensionPublicKey()
{
    return QStringLiteral(QUILLON_EXTENSION_PUBLIC_KEY);
}

QString extensionStoreURL()
{
    return QStringLiteral(QUILLON_EXTENSION_STORE_URL);
}

// The host works out this path by itself from the environment; a change here needs the same change
// there.
QString socketPath()
{
    return appSupportDirectory() + QStringLiteral("/" QUILLON_BROWSER_SOCKET_NAME);
}

} // namespace BrowserIdentity
