// The voice-command side of the presentation: the phase the coordinator sets, its texts, cues and the dismissal of a
// finished command.
#include "agent/AssistantPresentation.h"

#include "agent/AgentTaskBoard.h"
#include "support/AppError.h"
#include "support/Text.h"

#include <algorithm>

// Gives no sign of whether the delay ran out or the token fired, so callers must check the token
// after each wait. Exceptions other than CancelledError still pass through. The clock is held by
// reference and has to outlive the sleep.
QCoro::Task<void> AssistantPresentation::sleepThroughCancel(Clock &clock, Clock::Duration delay, CancelToken token)
{
    try {
        co_await clock.sleep(delay, token);
    } catch (const CancelledError &) {
    }
}

// Delegates with an empty PlaySound and fills it in afterwards. The lambda holds a bare pointer
// into m_ownSound, which stays valid because both are members and m_ownSound is declared first, so
// it is destroyed last.
AssistantPresentation::AssistantPresentation(Clock &clock, Settings &settings, QObject *parent)
    : AssistantPresentation(clock, PlaySound(), parent)
{
    m_ownSound = std::make_unique<AgentWakeSound>(settings);
    m_playSound = [sound = m_ownSound.get()](AgentWakeSound::Cue cue) { sound->play(cue); };
}

// The change time starts at the present, so a command's age can be computed before any phase is
// set. The clock is kept by reference and must outlive this object.
AssistantPresentation::AssistantPresentation(Clock &clock, PlaySound playSound, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_playSound(std::move(playSound))
    , m_commandChangedAt(clock.now())
{}

AssistantPresentation::~AssistantPresentation()
{
    // A woken timer sees its token fired and touches nothing.
    m_dismissTask.cancel();
    cancelDepartures();
}

// Stores the text as given; trimming is left to updateCommandTranscript. An empty text lets
// commandTitle fall back to the action.
void AssistantPresentation::setCommandTranscript(const QString &text)
{
    publish(m_commandTranscript, text, &AssistantPresentation::commandTranscriptChanged);
}

void AssistantPresentation::setCommandAction(const std::optional<AssistantActivity> &action)
{
    publish(m_commandAction, action, &AssistantPresentation::commandActionChanged);
}

// statusText measures a working command's age from this time, so a new value restarts the wait for
// the slow texts.
void AssistantPresentation::setCommandChangedAt(const QDateTime &time)
{
    publish(m_commandChangedAt, time, &AssistantPresentation::commandChangedAtChanged);
}

// While on, a due dismissal keeps waiting; it notices the change at its next recheck.
void AssistantPresentation::setCommandDetailsExpanded(bool on)
{
    publish(m_commandDetailsExpanded, on, &AssistantPresentation::commandDetailsExpandedChanged);
}

void AssistantPresentation::bumpRevision()
{
    // The counter differs each time, so unlike publish this signals on every call.
    ++m_revision;
    Q_EMIT revisionChanged();
    Q_EMIT changed();
}

void AssistantPresentation::setSelectedTaskID(const std::optional<QString> &id)
{
    publish(m_selectedTaskID, id, &AssistantPresentation::selectedTaskIDChanged);
}

void AssistantPresentation::setExpanded(bool on)
{
    publish(m_expanded, on, &AssistantPresentation::expandedChanged);
}

void AssistantPresentation::setCommand(const CommandPhase &phase, std::optional<double> dismissAfter,
                                       const QString &result)
{
    // Copied before publish overwrites m_command; the tests below compare against it.
    const CommandPhase old = m_command;
    // Done before anything else, even for a repeated phase, so a timer from an earlier success
    // cannot hide what is set now.
    ++m_commandGeneration;
    m_dismissTask.cancel();
    m_dismissTask = TaskHandle();
    publish(m_command, phase, &AssistantPresentation::commandChanged);

    using Kind = CommandPhase::Kind;
    if (phase.kind == Kind::listening && old.kind == Kind::listening) {
        // Still the same command being heard: its transcript and face stay, and no cue repeats.
        refresh();
        // Leaves before the change time and the level are touched, so repeated listening does not
        // restart the command's age.
        return;
    }
    switch (phase.kind) {
    case Kind::listening:
        setExpanded(false);
        setSelectedTaskID(std::nullopt);
        setCommandTranscript(QString());
        setCommandAction(std::nullopt);
        publish(m_commandResult, QString(), &AssistantPresentation::commandResultChanged);
        setCommandDetailsExpanded(false);
        break;
    case Kind::success:
        // An empty result is allowed; statusText then says "已完成".
        publish(m_commandResult, result, &AssistantPresentation::commandResultChanged);
        break;
    case Kind::error:
        // After a heard command the transcript stays, so the title still shows what the failed
        // command was.
        if (old.kind == Kind::hidden) {
            // An error without a heard command before it shows no stale text.
            setCommandTranscript(QString());
            setCommandAction(std::nullopt);
            publish(m_commandResult, QString(), &AssistantPresentation::commandResultChanged);
        }
        break;
    case Kind::hidden:
    case Kind::working:
        break;
    }
    // Errors compare with their messages: a second error with another message restarts the time
    // and sounds again, the same one does neither.
    if (phase != old)
        setCommandChangedAt(m_clock.now());
    // Only listening follows the microphone; without the reset the face would keep the last level
    // heard.
    if (phase.kind != Kind::listening)
        m_audio.setLevel(0);

    // Each transition has its cue, except the repeat of the same phase (an error repeats only with its message).
    if (phase != old && m_playSound) {
        // The test above also covers an empty m_playSound, whose call would throw
        // std::bad_function_call. Hiding is silent.
        switch (phase.kind) {
        case Kind::hidden:
            break;
        case Kind::listening:
            m_playSound(AgentWakeSound::Cue::listening);
            break;
        case Kind::working:
            m_playSound(AgentWakeSound::Cue::working);
            break;
        case Kind::success:
            m_playSound(AgentWakeSound::Cue::done);
            break;
        case Kind::error:
            m_playSound(AgentWakeSound::Cue::attention);
            break;
        }
    }

    // A command on screen holds the focused finished task.
    refresh();

    if (phase.kind == Kind::success && dismissAfter) {
        // A request for 0.5 s becomes 1.5 s, 2 s stays, and 10 s becomes 3 s.
        const double wait = std::clamp(*dismissAfter, kShortestDismissal, kLongestDismissal);
        QPointer<AssistantPresentation> self(this);
        Clock *clock = &m_clock;
        const qint64 generation = m_commandGeneration;
        // dismissal is a static function taking its arguments by value, so the coroutine's frame
        // owns copies and depends neither on this lambda nor on the presentation staying alive.
        m_dismissTask = TaskHandle::start([self, clock, wait, generation](CancelToken token) {
            return dismissal(self, clock, durationOfSeconds(wait), generation, token);
        });
    }
}

// Reads a member, so callers test their QPointer first.
bool AssistantPresentation::dismissalMayGoOn(qint64 generation, const CancelToken &token) const
{
    return !token.isCancelled() && m_commandGeneration == generation;
}

// Waits out the delay, then polls while the bubble is held or the details are open. With a 2 s
// delay and details closed at 3.1 s, the checks at 2.25 s, 2.5 s and so on find them closed at
// about 3.25 s.
QCoro::Task<void> AssistantPresentation::dismissal(QPointer<AssistantPresentation> self, Clock *clock,
                                                   Clock::Duration delay, qint64 generation, CancelToken token)
{
    co_await sleepThroughCancel(*clock, delay, token);
    if (!self || !self->dismissalMayGoOn(generation, token))
        co_return;
    while (self->m_holdingBubble || self->m_commandDetailsExpanded) {
        co_await sleepThroughCancel(*clock, kHoldRecheck, token);
        // The presentation may be destroyed or given a new command during any wait, so both tests
        // follow every co_await, before the loop condition reads a member again.
        if (!self || !self->dismissalMayGoOn(generation, token))
            co_return;
    }
    // Hidden directly: no new generation, no cue, and the change time and texts stay for a fading bubble.
    self->publish(self->m_command, CommandPhase::hidden(), &AssistantPresentation::commandChanged);
    // The command has left the screen and no longer holds finished tasks, so their departures are
    // evaluated again.
    self->refresh();
}

void AssistantPresentation::updateCommandTranscript(const QString &text)
{
    using Kind = CommandPhase::Kind;
    // A transcript arriving after the outcome is dropped and cannot change the title of a finished
    // command.
    if (m_command.kind != Kind::listening && m_command.kind != Kind::working)
        return;
    const QString trimmed = Text::trimmed(text);
    // A blank update keeps the last words heard instead of clearing the title.
    if (!trimmed.isEmpty())
        setCommandTranscript(trimmed);
}

QString AssistantPresentation::statusText(const QDateTime &now) const
{
    using Kind = CommandPhase::Kind;
    switch (m_command.kind) {
    case Kind::hidden:
        return QString();
    case Kind::listening:
        return QStringLiteral("收音中");
    case Kind::working: {
        // msecsTo yields milliseconds, so the comparison needs Clock::Duration to count in
        // milliseconds as well. An age equal to the limit is already slow.
        const bool slow = m_commandChangedAt.msecsTo(now) >= kSlowAfter.count();
        // An action means the command was understood and a tool runs; without one the speech is
        // still being recognised. Each case has a text for before and after the limit.
        if (m_commandAction)
            return slow ? m_commandAction->waiting : QStringLiteral("执行中");
        return slow ? QStringLiteral("正在等待语音服务响应") : QStringLiteral("正在识别指令");
    }
    case Kind::success:
        return m_commandResult.isEmpty() ? QStringLiteral("已完成") : m_commandResult;
    case Kind::error:
        return m_command.message;
    }
    return QString();
}

// What the user said comes before what is being done, so the title does not change when a tool
// starts.
QString AssistantPresentation::commandTitle() const
{
    if (!m_commandTranscript.isEmpty())
        return m_commandTranscript;
    if (m_commandAction)
        return m_commandAction->title;
    if (m_command.kind == CommandPhase::Kind::listening)
        return QStringLiteral("正在听…");
    return QStringLiteral("语音指令");
}

bool AssistantPresentation::showsCommand() const
{
    // An error shows even during a spoken answer; listening, working and success give way to the
    // task whose question is being answered.
    switch (m_command.kind) {
    case CommandPhase::Kind::error:
        return true;
    case CommandPhase::Kind::hidden:
        return false;
    default:
        return !isAnsweringQuestion();
    }
}

bool AssistantPresentation::isAnsweringQuestion() const
{
    // The flag alone is not enough: the focused task must also have a question open, or the bubble
    // stays with the command.
    if (!m_manager || !m_manager->answeringByVoice())
        return false;
    const AgentTask *task = focusedTask();
    return task && task->pendingQuestion();
}

AgentFaceStyle AssistantPresentation::avatarStyle() const
{
    if (m_command.kind == CommandPhase::Kind::hidden)
        return AgentFaceStyle::agent;
    // Looks only at the voice-answer flag, not at a pending question, so the face can be the
    // agent's while showsCommand is still true.
    return m_manager && m_manager->answeringByVoice() ? AgentFaceStyle::agent : AgentFaceStyle::quick;
}

#include "moc_AssistantPresentation.cpp"
