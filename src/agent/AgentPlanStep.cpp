/*
 * Converts a plan step to and from a JSON object; the status passes through as plain text, with no
 * check against a list of states.
 */
#include "agent/AgentPlanStep.h"

#include "support/Json.h"

QJsonObject AgentPlanStep::toJson() const
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("status"), status}};
}

std::optional<AgentPlanStep> AgentPlanStep::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader reader(value);
    AgentPlanStep step;
    step.text = reader.string(QStringLiteral("text"));
    step.status = reader.string(QStringLiteral("status"));
    return reader.finish(step, error);
}
