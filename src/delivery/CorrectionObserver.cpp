#include "delivery/CorrectionObserver.h"

#include "delivery/CorrectionPairs.h"
#include "support/AppError.h"
#include "support/QueueFuture.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <qcoro/qcorofuture.h>

#include <stdexcept>

namespace CorrectionLearning {

namespace {

// text begins with the characters of head, compared canonically.
bool startsWithCharacters(const QStringList &text, const QStringList &head)
{
    if (text.size() < head.size())
        return false;
    for (qsizetype i = 0; i < head.size(); ++i)
        if (!Text::nfcEquals(text[i], head[i]))
            return false;
    return true;
}

bool endsWithCharacters(const QStringList &text, const QStringList &tail)
{
    if (text.size() < tail.size())
        return false;
    const qsizetype offset = text.size() - tail.size();
    for (qsizetype i = 0; i < tail.size(); ++i)
        if (!Text::nfcEquals(text[offset + i], tail[i]))
            return false;
    return true;
}

} // namespace

bool isAutoLearnEnabled(const Settings &settings)
{
    return settings.isOnUnlessFalse(kAutoLearnKey);
}

StepOutcome Observation::step(const std::optional<QString> &value, Clock::Duration now,
                              std::optional<Clock::Duration> lastTypingAt)
{
    if (now - started >= kLifetime || !value)
        return StepOutcome::finish;
    if (!verified) {
        if (Text::nfcEquals(*value, prefix + original + suffix)) {
            verified = true;
            return StepOutcome::keepWatching;
        }
        // Past the window the paste did not arrive where it was expected.
        return now - started > kArrivalWindow ? StepOutcome::abandon : StepOutcome::keepWatching;
    }

    const QStringList characters = Text::graphemes(*value);
    const QStringList head = Text::graphemes(prefix);
    const QStringList tail = Text::graphemes(suffix);
    // A change around the stretch means the text moved under us: what is in between can no longer be trusted.
    if (!startsWithCharacters(characters, head) || !endsWithCharacters(characters, tail))
        return StepOutcome::abandon;
    if (characters.size() < head.size() + tail.size())
        return StepOutcome::abandon;
    const QString middle = characters.mid(head.size(), characters.size() - head.size() - tail.size()).join(QString());
    if (Text::nfcEquals(middle, previous))
        return StepOutcome::keepWatching;
    // Only the user's own recent keys explain a change; typing before the paste does not.
    if (lastTypingAt && *lastTypingAt > started && now - *lastTypingAt < kTypingWindow) {
        previous = middle;
        edited = Text::nfcEquals(middle, original) ? std::nullopt : std::optional<QString>(middle);
        changedAt = now;
        return StepOutcome::keepWatching;
    }
    return StepOutcome::abandon;
}

} // namespace CorrectionLearning

using CorrectionLearning::Observation;
using CorrectionLearning::StepOutcome;

namespace {

// Passes every message on and notes whether one ran out of time: what the readers make of a missing answer (an
// absent attribute, not a text field) is then not to be trusted.
class LateAnswerWatch final : public AccessibilityBackend {
public:
    explicit LateAnswerWatch(AccessibilityBackend &ax)
        : m_ax(ax)
    {}
    bool late() const { return m_late; }

    bool isTrusted() override { return m_ax.isTrusted(); }
    std::optional<std::pair<AxElement, qint32>> focusedElement(Timeout timeout) override
    {
        return m_ax.focusedElement(timeout);
    }
    std::optional<AxElement> applicationElement(qint32 pid) override { return m_ax.applicationElement(pid); }
    std::optional<qint32> pid(const AxElement &element) override { return m_ax.pid(element); }
    AxReply attribute(const AxElement &element, const QString &name, Timeout timeout) override
    {
        return noted(m_ax.attribute(element, name, timeout));
    }
    AxReply attributeValueCount(const AxElement &element, const QString &name, Timeout timeout) override
    {
        return noted(m_ax.attributeValueCount(element, name, timeout));
    }
    AxReply attributeValues(const AxElement &element, const QString &name, qint64 index, qint64 maxCount,
                            Timeout timeout) override
    {
        return noted(m_ax.attributeValues(element, name, index, maxCount, timeout));
    }
    AxReply parameterizedAttribute(const AxElement &element, const QString &name, const AxValue &parameter,
                                   Timeout timeout) override
    {
        return noted(m_ax.parameterizedAttribute(element, name, parameter, timeout));
    }
    qint32 setAttribute(const AxElement &element, const QString &name, const AxValue &value, Timeout timeout) override
    {
        return m_ax.setAttribute(element, name, value, timeout);
    }

private:
    AxReply noted(AxReply reply)
    {
        m_late = m_late || reply.error == AxError::cannotComplete;
        return reply;
    }

    AccessibilityBackend &m_ax;
    bool m_late = false;
};

} // namespace

AccessibilityWatchedFieldReader::AccessibilityWatchedFieldReader(AccessibilityBackend &ax, const Clock &clock)
    : m_ax(ax)
    , m_clock(clock)
{}

QCoro::Task<FieldReading> AccessibilityWatchedFieldReader::read(FocusContext::EditTarget target)
{
    AccessibilityBackend *ax = &m_ax;
    const Clock *clock = &m_clock;
    // Named, not a temporary of the awaited expression: GCC 12 destroys such temporaries twice.
    std::function<FieldReading()> work = [ax, clock, target] {
        return CorrectionObserver::readWatchedField(*ax, *clock, target);
    };
    QFuture<FieldReading> reading = runOnQueue(m_queue, std::move(work));
    co_return co_await reading;
}

