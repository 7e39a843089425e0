#pragma once

#include <QList>
#include <QString>

#include <optional>

// The pages of the main window, in the sidebar's order. The raw value is the case name.
enum class MainPage { home, history, speaker, dictionary, settings };

const QList<MainPage> &allMainPages();
QString toString(MainPage page);
// Exact, case-sensitive match; anything else is no page.
std::optional<MainPage> mainPageFromString(const QString &text);

// The tabs of the settings page, in order. Never stored, so no text form.
enum class SettingsTab { dictation, shortcuts, agent, advanced, about };

const QList<SettingsTab> &allSettingsTabs();
