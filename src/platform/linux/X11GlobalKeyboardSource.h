#pragma once

#include "platform/GlobalKeyboardSource.h"
#include "platform/linux/X11GrabAnswers.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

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
// server looks for grabs from the root window down to the focus). On each grabbed press the whole session's keyboard
// is frozen until it is answered, and either way the grab ends with the answer: a swallowed press is dropped by giving
// the grab up, a passed one is replayed to the focused window. Every grabbed key is answered on a thread of its own for
// the whole session (X11GrabAnswers), by the answerer's word, whatever the main thread is doing; the handler hears each
// key afterwards on the main thread, with where it was held. So no grab of ours outlives an answer, and keys the
// product synthesises reach the focused window even while the user still holds the chord. The product's own
// synthesised keys, noted in the ledger, are never reported.
class X11GlobalKeyboardSource final : public QObject, public GlobalKeyboardSource {
    Q_OBJECT
public:
    // How long a grabbed press, with the keyboard frozen, waits for its raw copy at most, from the key's own time.
    static constexpr std::chrono::milliseconds kRawCopyWait = X11GrabAnswers::kRawCopyWait;

    // keys: the stream this source's keys come from, opened by the source when it starts.
    X11GlobalKeyboardSource(SyntheticKeyLedger &ledger, X11KeyboardWatcher &keys, QObject *parent = nullptr);
    ~X11GlobalKeyboardSource() override;

    bool start(Handler handler) override;
    // Hears the keyboard and takes the grabs before anything handles its keys: the keys that come meanwhile wait
    // until the handler is in and the main thread's event loop hands them to it. A grabbed press is answered at once
    // all the same on the answers' thread: swallowed until an answerer is set, so that its key reaches no window while
    // the keyboard is the user's again. The start of the application does this before its tray icon shows, while the
    // monitor that handles the keys is still being built. False, with the reason logged, where the session gives no
    // global key events.
    bool listenAhead(const QList<KeyGrab> &grabs);
    void stop() override;
    QList<KeyGrab> setGrabs(const QList<KeyGrab> &grabs) override;
    void setGrabsRetakenHandler(GrabsRetaken handler) override { m_grabsRetaken = std::move(handler); }
    void setGrabAnswerer(Answerer answerer) override { m_answers.setAnswerer(std::move(answerer)); }
    void setKeyboardCaptured(bool captured) override;

private:
    // Opens the stream of keys and a connection of its own for the grabs and the focus, and starts the answers.
    bool open();
    // Focus changes and mapping notes that wait in the connection's queue, then the keys heard.
    void processEvents();
    // The keys the answers' thread heard since, in the stream's order, for the handler.
    void takeHeardKeys();
    // heldOn: the window whose grab of ours held the press back; 0 when none did. held: the modifiers held, where
    // they are known better than the stream's (a press heard from its grab alone).
    void handlePress(int keycode, unsigned long heldOn, std::optional<HotkeySet> held);
    // A press the server repeats for a key the stream holds down, which comes without a raw copy.
    void handleRepeat(int keycode, unsigned long heldOn);
    void handleRelease(int keycode);
    void updateModifiers();
    void readModifierMapping();
    // Hands the answers' thread the grabs and the modifier mapping as they are now.
    void publishGrabs();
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
    // Keys that only ever change the modifier state: the chord modifiers and whatever the modifier mapping holds.
    bool isModifierKey(int keycode) const;
    static quint16 macKey(int keycode);

    X11KeyboardWatcher &m_keys;
    _XDisplay *m_display = nullptr;
    unsigned long m_root = 0;
    // Answers every grabbed key, on a thread of its own, from open() to stop().
    X11GrabAnswers m_answers;
    // The answers' thread has asked for processEvents(), which has not run since.
    std::atomic<bool> m_otherEventsPosted{false};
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
    // The moment of the key event being handled, for the events it gives.
    std::optional<std::chrono::steady_clock::time_point> m_eventAt;

    bool m_captured = false;
    // The capture's keyboard grab is ours: nothing is frozen, and no answer may give it up.
    bool m_holdingKeyboard = false;
    bool m_releaseWhenKeysUp = false;
};
