#include "input/HotkeyMonitor.h"

#include "input/AgentPromptQueries.h"
#include "input/HotkeySlot.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QGuiApplication>
#include <QPointer>

namespace {

constexpr auto kCaptureTimeout = std::chrono::milliseconds(8000);
// A prompt takes keys once it has been shown a moment (AgentPromptQueries::hasKeyboardActionableTask): what is
// published is read again after that.
constexpr auto kPromptSettles = std::chrono::milliseconds(350);

} // namespace

// The agent's prompts as the main thread last saw them, readable on any thread.
class HotkeyMonitor::PublishedPrompts final : public AgentPromptQueries {
public:
    void publish(const AgentPromptQueries &agent)
    {
        m_approval = agent.hasTaskAwaitingApproval();
        m_answer = agent.hasTaskAwaitingAnswer();
        m_input = agent.hasTaskAwaitingInput();
        m_actionable = agent.hasKeyboardActionableTask();
    }
    bool hasTaskAwaitingApproval() const override { return m_approval; }
    bool hasTaskAwaitingAnswer() const override { return m_answer; }
    bool hasTaskAwaitingInput() const override { return m_input; }
    bool hasKeyboardActionableTask() const override { return m_actionable; }
    // The answers have no effects: nothing is closed from there.
    bool dismissFinishedByKey() override { return false; }

private:
    std::atomic<bool> m_approval{false};
    std::atomic<bool> m_answer{false};
    std::atomic<bool> m_input{false};
    std::atomic<bool> m_actionable{false};
};

HotkeyMonitor::HotkeyMonitor(Settings &settings, Clock &clock, GlobalKeyboardSource &source,
                             const KeyboardMapping &keys, AgentPromptQueries &agent,
                             std::function<bool()> ownTextFieldFocused, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_source(source)
    , m_keys(keys)
    , m_agent(agent)
    , m_ownTextFieldFocused(std::move(ownTextFieldFocused))
    , m_machine(clock, agent, m_ownTextFieldFocused, [this] { return activeBindings(); })
    , m_publishedPrompts(std::make_unique<PublishedPrompts>())
    , m_answerRules(
          m_answerClock, *m_publishedPrompts, [this] { return m_ownTextFieldFocusedPublished.load(); },
          [this] { return m_answerBindings; })
{
    connect(&m_settings, &Settings::changed, this, [this](const QString &key) {
        if (m_running && key.startsWith(QLatin1String("hotkey.chord.")))
            updateGrabs();
    });
    connect(&m_agent, &AgentPromptQueries::pendingRequestsChanged, this, [this] {
        publishForAnswers();
        m_republish = m_clock.schedule(kPromptSettles, [this] { publishForAnswers(); });
        if (m_running)
            updateGrabs();
    });
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::focusObjectChanged, this,
                [this] { m_ownTextFieldFocusedPublished = m_ownTextFieldFocused(); });
}

HotkeyMonitor::~HotkeyMonitor()
{
    m_captureDeadline.cancel();
    m_republish.cancel();
    if (m_machine.capturing())
        m_source.setKeyboardCaptured(false);
    uninstall();
}

void HotkeyMonitor::install()
{
    if (m_running)
        return;
    publishForAnswers();
    m_source.setGrabAnswerer([this](const GlobalKeyEvent &event) { return answerGrabbed(event); });
    m_running = m_source.start([this](const GlobalKeyEvent &event) { return handleEvent(event); });
    m_installed = m_running;
    if (!m_running)
        return;
    m_source.setGrabsRetakenHandler([this](const QList<KeyGrab> &failed) {
        if (m_running)
            noteRefusedGrabs(failed);
    });
    updateGrabs();
    if (m_machine.capturing())
        m_source.setKeyboardCaptured(true);
}

void HotkeyMonitor::uninstall()
{
    m_machine.resetSession();
    {
        const std::lock_guard lock(m_answerLock);
        m_answerRules.resetSession();
    }
    if (m_running)
        m_source.stop();
    m_running = false;
    m_installed = false;
    m_refused.clear();
}

void HotkeyMonitor::setReviewWaiting(bool waiting, std::optional<quint64> targetWindow)
{
    const quint64 window = waiting ? targetWindow.value_or(0) : 0;
    if (waiting == m_machine.reviewWaiting() && window == m_machine.reviewTargetWindow())
        return;
    m_machine.setReviewWaiting(waiting, window);
    {
        const std::lock_guard lock(m_answerLock);
        m_answerRules.setReviewWaiting(waiting, window);
    }
    if (m_running)
        updateGrabs();
}

