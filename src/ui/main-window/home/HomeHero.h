#pragma once

#include "platform/KeyChord.h"

#include <QString>

#include <functional>
#include <optional>

class HotkeyMonitor;
class QBoxLayout;
class QWidget;

// The top of the home page: slogan, headline and the line that says how to dictate with what the user has, and the
// onboarding card shown until the first-run guide is finished.
namespace HomeHero {

// Which how-to line shows: the microphone's keys, the dictation chord, or the hint to connect the microphone.
enum class HowTo { device, chord, connect };

// The microphone wins over the chord; a chord is the stored, parsable dictation chord.
HowTo howTo(bool microphoneConnected, const std::optional<KeyChord> &chord);
// The chord's display parts in the current keyboard layout, joined with "+".
QString chordLabel(const KeyChord &chord, const HotkeyMonitor &keys);

// Adds the hero's three lines to the column.
void fillHero(QBoxLayout *column, bool microphoneConnected, const std::optional<KeyChord> &chord,
              const HotkeyMonitor &keys);
// Adds the onboarding card's drawing, texts with the two live steps, and "继续使用引导" to the row.
void fillOnboardingCard(QBoxLayout *row, bool microphoneConnected, bool signedIn, std::function<void()> onContinue);

} // namespace HomeHero
