#pragma once

#include <QString>

// The version shown by the menu and the about tab: the application's version, "?" when none was set.
QString appVersionString();
// The copyright line; empty while the build carries none.
QString appCopyrightString();
