#pragma once

#include "platform/GlobalKeyboardSource.h"
#include "platform/linux/X11GrabAnswersAhead.h"
#include "support/Clock.h"

#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

class QSocketNotifier;
class SyntheticKeyLedger;
class X11KeyboardWatcher;
struct _XDisplay;

// The X session's keyboard: every key and modifier comes from the keyboard watcher's one stream of raw keys (XInput2
// raw events, also while another client holds a grab), and synchronous passive grabs of the chosen keys let a key-down
// be swallowed. The grabs live on the window that has the keyboard focus and follow it (on the root window while a
// window of ours has it): a grab activated on any other window moves the focus to that window for as long as it lasts,
// which GTK takes for a loss of focus, and its input-method module then ends an open composition (ibus drops it). A new
// grab is tried on the root window first, where the shortcuts of other programs (the window manager's) are held. A grab
// asked for on a window of its own stays there, and so catches its key only while the focus is in that window (the
// server looks for grabs from the root window down to the focus). On each grabbed press the keyboard is frozen until
// the handler's answer, and either way the grab ends with the answer: a swallowed press is dropped by giving the grab
// up, a passed one is replayed to the focused window. The answer is the one the press's raw copy got from the handler,
// in the stream's order, so that the modifiers held before it count. The whole session's keyboard waits on that
// answer, so every grabbed press gets one within kRawCopyWait whatever the stream does: a press the server repeats for
// a held key has no raw copy and is answered at once as a repeat, and a press whose raw copy has not come by then
// (another thread has not handled it yet) is heard from the grab alone; before the main thread's event loop first
// handles the connection with a handler in, every grabbed press is swallowed at once on a thread of its own, and its
// raw copy is heard later. So no grab of ours outlives a handler call, and keys the product synthesises reach the
// focused window even while the user still holds the chord. The product's own synthesised keys, noted in the ledger,
// are never reported.
class X11GlobalKeyboardSource final : public QObject, public GlobalKeyboardSource {
    Q_OBJECT
public:
    // How long a grabbed press, with the keyboard frozen, waits for its raw copy at most.
    static constexpr Clock::Duration kRawCopyWait{150};

    // keys: the stream this source's keys come from, opened by the source when it starts.
    X11GlobalKeyboardSource(SyntheticKeyLedger &ledger, X11KeyboardWatcher &keys, Clock &clock,
                            QObject *parent = nullptr);
    ~X11GlobalKeyboardSource() override;

    bool start(Handler handler) override;
    // Hears the keyboard and takes the grabs before anything handles its keys: the keys that come meanwhile wait in
    // the stream until the handler is in and the main thread's event loop hands them to it. A grabbed press is
    // answered at once all the same, on a thread of its own (X11GrabAnswersAhead), until the event loop first handles
    // the connection with the handler in: swallowed, so that its key reaches no window while the keyboard is the
    // user's again. The start of the application does this before its tray icon shows, while the monitor that handles
    // the keys is still being built. False, with the reason logged, where the session gives no global key events.
    bool listenAhead(const QList<KeyGrab> &grabs);
    void stop() override;
    QList<KeyGrab> setGrabs(const QList<KeyGrab> &grabs) override;
    void setGrabsRetakenHandler(GrabsRetaken handler) override { m_grabsRetaken = std::move(handler); }
    void setKeyboardCaptured(bool captured) override;

private:
    // Opens the stream of keys and a connection of its own for the grabs and the focus.
    bool open();
    // The answer given to one key press, found again by its other copy (same keycode and time, the other path).
    struct Decision {
        int keycode;
        unsigned long time;
        bool viaGrab;
        bool swallow;
    };

