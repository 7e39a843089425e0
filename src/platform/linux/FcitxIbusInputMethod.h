#pragma once

#include "platform/InputMethod.h"
#include "platform/linux/IbusKeyMonitor.h"
#include "support/Clock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// fcitx5 and ibus, asked over their own D-Bus interfaces. Neither lets another program touch the input context of
// the focused field (fcitx5 ignores such calls, ibus never answers them), so each is reached where it does listen:
// - fcitx5's controller on the session bus: while its input method is on for the focused field, switching it off
//   commits the composition as typed (its pinyin engine commits what it holds when the method changes), and
//   resume() switches it on again. It cannot say whether anything was being composed, so it is switched off and on
//   around every paste while it is on. Its switches carry no field: they act on the field that had fcitx5's focus
//   last. So the field switched off is named by fcitx5's own list of input contexts, and it is switched on again
//   only while it has the focus: a field left during a paste is switched on when the user comes back to it (within
//   kReturnWait), and the field the user went to is never touched. Where fcitx5 shares one state between fields (its
//   "Share Input State": between all, or between a program's), the switch-off reached the field the user went to as
//   well: with one state for all it is switched on again at once after the paste, with one per program once a field
//   of that program has the focus. That list (DebugInfo) is a debugging dump: an answer that cannot be read names no
//   field to switch back, nor tells whether one composes, and the paste is given up as with an unanswered fcitx5.
// - ibus's engines on ibus's own bus: the engine that serves the focused field is sent a Return, which a composing
//   engine takes to commit the composition as typed (and answers "handled"), while an idle one leaves it unhandled:
//   nothing reaches the field then. ibus keeps one engine per engine kind and moves it to the field that has the
//   focus, so the Return reaches the focused field only. Opening a connection to ibus waits for the daemon's answer,
//   so it is opened, and the engines asked, on a thread of their own (IbusEngines), never on the main thread; the
//   thread goes on after the settling: ibus's panel extension, whose Unicode entry (Ctrl+Shift+U) and emoji entry
//   take every key the engine leaves while one of them is open, would take the paste's keys whole, and nothing can ask
//   ibus whether one is open. So the thread watches the keys ibus hands to it: a paste chord handed there was taken by
//   an open entry, which is then ended as its own Return ends it, and the next settling (the check for a swallowed
//   paste) answers committed, so that the keys are sent again. The watch ends with the next settling, or after
//   kEntryWatch.
// Both are asked at once, under one bound for the whole settling (kSettleBound), and an input method that goes away
// while asked (its bus name lost, its connection closed) ends the wait at once.
// With neither running this costs one question to the session bus, which answers at once that fcitx5 has no owner,
// and a look at ibus's address file. Nothing here starts an input method: no call may activate a bus name.
class FcitxIbusInputMethod final : public InputMethod {
public:
    // How long a settling may take in all: an input method on a busy machine (swapped out, still loading its
    // dictionary) answers within it; one that answers later is taken to be stuck, and the paste is given up.
    static constexpr Clock::Duration kSettleBound{5000};
    // How long a field switched off for a paste that the user has left is waited for to have the focus again, and how
    // often fcitx5 is asked meanwhile. Past it, the user switches it on.
    static constexpr Clock::Duration kReturnWait{60000};
    static constexpr Clock::Duration kReturnPoll{250};
    // How long after a settling the keys ibus hands to its panel extension are watched: past the paste's keys and the
    // check for a swallowed paste that follows them.
    static constexpr Clock::Duration kEntryWatch{5000};
    // How long the watch of ibus's keys, begun at a settling where ibus serves the field, waits for the question about
    // the paste's keys: past the settling's own bound, a paste's wait for the one before, and its keys' bound.
    static constexpr Clock::Duration kKeyWatch{15000};

    explicit FcitxIbusInputMethod(Clock &clock);
    ~FcitxIbusInputMethod() override;

    QCoro::Task<Settling> settleComposition() override;
    // fcitx5 is asked (its controller's State, answered on the loop that handles its fields' keys). ibus's daemon hands
    // a key on to the engine's process and answers meanwhile, so a round trip to it would say nothing of the key: where
    // ibus serves the field, the paste's keys are watched on ibus's bus from the settling before them on
    // (IbusKeyMonitor), and ibus has handled them once its reply to the field's client for the paste chord has come.
    // A watch that ibus refused, or that it let go of, tells nothing: false.
    QCoro::Task<KeysHandled> awaitHandled(Clock::Duration within) override;
    void resume(quint64 switched) override;

