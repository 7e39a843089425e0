#pragma once

#include <functional>

class Clock;
class KeyboardMapping;
class Settings;

// What the assistant panel's views need beyond the model and the task manager: virtual time for their timed steps,
// the settings the face menu and the key hints read, the keyboard layout that names the chord's keys, the hotkey
// monitor's Return-key idleness and the desktop's reduce-motion switch. Empty functions count as false.
struct AssistantPanelEnvironment {
    Clock &clock;
    Settings &settings;
    const KeyboardMapping &keys;
    std::function<bool()> returnKeyIdle;
    std::function<bool()> reduceMotion;

    bool isReturnKeyIdle() const { return returnKeyIdle && returnKeyIdle(); }
    bool isReduceMotion() const { return reduceMotion && reduceMotion(); }
};
