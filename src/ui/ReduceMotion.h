#pragma once

#include <functional>
#include <optional>

class Settings;

// Whether animations should stand still (the guide's tutorial, the voice HUD): the application's own switch
// ("app.reduceMotion") when it is stored, else the GNOME desktop's "enable-animations" turned off, else no. Qt reads
// no desktop setting for this itself.
namespace ReduceMotion {

static constexpr const char *kSettingKey = "app.reduceMotion";

// desktopAnimations answers the desktop's animation switch, none where there is none.
bool isOn(const Settings &settings, const std::function<std::optional<bool>()> &desktopAnimations);
// GNOME's switch, read once per process through gsettings on a worker (none without GNOME's schema or the tool, and
// none until gsettings has answered: the caller never waits for it).
std::optional<bool> gnomeAnimations();
// Starts that read ahead of the first question, so that the first HUD already has the answer.
void askGnomeAnimations();

} // namespace ReduceMotion