void HotkeyMonitor::updateGrabs()
{
    // An agent's prompt takes its keys wherever the focus is; a review card's are held only in the dictation's
    // target, where the card's keys land before the card has the focus.
    QList<KeyGrab> grabs = chordGrabs(m_settings);
    const quint64 reviewWindow = m_machine.reviewTargetWindow();
    const bool approvalOrInput = m_agent.hasTaskAwaitingApproval() || m_agent.hasTaskAwaitingInput();
    if (approvalOrInput || m_agent.hasTaskAwaitingAnswer())
        grabs.append(promptGrabs(HotkeyStateMachine::escapeKey, 0));
    else if (reviewWindow)
        grabs.append(promptGrabs(HotkeyStateMachine::escapeKey, reviewWindow));
    if (approvalOrInput || reviewWindow) {
        const quint64 window = approvalOrInput ? 0 : reviewWindow;
        grabs.append(promptGrabs(HotkeyStateMachine::returnKey, window));
        grabs.append(promptGrabs(HotkeyStateMachine::enterKey, window));
    }
    noteRefusedGrabs(m_source.setGrabs(grabs));
}

QList<KeyGrab> HotkeyMonitor::promptGrabs(quint16 key, quint64 window)
{
    // Escape is swallowed whatever is held; Return and Enter answer a prompt only without Control, Option and
    // Command, so those combinations stay with the focused window.
    const QList<Hotkey> modifiers =
        key == HotkeyStateMachine::escapeKey
            ? QList<Hotkey>{Hotkey::leftShift, Hotkey::leftControl, Hotkey::leftOption, Hotkey::leftCommand}
            : QList<Hotkey>{Hotkey::leftShift};
    QList<KeyGrab> grabs;
    for (int subset = 0; subset < (1 << modifiers.size()); ++subset) {
        HotkeySet mods;
        for (int i = 0; i < modifiers.size(); ++i)
            if (subset & (1 << i))
                mods.insert(modifiers[i]);
        grabs.append({mods, key, true, window});
    }
    return grabs;
}

void HotkeyMonitor::noteRefusedGrabs(const QList<KeyGrab> &failed)
{
    bool chordsHeld = true;
    for (const KeyGrab &grab : failed) {
        // A grab held on a window fails also when the window has gone (the dictation's target closed): no
        // shortcut of the user's is lost.
        if (!m_refused.contains(grab) && !grab.window)
            Log::line(QStringLiteral("[Hotkey] 无法注册快捷键 %@（已被其他程序占用或键盘上没有该键）"),
                      {grab.displayText(m_keys)});
        chordsHeld = chordsHeld && grab.promptKey;
    }
    m_refused = failed;
    m_installed = m_running && chordsHeld;
    publishForAnswers();
}

void HotkeyMonitor::publishForAnswers()
{
    m_publishedPrompts->publish(m_agent);
    m_ownTextFieldFocusedPublished = m_ownTextFieldFocused();
    QList<HotkeyBinding> bindings = activeBindings();
    const std::lock_guard lock(m_answerLock);
    m_answerBindings = std::move(bindings);
}

bool HotkeyMonitor::answerGrabbed(const GlobalKeyEvent &event)
{
    const std::lock_guard lock(m_answerLock);
    return m_answerRules.handle(event).swallow;
}

QList<HotkeyBinding> HotkeyMonitor::activeBindings() const
{
    // A keyed chord whose grab another program holds stays inactive: that program gets the key, and firing from the
    // events we still observe would make both act on one press.
    QList<HotkeyBinding> list = bindings(m_settings);
    list.removeIf([this](const HotkeyBinding &binding) {
        return binding.chord.key && m_refused.contains(KeyGrab{binding.chord.mods, *binding.chord.key, false});
    });
    return list;
}

