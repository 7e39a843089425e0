#pragma once

#include <QString>

// Makes this program the handler of "quillon:" addresses for the user: a desktop entry in
// "$XDG_DATA_HOME/applications" (MimeType x-scheme-handler/quillon, the address passed as one argument through %u,
// never through a shell) and the default in "$XDG_CONFIG_HOME/mimeapps.list", keeping every other line there.
// The entry is also the one every window names as its application's (QGuiApplication::desktopFileName): task bars
// show a window under its entry's name and icon, and some (UKUI's) show no button at all for a window whose entry is
// hidden. So it is shown (the menus list it too), with Quillon's icon, written beside it, and the window class
// (WM_CLASS) that ties a window to it where a task bar looks for the entry by class.
namespace UrlSchemeRegistration {

inline const QString kDesktopFileName = QStringLiteral("quillon.desktop");
inline const QString kMimeType = QStringLiteral("x-scheme-handler/quillon");
// The class of every window of the application (WM_CLASS, from the application's name).
inline const QString kWindowClass = QStringLiteral("Quillon");

// The program as the first word of an Exec value: as it is where its path has none of the reserved characters, else
// quoted and escaped as desktop entries require, so that spaces and shell characters stay part of the one path.
QString execProgram(const QString &executable);
// The Exec value for the program: the program's word followed by " %u".
QString execLine(const QString &executable);
// mimeapps.list text with our scheme's default set in [Default Applications], everything else kept.
QString withDefaultHandler(const QString &mimeapps);

// The icon's file, "$XDG_DATA_HOME/icons/hicolor/128x128/apps/quillon.png", which the entry names by its path.
QString iconPath();

// Writes the entry, the icon (PNG bytes) and the default handler; each file only when it is not already as wanted.
bool install(const QString &executable, const QByteArray &iconPng, QString *error);

} // namespace UrlSchemeRegistration
