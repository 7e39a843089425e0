/*
 * Types on a thread of its own while a chord is held, and reads from a window's printed lines how
 * long each press waited. The thread starts with the object and shares atomics with its owner; the
 * stroke times have no lock, so they may be read only once the done flag is set.
 */
#include "HeldChordTyping.h"

#include "UserKeyboard.h"

#include <QString>

HeldChordTyping::HeldChordTyping(Plan plan)
    : m_thread([this, plan = std::move(plan)] {
        UserKeyboard keyboard;
        for (int key : plan.modifiers)
            keyboard.key(key, true);
        while (!m_stop && m_strokes < plan.strokes) {
            keyboard.key(plan.chordKey, true);
            // Strokes are due at times counted from the chord's press, so a late one does not
            // shift the rest: hold 500 ms and every 40 ms give 500, 540, 580.
            auto next = std::chrono::steady_clock::now() + plan.hold;
            for (int stroke = 0; stroke < plan.strokesPerHold && !m_stop && m_strokes < plan.strokes; ++stroke) {
                std::this_thread::sleep_until(next);
                next += plan.every;
                m_times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
                keyboard.key(plan.typed, true);
                keyboard.key(plan.typed, false);
                ++m_strokes;
            }
            keyboard.key(plan.chordKey, false);
        }
        for (auto key = plan.modifiers.rbegin(); key != plan.modifiers.rend(); ++key)
            keyboard.key(*key, false);
        keyboard.releaseAll();
        m_done = true;
    })
{}

HeldChordTyping::~HeldChordTyping()
{
    m_stop = true;
    m_thread.join();
}

QList<int> pressWaits(const QStringList &lines, int evdev, std::optional<qint64> *focusLost)
{
    // X keycodes are evdev codes plus 8: evdev 30 is looked for as "press 38 waited ".
    const QString prefix = QStringLiteral("press %1 waited ").arg(evdev + 8);
    QList<int> waits;
    for (const QString &line : lines) {
        if (focusLost && line.startsWith(QLatin1String("focus-out "))) {
            *focusLost = line.section(QLatin1String(" at "), 1).toLongLong();
            return waits;
        }
        if (line.startsWith(prefix))
            waits.append(line.mid(prefix.size()).toInt());
    }
    if (focusLost)
        focusLost->reset();
    return waits;
}
