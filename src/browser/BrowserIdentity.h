#pragma once

#include <QString>
#include <QStringList>

// What the application shares with its native-messaging host and the companion extension. The values are defined
// once in the build, for the host as well.
namespace BrowserIdentity {

// The native-messaging host name the extension connects to.
QString hostName();
// The two extension origins Chrome may start the host for, in this order: the key-derived id, then the store id.
QStringList allowedOrigins();
// The extension's public key (base64 of its DER form), the "key" of the extension's manifest.
QString extensionPublicKey();
// The extension's page in the Chrome Web Store (the listing of the second origin).
QString extensionStoreURL();
// The socket the host connects to: "browser/v1.sock" in the data directory.
QString socketPath();

} // namespace BrowserIdentity