    // Where a running ibus daemon listens, as ibus's own clients find it: IBUS_ADDRESS, else the address file that
    // the daemon of this display keeps in the configuration folder (IBUS_ADDRESS_FILE names another), when the
    // daemon it names still runs. Environment and folders are handed in for tests.
    struct IbusLocation {
        QString ibusAddress;     // IBUS_ADDRESS
        QString ibusAddressFile; // IBUS_ADDRESS_FILE
        QString display;         // DISPLAY
        QString waylandDisplay;  // WAYLAND_DISPLAY
        QString configFolder;    // the XDG configuration folder
        QString machineId;
    };
    static std::optional<QString> ibusAddress(const IbusLocation &where);
    // This process's environment and folders.
    static IbusLocation ibusLocationFromEnvironment();
    // The file that address comes from, by ibus's rule of names.
    static QString ibusAddressFile(const IbusLocation &where);
    // The engines' object paths under ibus's engine folder in an introspection answer.
    static QStringList engineNodes(const QString &introspection);

    // fcitx5's input contexts in its controller's DebugInfo answer, with the program of each, and the one with the
    // focus (none when none has it, or when more than one claims it). DebugInfo is a debugging dump, not an interface:
    // an answer with a line that is not one of its known kinds, or a group that does not hold the number of input
    // contexts it announces, cannot be read, and gives none.
    struct FcitxContexts {
        QStringList all;
        QStringList programs;
        std::optional<QString> focused;
        QString programOf(const QString &context) const;
    };
    static std::optional<FcitxContexts> fcitxContexts(const QString &debugInfo);

    // Whether fcitx5 keeps one on/off state per input context, or shares it (its global configuration's "Share Input
    // State": between all input contexts, or between those of one program).
    enum class FcitxSharing { none, all, program };
    // The sharing in the answer to the controller's GetConfig("fcitx://config/global"); none when it cannot be read.
    static std::optional<FcitxSharing> fcitxSharing(const QDBusMessage &globalConfig);

private:
    // What settling fcitx5 found, and whether one of its input contexts has the focus: the paste's keys pass through
    // fcitx5 then, never through ibus.
    struct FcitxSettling {
        Settling settling;
        bool focused = false;
    };
    QCoro::Task<FcitxSettling> settleFcitx(Clock::Duration deadline);
    // The answer, and whether ibus runs and answered (it stays on after the commit where it serves the field).
    QCoro::Task<std::pair<Settled, bool>> settleIbus(Clock::Duration deadline);
    // What one settling switched off in fcitx5, to be switched on again, and what fcitx5 showed right after: its input
    // method and group (none when it did not say).
    struct FcitxSwitch {
        QString context;
        QString program;
        FcitxSharing sharing = FcitxSharing::none;
        std::optional<QString> inputMethodOff;
        std::optional<QString> groupOff;
    };
    // Switches fcitx5 on again where it was switched off, once a field that shares that state has the focus: the
    // input context itself, another of its program's, or any.
    QCoro::Task<void> switchOnWhenFocused(FcitxSwitch switched);
    // Switches it on unless the user chose meanwhile: fcitx5 no longer off, or off in another input method or group
    // than the switch-off left. A choice of exactly what the switch-off left (the group's first input method) changes
    // nothing in fcitx5, and cannot be told from it.
    QCoro::Task<void> switchOnUnlessChosen(FcitxSwitch switched);
    // fcitx5's current input method and group, asked at once; none of either when it does not answer in time.
    QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> fcitxChoice(Clock::Duration deadline);
    // The reply to call, or none when none came before the deadline (on m_clock's elapsed time).
    QCoro::Task<std::optional<QDBusMessage>> ask(QDBusConnection bus, QDBusMessage call, Clock::Duration deadline);

    Clock &m_clock;
    // fcitx5's input contexts switched off for a paste, by the number the settling handed out for resume().
    std::map<quint64, FcitxSwitch> m_switchedOff;
    quint64 m_lastSwitch = 0;
    // Cleared when this goes: a settling or a switch-back still under way then ends without touching it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The cancel flags of the ibus conversations still running on their threads, to end them when this goes.
    std::vector<std::weak_ptr<std::atomic<bool>>> m_ibusConversations;
    // The watch of the paste chords ibus is handed, while a paste behind ibus may still ask about its keys; the
    // number of settlings and questions that kept it, by which its bound knows whether a later one did.
    std::unique_ptr<IbusKeyMonitor> m_ibusKeys;
    quint64 m_ibusKeysKept = 0;
    int m_ibusKeysAsking = 0;
    void keepIbusKeyWatch();
    void endIbusKeyWatchUnlessKept(quint64 kept);
    // Set by a watch that ended an entry of ibus's panel extension which took a paste's keys; taken by the next
    // settling.
    std::shared_ptr<std::atomic<bool>> m_ibusEntryEnded = std::make_shared<std::atomic<bool>>(false);
};
