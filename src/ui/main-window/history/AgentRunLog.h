#pragma once

#include "stores/AgentEntry.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One log entry as the agent-run views show it: a short label column and the text beside it.
struct AgentEntryLine {
    QString label; // may be empty
    QString text;
    bool monospaced = false;

    bool operator==(const AgentEntryLine &) const = default;
};

// One step of a run's plan.
struct PlanStep {
    QString text;
    QString status;

    bool operator==(const PlanStep &) const = default;
};

enum class AgentStatusTint { green, red, gray, secondary };

// The symbol and colour that mark a run's status.
struct AgentStatusIcon {
    QString symbol;
    AgentStatusTint tint = AgentStatusTint::secondary;

    bool operator==(const AgentStatusIcon &) const = default;
};

// How the past agent runs read to a person: what each session-log entry becomes, the run's latest plan, the row's
// date and the status marks. Shared by the run row and the detail sheet; no widgets. A payload value counts only with
// the JSON type it is read as (a list counts only when every element has the element type); anything else reads as
// absent. Cuts count user-perceived characters and add no ellipsis.
namespace AgentRunLog {

// A tool name and its argument JSON text → the one-line description of the call (the agent tools' describeCall).
using DescribeCall = std::function<QString(const QString &name, const QString &arguments)>;

// None for an entry that shows no line. describeCall is required: a call is described by the agent tools' rules
// (which hide what went into a password field), never by a bare tool name.
std::optional<AgentEntryLine> entryLine(const AgentEntry &entry, bool debugVerbose, const DescribeCall &describeCall);
// Every entry with debugVerbose; otherwise without the model's own entries (session, assistant, plan) and without
// calls of the "finish" tool.
QList<AgentEntry> visibleEntries(const QList<AgentEntry> &entries, bool debugVerbose);
// The lines of the run's sheet: the visible entries' lines in order, a failed run's reason once (a "失败" status line
// whose reason the summary or a failed call's output already gives is left out when not debugging).
QList<AgentEntryLine> sheetLines(const QList<AgentEntry> &entries, bool debugVerbose, const DescribeCall &describeCall,
                                 const QString &summary);
// The steps of the last "plan" entry; none when there is no plan entry or the last one has no list of step objects
// (earlier plans are not consulted). An empty list stays an empty list.
std::optional<QList<PlanStep>> latestPlan(const QList<AgentEntry> &entries);
// "• <text> [<status>]", absent values empty.
QString planStepLine(const QJsonObject &step);
// The time alone (short format) when date falls on now's local calendar day, else month and day without year.
QString dateText(const QDateTime &date, const QDateTime &now);
// The locale's short date format without its year field and that field's separator.
QString monthDayFormat(const QLocale &locale);
AgentStatusIcon statusIcon(const QString &status);
// Whole seconds, truncated toward zero and clamped to [0, INT64_MAX]; "—" for a duration that is no finite number.
QString wholeSeconds(double durationSec);
// Split at line breaks, empty pieces dropped, joined with single spaces.
QString foldedToOneLine(const QString &text);

} // namespace AgentRunLog
