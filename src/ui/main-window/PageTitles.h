#pragma once

#include "dictation/MainPage.h"

#include <QString>

// What the window and the sidebar show for each page and settings tab; symbols go through the icon registry.
QString title(MainPage page);
QString symbolName(MainPage page);
QString title(SettingsTab tab);
QString symbolName(SettingsTab tab);
