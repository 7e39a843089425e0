#pragma once

#include "ui/assistant/HintRow.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class AgentTask;
class AgentTaskBoard;
class KeyboardMapping;
class Settings;

// The keys a task card names for what its task waits for: Return, Shift-Return and Escape, a gesture of the
// microphone's keys or the command chord. The settings are read on every call, so a changed binding shows at the
// card's next render. returnKeyIdle is the hotkey monitor's: no own text field focused and no typing for 1.5 s.
using ReturnKeyIdle = std::function<bool()>;

// The stored command chord's display parts in the current keyboard layout joined by "+"; none when absent or
// unparsable.
std::optional<QString> commandChordText(const Settings &settings, const KeyboardMapping &keys);
// How to start speaking: "点按" and the chord, else the first gesture bound to the command mode; none without either.
std::optional<QList<HintRow::Segment>> commandKeyHint(const Settings &settings, const KeyboardMapping &keys);
// The approval's keys: Return when idle, or the first gesture bound to approving, or the chord; "本次都允许" with
// Shift-Return when the approval allows it; always Escape to refuse.
QList<HintRow::Segment> approveKeyHint(const AgentTask &task, const std::optional<QString> &chord,
                                       const Settings &settings, const ReturnKeyIdle &returnKeyIdle);
// The line for the task: none unless it runs and waits for an approval, an answer or files.
QList<HintRow::Segment> hintSegments(const AgentTask &task, const AgentTaskBoard &manager, const Settings &settings,
                                     const KeyboardMapping &keys, const ReturnKeyIdle &returnKeyIdle);
