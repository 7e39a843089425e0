#pragma once

#include "delivery/FocusContext.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"
#include "support/TaskHandle.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Settings;

namespace CorrectionLearning {

inline const QString kAutoLearnKey = QStringLiteral("dictionary.autoLearn");

// Automatic learning is on unless the setting holds the bool false.
bool isAutoLearnEnabled(const Settings &settings);

enum class StepOutcome {
    keepWatching = 0,
    finish = 1,  // end and evaluate
    abandon = 2, // end without learning
};

// One watched insertion: the pasted text between the field's text before and after the insertion point. Times are
// Clock::elapsed() stamps, the time base of the typing time.
struct Observation {
    static constexpr Clock::Duration kLifetime{60000};
    static constexpr Clock::Duration kArrivalWindow{2000};
    static constexpr Clock::Duration kTypingWindow{2000};

    QString original;
    QString prefix;
    QString suffix;
    Clock::Duration started{0};
    bool verified = false;
    QString previous;                         // the middle stretch as last accepted
    std::optional<Clock::Duration> changedAt; // none: never changed
    std::optional<QString> edited;            // the middle stretch when it differs from original

    // One poll: value is the field's text (none when it can no longer be read), lastTypingAt the time of the user's
    // last typing key (none: never).
    StepOutcome step(const std::optional<QString> &value, Clock::Duration now,
                     std::optional<Clock::Duration> lastTypingAt);
};

} // namespace CorrectionLearning

// One read of the watched field. A read that ran out of time says nothing about the field (the target, or this
// machine, is only busy): the field is read again at the next poll.
struct FieldReading {
    enum class Status {
        read = 0,       // value holds the field's text
        gone = 1,       // no longer the focused, readable plain-text field of the target
        unanswered = 2, // a message ran out of time
    };
    Status status = Status::gone;
    QString value;

    static FieldReading of(QString text) { return {Status::read, std::move(text)}; }
    static FieldReading gone() { return {}; }
    static FieldReading unanswered() { return {Status::unanswered, {}}; }
    // The text when read; none when gone (or unanswered).
    std::optional<QString> text() const { return status == Status::read ? std::optional(value) : std::nullopt; }

    bool operator==(const FieldReading &) const = default;
};

// Reads the watched field again for the observer.
class WatchedFieldReader {
public:
    virtual ~WatchedFieldReader() = default;
    virtual QCoro::Task<FieldReading> read(FocusContext::EditTarget target) = 0;
};

// Reads through an accessibility backend on a worker thread of its own: the messages block for up to their timeout,
// which the main thread must never wait for. The clock tells a focus search that gave up at its timeout.
class AccessibilityWatchedFieldReader final : public WatchedFieldReader {
public:
    AccessibilityWatchedFieldReader(AccessibilityBackend &ax, const Clock &clock);
    QCoro::Task<FieldReading> read(FocusContext::EditTarget target) override;

private:
    AccessibilityBackend &m_ax;
    const Clock &m_clock;
    SerialQueue m_queue{QStringLiteral("correction-field")};
};

// Watches the field after a paste for up to 60 s, follows the user's typing inside the pasted stretch and, once the
// user has been quiet for a while, learns the correction they made. One per process; main thread.
class CorrectionObserver final : public QObject {
    Q_OBJECT
public:
    static constexpr Clock::Duration kPollInterval{750};
    static constexpr Clock::Duration kQuietPeriod{4000};

    struct Dependencies {
        const Settings &settings;
        Clock &clock;
        WatchedFieldReader &reader;
        // The time of the user's last typing key on the clock's elapsed() scale; none when never.
        std::function<std::optional<Clock::Duration>()> lastTypingAt;
        // Receives each learned pair with the session of the insertion it came from (the dictionary store). Both
        // functions are required.
        std::function<void(const QString &wrong, const QString &right, const QUuid &session)> learn;
    };

    explicit CorrectionObserver(Dependencies dependencies, QObject *parent = nullptr);
    ~CorrectionObserver() override;

    // Read before pasting and handed to begin: a finish in between makes that begin stale.
    QUuid generation() const { return m_generation; }
    // Starts watching the pasted text in the target captured before the paste.
    void begin(const QString &text, const FocusContext::EditTarget &target, const QUuid &generation);
    // Ends the observation; with evaluate, first learns its correction when the user has been quiet long enough.
    void finish(bool evaluate);

    const std::optional<CorrectionLearning::Observation> &observation() const { return m_observation; }
    QUuid session() const { return m_session; }

    // The target's field as it reads now; gone when it cannot be read as that field any more (focus moved, a
    // password field, unreadable or too long), unanswered when a message, or the search for the focus (timed on the
    // clock), ran out of time. Blocking: never on the main thread.
    static FieldReading readWatchedField(AccessibilityBackend &ax, const Clock &clock,
                                         const FocusContext::EditTarget &target);

private:
    void startPolling(const FocusContext::EditTarget &target);
    static QCoro::Task<void> pollLoop(QPointer<CorrectionObserver> self, QUuid generation,
                                      FocusContext::EditTarget target, CancelToken token);
    bool expired() const;

    Dependencies m_deps;
    TaskHandle m_task;
    QUuid m_generation = QUuid::createUuid();
    std::optional<CorrectionLearning::Observation> m_observation;
    QUuid m_session = QUuid::createUuid();
};
