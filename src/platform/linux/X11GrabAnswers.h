#pragma once

#include "platform/GlobalKeyboardSource.h"

#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

class SyntheticKeyLedger;
class X11KeyboardWatcher;
struct _XDisplay;

// Answers every key a synchronous grab of ours holds back, on a thread of its own for the whole session: a grabbed
// press freezes the whole session's keyboard until it is answered, so no answer may wait for the main thread (a
// page's first build, a settings write, a start on a loaded machine). The thread reads the keyboard watcher's raw keys
// and the grabs' connection's key events side by side, keeps the keys held and the chord modifiers among them, and
// answers each grabbed press by the answerer's word, asked right there: swallowed (the grab is given up, the key
// reaches no window) or passed (replayed to the focused window). The press's raw copy is awaited so that the
// modifiers pressed before it count, at most kRawCopyWait from the key's own time; one the server repeats for a held
// key has none and is answered at once. The main thread hears every key afterwards, with what was decided for it
// (takeHeard), in the stream's order; before an answerer is set, every grabbed press is swallowed and its key kept.
//
// The connection is the keyboard source's: the main thread makes its requests on it too (grabs, focus), and reads its
// other events (focus changes, mapping notes) once this thread says they wait. Only this thread waits on its socket.
class X11GrabAnswers {
public:
    // How long a grabbed press, with the keyboard frozen, waits for its raw copy at most, from the key's own time.
    static constexpr std::chrono::milliseconds kRawCopyWait{150};

    // What the answers go by, as the main thread last published it.
    struct Grabs {
        // The modifiers of the grab of ours that catches each (keycode, core modifier mask) pair.
        std::map<std::pair<int, unsigned>, HotkeySet> modsOf;
        // Keycodes of the modifier mapping (Caps Lock, Num Lock and AltGr included).
        std::set<int> modifierKeycodes;
    };

    // One key for the main thread, in the stream's order.
    struct Heard {
        int keycode = 0;
        unsigned long time = 0;
        bool pressed = false;
        // The product's own synthesised key: never reported.
        bool synthetic = false;
        // A press the server repeated through a grab of ours alone, with no raw copy.
        bool repeatFromGrab = false;
        // The raw copy of a press heard before from its grab alone: it only goes down.
        bool heardBefore = false;
        // A press heard from its grab alone: the modifiers of that grab.
        std::optional<HotkeySet> held;
        // The window whose grab of ours held the press back; 0 when none did and the press reached the focused
        // window (or another program's grab of the keyboard).
        unsigned long heldOn = 0;
    };

    X11GrabAnswers(SyntheticKeyLedger &ledger, X11KeyboardWatcher &keys);
    ~X11GrabAnswers();
    X11GrabAnswers(const X11GrabAnswers &) = delete;
    X11GrabAnswers &operator=(const X11GrabAnswers &) = delete;

    // Starts answering on the connection. heard and otherEvents run on this thread and must return at once: keys wait
    // to be taken, and events other than keys wait in the connection's queue. False where the thread cannot run.
    bool start(_XDisplay *display, std::function<void()> heard, std::function<void()> otherEvents);
    // Ends the thread. A thread that met the X server's end waits there for the process to end, holding the
    // connection (X11SessionEnd): it is not waited for, and the connection takes no more requests.
    void stop();
    bool running() const { return m_thread.joinable(); }

    // Any thread.
    void setGrabs(Grabs grabs);
    // Decides whether a press a grab of ours holds back is swallowed, on this thread; it is handed every key event of
    // the stream, in order, so that it knows what is held. None: every grabbed press is swallowed.
    void setAnswerer(GlobalKeyboardSource::Answerer answerer);
    // The keyboard is ours as a whole (a chord capture): nothing is frozen, and no answer may give the grab up.
    void setHoldingKeyboard(bool holding) { m_holdingKeyboard = holding; }
    // The main thread has used the connection: a key its replies brought into the queue is looked at.
    void wake();
    // The keys heard since the last call, oldest first, with what was decided. Any thread.
    std::vector<Heard> takeHeard();

private:
    // A key event a grab of ours delivered on the connection.
    struct Copy {
        int keycode;
        unsigned long time;
        bool pressed;
        unsigned long window;
        unsigned state;
        std::chrono::steady_clock::time_point due;
    };
    // A press answered before its raw copy came: heard from its grab alone (its raw copy only goes down), or answered
    // as a repeat of the key held (its raw copy, should it come after the key's release, is a press of its own, held
    // back on window).
    struct Decided {
        int keycode;
        unsigned long time;
        bool asRepeat;
        unsigned long window;
    };

    void run();
    // Takes the grabbed keys from the connection's queue (and what its socket holds); says when other events wait.
    void readConnection();
    void handleRaw(int keycode, unsigned long time, bool pressed);
    struct Answered {
        // Some grabbed key was answered.
        bool answered = false;
        // When the first of those that wait for their raw copies is due.
        std::optional<std::chrono::steady_clock::time_point> due;
    };
    // Answers the grabbed keys that wait, as far as they can be; with before, only those the server handed over
    // before that time, whose raw copies have come or never will.
    Answered answerCopies(std::optional<unsigned long> before = std::nullopt);
    std::optional<Copy> takeCopy(int keycode, unsigned long time);
    void remember(const Decided &decided);
    void noteAnswer(int keycode, bool swallowed);
    bool decide(const GlobalKeyEvent &event, bool grabbed);
    void answer(bool swallow, unsigned long time);
    void updateModifiers(std::optional<std::chrono::steady_clock::time_point> at);
    bool isModifierKey(int keycode);
    bool isGrabbedKeycode(int keycode);
    void report(const Heard &heard);

    SyntheticKeyLedger &m_ledger;
    X11KeyboardWatcher &m_keys;
    _XDisplay *m_display = nullptr;
    std::function<void()> m_heardArrived;
    std::function<void()> m_otherEvents;
    // wake() and stop() write to the second, the thread polls the first.
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_holdingKeyboard{false};
    // Guards m_ended, which the thread sets as it leaves.
    std::mutex m_endLock;
    std::condition_variable m_endChanged;
    bool m_ended = false;

    // Guards what the main thread publishes.
    std::mutex m_publishedLock;
    Grabs m_grabs;
    GlobalKeyboardSource::Answerer m_answerer;

    // Guards the keys heard for the main thread.
    std::mutex m_heardLock;
    std::vector<Heard> m_heard;

    // The thread's own: grabbed keys not answered yet, presses answered from their grab alone, the keys held and the
    // chord modifiers among them.
    std::deque<Copy> m_copies;
    std::deque<Decided> m_decided;
    std::set<int> m_down;
    HotkeySet m_mods;
    // The held keys whose press a grab of ours held back and this thread swallowed: their repeats are swallowed too,
    // also where the answerer came after the press (the start's chord).
    std::set<int> m_swallowedDown;
};