bool HotkeyMonitor::handleEvent(const GlobalKeyEvent &event)
{
    // What the answers read follows each key the main thread handles; between keys it follows the prompts, the
    // bindings and the focus.
    publishForAnswers();
    // Mac key codes by position: V, and Help where PC keyboards have Insert.
    constexpr quint16 kKeyV = 9;
    constexpr quint16 kKeyInsert = 114;
    if (event.type == GlobalKeyEvent::Type::keyDown && !event.isRepeat && onPasteChord &&
        ((event.key == kKeyV && event.mods.hasControl()) ||
         (event.key == kKeyInsert && event.mods.hasShift() && !event.mods.hasControl())))
        onPasteChord();
    const HotkeyStateMachine::Outcome outcome = m_machine.handle(event);
    for (const HotkeyStateMachine::Effect &effect : outcome.effects) {
        if (effect.kind == HotkeyStateMachine::Effect::Kind::captureFinished) {
            // The machine has left the capture already; the rest happens with the other effects, after the
            // source has its answer.
            m_captureDeadline.cancel();
            auto handler = std::exchange(m_captureHandler, nullptr);
            QMetaObject::invokeMethod(
                this,
                [this, handler = std::move(handler), chord = effect.chord] {
                    if (!m_machine.capturing())
                        m_source.setKeyboardCaptured(false);
                    if (handler)
                        handler(chord);
                },
                Qt::QueuedConnection);
            continue;
        }
        QMetaObject::invokeMethod(
            this,
            [this, effect, at = event.at] {
                m_firedAt = at;
                runEffect(effect);
                m_firedAt.reset();
            },
            Qt::QueuedConnection);
    }
    return outcome.swallow;
}

void HotkeyMonitor::runEffect(const HotkeyStateMachine::Effect &effect)
{
    using Kind = HotkeyStateMachine::Effect::Kind;
    switch (effect.kind) {
    case Kind::fire:
        switch (effect.action.kind) {
        case HotkeyAction::Kind::mode:
            if (onToggle)
                onToggle(effect.action.dictationMode);
            break;
        case HotkeyAction::Kind::switchRing:
            if (onSwitch)
                onSwitch(effect.action.direction);
            break;
        case HotkeyAction::Kind::undoInjection:
            if (onUndo)
                onUndo();
            break;
        }
        break;
    case Kind::escape:
        if (onEscape)
            onEscape();
        break;
    case Kind::returnKey:
        if (onReturn)
            onReturn(effect.shift);
        break;
    case Kind::reviewReturn:
        if (onReviewReturn)
            onReviewReturn();
        break;
    case Kind::dismissFinishedByKey:
        m_agent.dismissFinishedByKey();
        break;
    case Kind::captureFinished:
        break;
    }
}

void HotkeyMonitor::beginCapture(CaptureHandler handler)
{
    endCapture(std::nullopt);
    m_machine.beginCapture();
    {
        const std::lock_guard lock(m_answerLock);
        m_answerRules.beginCapture();
    }
    m_captureHandler = std::move(handler);
    QPointer<HotkeyMonitor> self(this);
    m_captureDeadline = m_clock.schedule(kCaptureTimeout, [self] {
        if (self)
            self->endCapture(std::nullopt);
    });
    if (m_running)
        m_source.setKeyboardCaptured(true);
}

void HotkeyMonitor::endCapture(std::optional<KeyChord> result)
{
    m_captureDeadline.cancel();
    const bool wasCapturing = m_machine.capturing();
    m_machine.endCapture();
    {
        const std::lock_guard lock(m_answerLock);
        m_answerRules.endCapture();
    }
    auto handler = std::exchange(m_captureHandler, nullptr);
    if (wasCapturing && m_running)
        m_source.setKeyboardCaptured(false);
    if (handler)
        handler(result);
}

QList<KeyGrab> HotkeyMonitor::chordGrabs(const Settings &settings)
{
    QList<KeyGrab> grabs;
    for (const HotkeyBinding &binding : bindings(settings)) {
        // fn cannot be observed on PC keyboards: such a chord is kept and shown but never fires.
        if (binding.chord.key && !binding.chord.mods.contains(Hotkey::fn))
            grabs.append({binding.chord.mods, *binding.chord.key, false});
    }
    return grabs;
}

QList<HotkeyBinding> HotkeyMonitor::bindings(const Settings &settings)
{
    QList<HotkeyBinding> list;
    for (HotkeySlot slot : HotkeySlots::allCases()) {
        const auto stored = chord(settings, slot);
        if (!stored)
            continue;
        // Chords compare as sets, so texts that differ only in the order of their parts are one chord.
        const bool taken =
            std::any_of(list.cbegin(), list.cend(), [&](const HotkeyBinding &b) { return b.chord == *stored; });
        if (!taken)
            list.append({*stored, HotkeySlots::action(slot)});
    }
    return list;
}

std::optional<KeyChord> HotkeyMonitor::chord(const Settings &settings, HotkeySlot slot)
{
    if (slot == HotkeySlot::translation)
        return std::nullopt;
    const auto text = settings.stringValue(HotkeySlots::settingsKey(slot));
    if (!text)
        return std::nullopt;
    return KeyChord::parse(*text);
}

QStringList HotkeyMonitor::displayParts(const KeyChord &chord) const
{
    return KeyChord::displayParts(chord, m_keys);
}

#include "moc_HotkeyMonitor.cpp"