CorrectionObserver::CorrectionObserver(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    if (!m_deps.lastTypingAt || !m_deps.learn)
        throw std::invalid_argument("CorrectionObserver needs lastTypingAt and learn");
}

CorrectionObserver::~CorrectionObserver()
{
    m_task.cancel();
}

FieldReading CorrectionObserver::readWatchedField(AccessibilityBackend &backend, const Clock &clock,
                                                  const FocusContext::EditTarget &target)
{
    LateAnswerWatch ax(backend);
    // The search for the focus gives none both when nothing has it and when it ran out of time: only the time it
    // took tells them apart.
    const Clock::Duration asked = clock.elapsed();
    const auto focused = FocusContext::focusedElement(ax);
    if (!focused)
        return clock.elapsed() - asked >= FocusContext::focusTimeout ? FieldReading::unanswered()
                                                                     : FieldReading::gone();
    const auto &[element, pid] = *focused;
    // X11 has no system-wide secure keyboard entry: a focused password field stands for it, and nothing more is
    // asked of such a field.
    if (FocusContext::stringAttribute(ax, element, AxAttribute::role) == QLatin1String("AXSecureTextField"))
        return FieldReading::gone();
    if (ax.late())
        return FieldReading::unanswered();
    if (pid != target.pid || element != target.element)
        return FieldReading::gone();
    const bool plain = FocusContext::isPlainTextField(ax, element);
    const std::optional<QString> value = plain ? FocusContext::valueText(ax, element) : std::nullopt;
    if (ax.late())
        return FieldReading::unanswered();
    if (!value || value->size() > FocusContext::editTargetMaxUnits)
        return FieldReading::gone();
    return FieldReading::of(*value);
}

void CorrectionObserver::begin(const QString &text, const FocusContext::EditTarget &target, const QUuid &generation)
{
    if (generation != m_generation)
        return;
    finish(true);
    if (!CorrectionLearning::isAutoLearnEnabled(m_deps.settings) ||
        Text::graphemeCount(text) > CorrectionLearning::kMaxTextCharacters)
        return;
    const qint64 units = target.before.size();
    const AxRange &selection = target.selection;
    // A range outside the value cannot say where the paste went.
    if (selection.location < 0 || selection.length < 0 || selection.location + selection.length > units)
        return;

    m_session = QUuid::createUuid();
    Observation observation;
    observation.original = text;
    observation.prefix = target.before.left(selection.location);
    observation.suffix = target.before.mid(selection.location + selection.length);
    observation.started = m_deps.clock.elapsed();
    observation.previous = text;
    m_observation = std::move(observation);
    startPolling(target);
}

void CorrectionObserver::finish(bool evaluate)
{
    if (evaluate && CorrectionLearning::isAutoLearnEnabled(m_deps.settings) && m_observation) {
        const Clock::Duration now = m_deps.clock.elapsed();
        const std::optional<Clock::Duration> typing = m_deps.lastTypingAt();
        const Observation &o = *m_observation;
        const bool typingQuiet = !typing || now - *typing >= kQuietPeriod;
        const bool stretchQuiet = !o.changedAt || now - *o.changedAt >= kQuietPeriod;
        if (typingQuiet && o.verified && o.edited && stretchQuiet) {
            if (const std::optional<CorrectionLearning::Pair> pair =
                    CorrectionLearning::extractPair(o.original, *o.edited);
                pair)
                m_deps.learn(pair->wrong, pair->right, m_session);
        }
    }
    m_task.cancel();
    m_task = TaskHandle();
    m_observation.reset();
    m_generation = QUuid::createUuid();
}

bool CorrectionObserver::expired() const
{
    return !m_observation || m_deps.clock.elapsed() - m_observation->started >= Observation::kLifetime;
}

void CorrectionObserver::startPolling(const FocusContext::EditTarget &target)
{
    QPointer<CorrectionObserver> self(this);
    const QUuid generation = m_generation;
    m_task = TaskHandle::start([self, generation, target](CancelToken token) -> QCoro::Task<void> {
        return pollLoop(self, generation, target, token);
    });
}

QCoro::Task<void> CorrectionObserver::pollLoop(QPointer<CorrectionObserver> self, QUuid generation,
                                               FocusContext::EditTarget target, CancelToken token)
{
    // Each check reads the token first: the observer cancels it from its destructor, while the pointer still holds.
    const auto stale = [&] { return token.isCancelled() || !self || self->m_generation != generation; };
    while (!stale()) {
        try {
            co_await self->m_deps.clock.sleep(kPollInterval, token);
        } catch (const CancelledError &) {
        }
        if (stale())
            co_return;
        if (!CorrectionLearning::isAutoLearnEnabled(self->m_deps.settings)) {
            self->finish(false);
            co_return;
        }
        if (self->expired()) {
            self->finish(true);
            co_return;
        }
        const FieldReading reading = co_await self->m_deps.reader.read(target);
        if (stale())
            co_return;
        if (self->expired()) {
            self->finish(true);
            co_return;
        }
        // A read that ran out of time is made again at the next poll, with the paste's arrival still to be judged.
        if (reading.status == FieldReading::Status::unanswered)
            continue;
        const std::optional<Clock::Duration> typing =
            self->m_deps.lastTypingAt ? self->m_deps.lastTypingAt() : std::nullopt;
        switch (self->m_observation->step(reading.text(), self->m_deps.clock.elapsed(), typing)) {
        case StepOutcome::keepWatching:
            break;
        case StepOutcome::finish:
            self->finish(true);
            co_return;
        case StepOutcome::abandon:
            self->finish(false);
            co_return;
        }
    }
}

#include "moc_CorrectionObserver.cpp"
