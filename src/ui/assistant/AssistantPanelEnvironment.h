#pragma once

#include <functional>
#include <stdexcept>
#include <string>

class Clock;
class KeyboardMapping;
class Settings;

// What the assistant panel's views need beyond the model and the task manager: virtual time for their timed steps,
// the settings the face menu and the key hints read, the keyboard layout that names the chord's keys, the hotkey
// monitor's Return-key idleness and the desktop's reduce-motion switch. Both functions are required: each view that
// keeps an environment checks it when it is built.
struct AssistantPanelEnvironment {
    Clock &clock;
    Settings &settings;
    const KeyboardMapping &keys;
    std::function<bool()> returnKeyIdle;
    std::function<bool()> reduceMotion;

    bool isReturnKeyIdle() const { return returnKeyIdle(); }
    bool isReduceMotion() const { return reduceMotion(); }

    // Throws std::invalid_argument naming the view when a function is missing.
    void require(const char *view) const
    {
        if (!returnKeyIdle || !reduceMotion)
            throw std::invalid_argument(std::string(view) + " needs returnKeyIdle and reduceMotion");
    }
};
