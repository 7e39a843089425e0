#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One line of the agent's visible plan, with its state as the model gave it ("pending", "doing", "done", "skipped"
// or anything else the model sends).
struct AgentPlanStep {
    QString text;
    QString status;

    bool operator==(const AgentPlanStep &) const = default;

    // {"text": …, "status": …}
    QJsonObject toJson() const;
    // Both keys required, both strings.
    static std::optional<AgentPlanStep> fromJson(const QJsonValue &value, QString *error = nullptr);
};
