#pragma once

#include <QString>

// The version shown by the menu and the about tab: the application's version, "?" when none was set.
QString appVersionString();
// The application object's property that holds its copyright notice, set at start from the build.
inline constexpr const char *kAppCopyrightProperty = "copyright";
// The copyright line from the application's metadata; empty while the application carries none.
QString appCopyrightString();
