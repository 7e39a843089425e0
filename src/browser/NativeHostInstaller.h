#pragma once

#include <QString>
#include <QStringList>

// The native-messaging host manifests through which Chrome and Chromium find our host. Stateless.
namespace NativeHostInstaller {

// The host executable: "QuillonBrowserHost" beside the running application.
QString hostExecutableURL();
// Google Chrome's manifest: "google-chrome/NativeMessagingHosts/<host name>.json" in the user's config folder.
QString manifestURL();
// Every manifest we write: Google Chrome's, then Chromium's.
QStringList manifestURLs();

// Writes every manifest (again, also when current), each 0600, naming the host at hostPath; all are attempted, the
// first failure is thrown as NativeHostInstallError. With no executable host nothing is written.
void install(const QString &hostPath = hostExecutableURL());
// Whether every manifest names our host, the host at hostPath and the two origins in order, and that host is
// executable. Never throws: anything unreadable is simply not current.
bool isCurrent(const QString &hostPath = hostExecutableURL());

} // namespace NativeHostInstaller
