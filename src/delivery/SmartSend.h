#pragma once

#include "llm/LLMClient.h"
#include "platform/Accessibility.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

// The records of a smart-send step: a decision about which control sends a drafted message, taken over a snapshot of
// an application's controls. Data only: nothing in the application gives them behaviour yet.
namespace SmartSend {

enum class Action { sendDraft, sendQueued, nativeReturn, none };

QString toString(Action action);
// Exact raw value; none for any other text.
std::optional<Action> actionFromString(const QString &text);

// JSON: "action" (required) and "target" (written only when present).
struct Decision {
    Action action = Action::none;
    std::optional<qint64> target;

    bool operator==(const Decision &) const = default;

    static std::optional<Decision> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

// One control of the application's window. JSON keys are the field names; all eight are written and required.
struct Control {
    QList<qint64> path;
    QString role;
    QString identifier;
    QString label;
    QString help;
    bool enabled = false;
    bool pressable = false;
    QString identityDigest;

    bool operator==(const Control &) const = default;

    static std::optional<Control> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

struct Snapshot {
    QString scope;
    QString app;
    QList<Control> controls;
    QList<qint64> focusedPath;
    QString inputDigest;
    std::optional<bool> inputBlank;
    bool complete = false;

    bool operator==(const Snapshot &) const = default;
};

struct Cache {
    struct Entry {
        Snapshot snapshot;
        Decision decision;
        double expires = 0; // seconds
    };

    QList<Entry> entries;
};

} // namespace SmartSend

// Accessibility access of a smart-send step.
namespace SmartSendAX {

// Nine replaceable operations; time-outs in seconds.
struct Access {
    std::function<bool()> trusted;
    std::function<AxElement(qint32 pid)> app;
    std::function<AxElement()> system;
    std::function<std::optional<qint32>(const AxElement &)> owner;
    std::function<std::optional<qint32>()> foreground;
    std::function<std::pair<qint32, std::optional<AxValue>>(const AxElement &, const QString &attribute, float timeout)>
        read;
    std::function<qint32(const AxElement &)> enable;
    std::function<std::pair<qint32, qint64>(const AxElement &, float timeout)> count;
    std::function<std::pair<qint32, std::optional<QList<AxElement>>>(const AxElement &, qint64 maxCount, float timeout)>
        children;
};

enum class Execution { pressed, nativeReturn, changed, failed };

struct Capture {
    SmartSend::Snapshot snapshot;
    qint32 pid = 0;
    AxElement window;
    AxElement focus;
    AxElement root;
    QString windowTitle;
};

class CodexAnchor {
public:
    std::optional<AxElement> focus;
    std::optional<AxElement> window;
};

// The state of one bounded read of an application's controls.
struct Reader {
    struct CachedRead {
        AxElement element;
        QString attribute;
        std::optional<AxValue> value;
        qint32 error = AxError::success;
    };

    double started = 0;
    double budget = 0;
    Access access;
    bool codex = false;
    QHash<quint64, QList<CachedRead>> cached;
    bool failed = false;
    qint32 lastStatus = AxError::success;
    QString lastFault;
    qint64 reads = 0;
};

} // namespace SmartSendAX

// The main-thread owner of smart-send steps, with the environment it runs in.
class SmartSendCoordinator final {
public:
    struct Outcome {
        enum class Kind { stopped, pressed, nativeReturn, commandReturn };
        Kind kind = Kind::stopped;
        QString reason; // stopped only

        bool operator==(const Outcome &) const = default;
    };

    struct Environment {
        std::function<bool()> enabled;
        std::function<LLMClient::Config()> config;
        std::function<std::optional<qint32>()> foreground;
        std::function<QCoro::Task<SmartSendAX::Capture>(qint32 pid)> capture;
        std::function<QCoro::Task<QString>(SmartSend::Snapshot, LLMClient::Config)> recognize;
        std::function<QCoro::Task<SmartSendAX::Execution>(SmartSend::Decision, SmartSendAX::Capture)> execute;
        std::function<bool()> dryRun;
        std::function<double()> now;
        std::function<QCoro::Task<std::optional<Outcome>>(qint32 pid)> localSend;
    };

    explicit SmartSendCoordinator(Environment environment)
        : environment(std::move(environment))
    {}

    Environment environment;
    SmartSend::Cache cache;
    QString configuration;
    double retryAfter = 0;
};
