/*
 * Converts smart-send decisions and controls to and from JSON. Each fromJson reads its fields
 * through an ObjectReader, then checks what the typed reads leave open: the name of the action, or
 * whether a path holds whole numbers. A problem found there is passed to fail, and finish closes
 * the read for both kinds of error. toString and actionFromString have to agree on the action
 * names, or a written decision could not be read back.
 */
#include "delivery/SmartSend.h"

#include "support/EnumText.h"
#include "support/Json.h"

#include <QJsonArray>

#include <cmath>

namespace SmartSend {

namespace {

// A list of whole numbers; none when any element is not one.
std::optional<QList<qint64>> integers(const QJsonArray &array)
{
    QList<qint64> out;
    for (const QJsonValue &item : array) {
        const double d = item.toDouble();
        if (!item.isDouble() || !std::isfinite(d) || std::trunc(d) != d || std::abs(d) > 9.0e15)
            return std::nullopt;
        out.append(qint64(d));
    }
    return out;
}

QJsonArray toArray(const QList<qint64> &values)
{
    QJsonArray out;
    for (const qint64 v : values)
        out.append(v);
    return out;
}

} // namespace

QString toString(Action action)
{
    switch (action) {
    case Action::sendDraft:
        return QStringLiteral("sendDraft");
    case Action::sendQueued:
        return QStringLiteral("sendQueued");
    case Action::nativeReturn:
        return QStringLiteral("nativeReturn");
    case Action::none:
        return QStringLiteral("none");
    }
    // Reached only by a value outside the four enumerators.
    return QString();
}

std::optional<Action> actionFromString(const QString &text)
{
    // An action added to the enum has to be listed here too.
    static const QList<Action> all{Action::sendDraft, Action::sendQueued, Action::nativeReturn, Action::none};
    return enumFromText(all, text);
}

std::optional<Decision> Decision::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    Decision decision;
    const QString action = r.string(QStringLiteral("action"));
    decision.target = r.optInteger(QStringLiteral("target"));
    // The name is looked up only after the fields were read without error, so the lookup never
    // judges the text of a failed read.
    if (r.ok()) {
        if (const auto parsed = actionFromString(action))
            decision.action = *parsed;
        else
            r.fail(QStringLiteral("\"action\": unknown value \"%1\"").arg(action));
    }
    return r.finish(decision, error);
}

QJsonObject Decision::toJson() const
{
    QJsonObject out{{QStringLiteral("action"), toString(action)}};
    if (target)
        out.insert(QStringLiteral("target"), *target);
    return out;
}

std::optional<Control> Control::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    Control control;
    const QJsonArray path = r.array(QStringLiteral("path"));
    control.role = r.string(QStringLiteral("role"));
    control.identifier = r.string(QStringLiteral("identifier"));
    control.label = r.string(QStringLiteral("label"));
    control.help = r.string(QStringLiteral("help"));
    control.enabled = r.boolean(QStringLiteral("enabled"));
    control.pressable = r.boolean(QStringLiteral("pressable"));
    control.identityDigest = r.string(QStringLiteral("identityDigest"));
    // An empty array passes integers as an empty path, while a single bad element, as in [0, 2.5],
    // fails the whole control.
    if (r.ok()) {
        if (const auto numbers = integers(path))
            control.path = *numbers;
        else
            r.fail(QStringLiteral("\"path\": expected a list of integers"));
    }
    return r.finish(control, error);
}

QJsonObject Control::toJson() const
{
    return {
        {QStringLiteral("path"), toArray(path)},
        {QStringLiteral("role"), role},
        {QStringLiteral("identifier"), identifier},
        {QStringLiteral("label"), label},
        {QStringLiteral("help"), help},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("pressable"), pressable},
        {QStringLiteral("identityDigest"), identityDigest},
    };
}

} // namespace SmartSend
