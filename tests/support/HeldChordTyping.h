#pragma once

#include <QList>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

// A user who holds a chord down and goes on typing into the program in front, on a thread of its own with a keyboard
// of its own (the test's main thread may be held meanwhile, as the application's is when it runs in the test's
// process). The chord's modifiers go down (evdev codes, in order); then, in turns, the chord's key goes down and is
// held for `hold` (the server repeats it meanwhile), the typed key is struck `strokesPerHold` times, one every
// `every`, and the chord's key comes up; until `strokes` strokes are made or stop() is called. The modifiers come up
// last, in reverse order.
class HeldChordTyping {
public:
    struct Plan {
        std::vector<int> modifiers;
        int chordKey = 0;
        std::chrono::milliseconds hold{0};
        int typed = 0;
        int strokesPerHold = 1;
        int strokes = 1;
        std::chrono::milliseconds every{40};
    };
    explicit HeldChordTyping(Plan plan);
    // Stops, and waits for the keys to come up.
    ~HeldChordTyping();
    HeldChordTyping(const HeldChordTyping &) = delete;
    HeldChordTyping &operator=(const HeldChordTyping &) = delete;

    void stop() { m_stop = true; }
    // Every key is up again.
    bool done() const { return m_done; }
    // The typed key's strokes made so far.
    int strokes() const { return m_strokes; }
    // When each stroke went down, in milliseconds of the monotonic clock (the X server's clock); once done().
    const std::vector<qint64> &strokeTimes() const { return m_times; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_strokes{0};
    std::vector<qint64> m_times;
    std::thread m_thread;
};

// What key_recorder_window --waits printed for the presses of the key (evdev): how long after its own time each came;
// only those before its window first lost the focus when focusLost is given, which then gets the server's time of
// that loss (none when it kept the focus).
QList<int> pressWaits(const QStringList &lines, int evdev, std::optional<qint64> *focusLost = nullptr);