    void processEvents();
    // The raw keys the stream brought since, in its order.
    void takeStreamedKeys();
    void handleKey(int keycode, unsigned long time, bool pressed);
    // A key that a grab of ours delivered, held on grabWindow, with the core modifier state the server gave it: a
    // press is answered (swallowed or replayed) by what its raw copy got.
    void handleGrabbedKey(int keycode, unsigned long time, bool pressed, unsigned long grabWindow, unsigned state);
    // Grabbed presses waiting for their raw copies that now have them, repeats, and those that waited long enough or
    // whose raw copies will never come (the stream has ended); a wait for the first of the others.
    void answerParked();
    // A press the server repeats for a key the stream holds down, which comes without a raw copy.
    bool handleRepeat(int keycode, unsigned long grabWindow);
    void answer(bool swallow, unsigned long time);
    // grabWindow: the window of the grab of ours that delivered this copy; 0 for the stream's copy. held: the
    // modifiers held, where they are known better than the stream's (which has not brought them yet). Whether the
    // event is swallowed.
    bool handlePress(int keycode, unsigned long time, unsigned long grabWindow,
                     std::optional<HotkeySet> held = std::nullopt);
    // The modifiers of the grab of ours that catches the key with this core modifier state; none when none does.
    std::optional<HotkeySet> modifiersOfGrab(int keycode, unsigned state) const;
    // A key some grab routes to a prompt (KeyGrab::promptKey).
    bool isPromptKey(int keycode) const;
    // The window of the grab of ours that also held back the press heard as a raw event, whose copy then follows it;
    // 0 when none did.
    unsigned long ownGrabHolding(int keycode, unsigned long time);
    bool handleRelease(int keycode);
    void updateModifiers();
    void readModifierMapping();
    // A grabbed (keycode, core modifier mask) pair; the same held on a window of its own.
    using Combo = std::pair<int, unsigned>;
    using ComboOn = std::tuple<int, unsigned, unsigned long>;
    using GrabCombos = std::vector<std::pair<KeyGrab, std::set<Combo>>>;
    // Brings the grabs held on the server in line with m_grabs and the modifier mapping; the grabs that failed.
    QList<KeyGrab> applyGrabs();
    // Takes the new combinations of the grabs that follow the focus (on the root window first); the combinations
    // they want. A grab refused in part is let go of and added to failed.
    std::set<Combo> takeFollowingGrabs(const GrabCombos &expressible, QList<KeyGrab> &failed);
    // Takes the grabs held on a window of their own; the combinations they want there, those that no grab following
    // the focus covers.
    std::set<ComboOn> takeWindowGrabs(const GrabCombos &expressible, const std::set<Combo> &wanted,
                                      QList<KeyGrab> &failed);
    // The (keycode, core modifier mask) pairs of a grab, one for each state of the lock keys; none when the keyboard
    // cannot express it.
    std::optional<std::set<Combo>> combosOf(const KeyGrab &grab) const;
    // Moves the grabs to the window that now has the focus.
    void followFocus();
    // The window the grabs belong on: the focus window, or the root window when the focus is none, the pointer's
    // or the root window itself.
    unsigned long focusWindow();
    // A window of this process (Qt's), where the grabs stay on the root window.
    static bool isOwnWindow(unsigned long window);
    // Takes every grab held elsewhere on m_grabWindow, then lets go of it where it was; a combination that window
    // refuses stays on (or goes back to) the root window. False when the root window refused one too: it is no longer
    // held.
    bool moveGrabs();
    void releaseKeyboard();
    // The decision taken for the same press on the given path, removed from memory.
    std::optional<Decision> takeOtherCopy(int keycode, unsigned long time, bool viaGrab);
    void remember(const Decision &decision);
    // Keys that only ever change the modifier state: the chord modifiers and whatever the modifier mapping holds.
    bool isModifierKey(int keycode) const;
    static quint16 macKey(int keycode);

    SyntheticKeyLedger &m_ledger;
    X11KeyboardWatcher &m_keys;
    Clock &m_clock;
    _XDisplay *m_display = nullptr;
    unsigned long m_root = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Answers the grabbed presses while the main thread cannot: from listenAhead() until processEvents() first runs
    // with a handler. Paused while the main thread uses the connection.
    X11GrabAnswersAhead m_answersAhead;
    Handler m_handler;
    GrabsRetaken m_grabsRetaken;

    QList<KeyGrab> m_grabs;
    // (keycode, core modifier mask) pairs grabbed on the server, each with the window it is held on.
    std::map<std::pair<int, unsigned>, unsigned long> m_taken;
    // The same for the grabs held on a window of their own (KeyGrab::window), which do not follow the focus.
    std::set<std::tuple<int, unsigned, unsigned long>> m_takenOn;
    // Where the grabs are: the focus window, or the root window.
    unsigned long m_grabWindow = 0;
    // The focus window, whose focus changes we hear (the root window's we always hear).
    unsigned long m_watchedWindow = 0;
    // Core modifier bit of every keycode in the modifier mapping (Caps Lock, Num Lock and AltGr included).
    std::map<int, unsigned> m_modifierMasks;
    unsigned m_numLockMask = 0;

    // Keys held by the user (our own synthesised keys left out) and the chord modifiers among them.
    std::set<int> m_down;
    HotkeySet m_mods;
    std::deque<Decision> m_decisions;
    // A grabbed press whose raw copy the stream has not brought yet; the keyboard is frozen meanwhile.
    struct Parked {
        int keycode;
        unsigned long time;
        // The window of the grab that held it back, which the raw copy's event names.
        unsigned long window;
        // The core modifier state the server gave it.
        unsigned state;
        // On m_clock: when it came.
        Clock::Duration since;
    };
    std::deque<Parked> m_parked;
    // Answers the parked presses once the first of them has waited kRawCopyWait.
    TimerHandle m_rawCopyDue;
    // The moment of the key event being handled, for the events it gives.
    std::optional<std::chrono::steady_clock::time_point> m_eventAt;

    bool m_captured = false;
    // The capture's keyboard grab is ours: nothing is frozen, and no answer may give it up.
    bool m_holdingKeyboard = false;
    bool m_releaseWhenKeysUp = false;
};
