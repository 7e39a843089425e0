#include "dictation/ChordListenAhead.h"

#include "audio/AudioCaptureEngine.h"
#include "dictation/ChordTakeGate.h"
#include "input/AgentPromptQueries.h"
#include "input/HotkeyMonitor.h"
#include "platform/KeyboardWatcher.h"

namespace {

class NoAgentPrompts final : public AgentPromptQueries {
public:
    bool hasTaskAwaitingApproval() const override { return false; }
    bool hasTaskAwaitingAnswer() const override { return false; }
    bool hasTaskAwaitingInput() const override { return false; }
    bool hasKeyboardActionableTask() const override { return false; }
    bool dismissFinishedByKey() override { return false; }
};

} // namespace

ChordListenAhead::ChordListenAhead(KeyboardWatcher &watcher, AudioCaptureEngine &engine, const ChordTakeGate &gate,
                                   Settings &settings, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_watcher(watcher)
    , m_engine(engine)
    , m_gate(gate)
    , m_clock(clock)
    , m_noPrompts(std::make_unique<NoAgentPrompts>())
    , m_rules(
          m_rulesClock, *m_noPrompts, [] { return false; },
          [&settings] {
              // Settings are read safely from any thread.
              QList<HotkeyBinding> takes = HotkeyMonitor::bindings(settings);
              takes.removeIf([](const HotkeyBinding &b) { return b.action.kind != HotkeyAction::Kind::mode; });
              return takes;
          })
{}

ChordListenAhead::~ChordListenAhead()
{
    stop();
}

bool ChordListenAhead::start()
{
    return m_watcher.start([this](const GlobalKeyEvent &event) { heard(event); });
}

void ChordListenAhead::stop()
{
    m_watcher.stop();
    m_check.cancel();
}

void ChordListenAhead::heard(const GlobalKeyEvent &event)
{
    for (const HotkeyStateMachine::Effect &effect : m_rules.handle(event).effects) {
        if (effect.kind != HotkeyStateMachine::Effect::Kind::fire || !m_gate.startsTake(effect.action.dictationMode))
            continue;
        // Counted before the microphone opens: a check already due for an earlier press (one that started nothing)
        // must not close a capture this press's start is about to take over, with what was said since the press.
        const quint64 press = ++m_presses;
        const bool opened = m_engine.listenAhead();
        if (!opened && !m_engine.listeningAhead())
            continue;
        // The main thread hears of it once it is free; the chord, handled then too, may take the capture over first.
        QMetaObject::invokeMethod(
            this, [this, press] { closeOnceSettled(kTakeOver, press); }, Qt::QueuedConnection);
    }
}

void ChordListenAhead::closeOnceSettled(Clock::Duration after, quint64 press)
{
    // One check at a time: the latest press's.
    m_check.cancel();
    const Clock::Duration due = m_clock.elapsed() + after;
    m_check = m_clock.schedule(after, [this, due, press] {
        if (!m_engine.listeningAhead())
            return;
        const quint64 latest = m_presses;
        if (latest != press)
            closeOnceSettled(kTakeOver, latest);
        else if (m_clock.elapsed() - due <= kOnTime)
            m_engine.stopListeningAhead();
        else
            closeOnceSettled(kSettleCheck, press);
    });
}
