#pragma once

#include <QString>

// Makes this program the handler of "quillon:" addresses for the user: a desktop entry in
// "$XDG_DATA_HOME/applications" (MimeType x-scheme-handler/quillon, the address passed as one argument through %u,
// never through a shell) and the default in "$XDG_CONFIG_HOME/mimeapps.list", keeping every other line there.
namespace UrlSchemeRegistration {

inline const QString kDesktopFileName = QStringLiteral("quillon.desktop");
inline const QString kMimeType = QStringLiteral("x-scheme-handler/quillon");

// The program as the first word of an Exec value: quoted and escaped as desktop entries require, so that spaces and
// shell characters in its path stay part of the one path.
QString quotedExecutable(const QString &executable);
// The Exec value for the program: the quoted program followed by " %u".
QString execLine(const QString &executable);
// mimeapps.list text with our scheme's default set in [Default Applications], everything else kept.
QString withDefaultHandler(const QString &mimeapps);

bool install(const QString &executable, QString *error);

} // namespace UrlSchemeRegistration
