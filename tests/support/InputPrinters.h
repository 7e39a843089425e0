/*
 * Turns chords, grabs, actions, bindings and state machine effects into short text, through
 * PrintTo overloads that gtest finds by argument type. The printers for bindings and effects call
 * the smaller ones on the same stream, so a fired undo action reads "fire(undo)". They are inline
 * so that several test sources can include the header.
 */
#pragma once

#include "input/HotkeyStateMachine.h"

#include <ostream>

// Readable gtest failure messages for the keyboard types.
inline void PrintTo(const KeyChord &chord, std::ostream *os)
{
    *os << KeyChord::storageString(chord).toStdString();
}

// The modifiers go through a chord without a key, so they read as in a stored chord; the key
// follows as its plain number.
inline void PrintTo(const KeyGrab &grab, std::ostream *os)
{
    *os << (grab.promptKey ? "prompt " : "") << KeyChord::storageString(KeyChord{grab.mods, std::nullopt}).toStdString()
        << "+key" << grab.key;
    // A window of 0 is left out; std::dec puts the stream back for whatever is printed next.
    if (grab.window)
        *os << " on 0x" << std::hex << grab.window << std::dec;
}

inline void PrintTo(const HotkeyAction &action, std::ostream *os)
{
    switch (action.kind) {
    case HotkeyAction::Kind::mode:
        *os << "mode " << toString(action.dictationMode).toStdString();
        break;
    case HotkeyAction::Kind::switchRing:
        *os << (action.direction == SwitchDirection::next ? "switch next" : "switch prev");
        break;
    case HotkeyAction::Kind::undoInjection:
        *os << "undo";
        break;
    }
}

inline void PrintTo(const HotkeyBinding &binding, std::ostream *os)
{
    PrintTo(binding.chord, os);
    *os << " -> ";
    PrintTo(binding.action, os);
}

inline void PrintTo(const HotkeyStateMachine::Effect &effect, std::ostream *os)
{
    using Kind = HotkeyStateMachine::Effect::Kind;
    switch (effect.kind) {
    case Kind::fire:
        *os << "fire(";
        PrintTo(effect.action, os);
        *os << ")";
        break;
    case Kind::escape:
        *os << "escape";
        break;
    case Kind::returnKey:
        *os << "return(shift " << effect.shift << ")";
        break;
    case Kind::reviewReturn:
        *os << "reviewReturn";
        break;
    case Kind::dismissFinishedByKey:
        *os << "dismissFinishedByKey";
        break;
    case Kind::captureFinished:
        *os << "captured(" << (effect.chord ? KeyChord::storageString(*effect.chord).toStdString() : "none") << ")";
        break;
    }
}
