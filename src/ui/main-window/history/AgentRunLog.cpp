/*
 * Turns the entries of an agent run's log, each a type string with a JSON payload, into labelled
 * lines of text, and derives the plan steps, dates, status marks and durations shown with them.
 * Control runs from sheetLines through visibleEntries, which drops whole entries, to entryLine,
 * which picks a line builder by type and may still yield nothing. The small readers at the top
 * stand between the payloads and the builders, so that a value of the wrong JSON type reads as
 * missing instead of failing. The debug flag must be the same for filter and builders, since both
 * decide what is hidden. No run's data is kept between calls.
 */
#include "ui/main-window/history/AgentRunLog.h"

#include "support/ChineseDates.h"
#include "support/Json.h"
#include "support/Text.h"

using Text::firstGraphemes;

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace AgentRunLog {

namespace {

// Keeps "absent" apart from "empty": a missing key, a null or a number gives none, while "" gives
// a present empty string. Callers with value_or fall back only in the first case.
std::optional<QString> presentString(const QJsonObject &payload, const QString &key)
{
    const QJsonValue value = payload.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// Only a JSON true counts. A missing key, the number 1 and the string "true" all read as false, so
// an unclear approval reads as refused and an unclear tool result as failed.
bool flag(const QJsonObject &payload, const QString &key)
{
    const QJsonValue value = payload.value(key);
    return value.isBool() && value.toBool();
}

// The list under key when every element is an object; none otherwise.
std::optional<QList<QJsonObject>> objectList(const QJsonObject &payload, const QString &key)
{
    const QJsonValue value = payload.value(key);
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue &element : value.toArray()) {
        // One wrong element voids the whole list: [{"text":"a"}, 3] gives none, not a list of one.
        // An empty array passes the loop and gives an empty list, a difference latestPlan hands on
        // to its caller.
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

// Same all-or-nothing rule as objectList, for strings.
std::optional<QStringList> stringList(const QJsonObject &payload, const QString &key)
{
    const QJsonValue value = payload.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

AgentEntryLine line(const QString &label, const QString &text, bool monospaced = false)
{
    return AgentEntryLine{label, text, monospaced};
}

// In debug mode the line shows the raw name and arguments; otherwise the wording comes from
// describeCall alone. A payload without a name goes on as "?", but an empty name stays empty.
std::optional<AgentEntryLine> toolCallLine(const QJsonObject &payload, bool debugVerbose,
                                           const DescribeCall &describeCall)
{
    const QString name = presentString(payload, QStringLiteral("name")).value_or(QStringLiteral("?"));
    const QString args = Json::stringField(payload, QStringLiteral("args"));
    if (debugVerbose) {
        // Without arguments the name stands alone, with no trailing space. Longer arguments stop
        // after 300 characters.
        const QString text = args.isEmpty() ? name : name + QLatin1Char(' ') + firstGraphemes(args, 300);
        return line(QStringLiteral("调用工具"), text, true);
    }
    // The callback is invoked without a check, and an empty std::function would throw here. Its
    // text is folded because a description with line breaks would spread over several rows.
    const QString description = describeCall(name, args);
    // Labelled like every other line, so that the texts stand in one column.
    return line(QStringLiteral("操作"), foldedToOneLine(description));
}

// Outside debug mode a successful call leaves no line, so a line from here then always means
// failure; sheetLines relies on that when it collects failure texts.
std::optional<AgentEntryLine> toolResultLine(const QJsonObject &payload, bool debugVerbose)
{
    const bool ok = flag(payload, QStringLiteral("ok"));
    const QString output = Json::stringField(payload, QStringLiteral("output"));
    // The placeholder replaces an empty output only; one made of spaces is kept as it is.
    const auto cut = [&](qsizetype n) {
        return output.isEmpty() ? QStringLiteral("(无输出)") : firstGraphemes(output, n);
    };
    if (debugVerbose)
        return line(ok ? QStringLiteral("结果") : QStringLiteral("结果·失败"), cut(600), true);
    if (ok)
        return std::nullopt;
    return line(QStringLiteral("失败"), cut(200));
}

// A missing or malformed step list is treated like an empty one. Each step adds at least its
// bullet and brackets, so the joined text is empty only when there are no steps.
std::optional<AgentEntryLine> planLine(const QJsonObject &payload)
{
    QStringList lines;
    for (const QJsonObject &step : objectList(payload, QStringLiteral("steps")).value_or(QList<QJsonObject>()))
        lines.append(planStepLine(step));
    const QString text = lines.join(QLatin1Char('\n'));
    if (text.isEmpty())
        return std::nullopt;
    return line(QStringLiteral("计划"), text);
}

// Outside debug mode only "failed" and "cancelled" give a line. With status "failed", summary ""
// and reason "timeout", the detail is the empty summary, so the text becomes 任务失败 and the reason
// is not shown.
std::optional<AgentEntryLine> statusLine(const QJsonObject &payload, bool debugVerbose)
{
    const QString status = Json::stringField(payload, QStringLiteral("status"));
    // An empty summary still wins over the reason: the run said it had nothing to add.
    const QString detail = presentString(payload, QStringLiteral("summary"))
                               .value_or(Json::stringField(payload, QStringLiteral("reason")));
    if (debugVerbose)
        return line(QStringLiteral("状态"), detail.isEmpty() ? status : status + QStringLiteral(" — ") + detail);
    if (status == QLatin1String("failed"))
        return line(QStringLiteral("失败"), detail.isEmpty() ? QStringLiteral("任务失败") : detail);
    if (status == QLatin1String("cancelled"))
        return line(QStringLiteral("停止"), QStringLiteral("任务被停止"));
    return std::nullopt;
}

} // namespace

// The debug flag changes only tool calls, tool results and status entries here. Assistant and plan
// entries give lines in either mode; hiding them is left to visibleEntries, so a caller that skips
// that filter will see them.
std::optional<AgentEntryLine> entryLine(const AgentEntry &entry, bool debugVerbose, const DescribeCall &describeCall)
{
    const QString &type = entry.type;
    const QJsonObject &payload = entry.payload;
    if (type == QLatin1String("assistant")) {
        const QString text = Json::stringField(payload, QStringLiteral("text"));
        // A model entry without text is dropped, whereas the user, lesson and request entries
        // below keep their label even when their text is empty.
        return text.isEmpty() ? std::nullopt : std::optional(line(QStringLiteral("模型"), text));
    }
    if (type == QLatin1String("tool_call"))
        return toolCallLine(payload, debugVerbose, describeCall);
    if (type == QLatin1String("tool_result"))
        return toolResultLine(payload, debugVerbose);
    if (type == QLatin1String("plan"))
        return planLine(payload);
    if (type == QLatin1String("user"))
        return line(QStringLiteral("追加指令"), Json::stringField(payload, QStringLiteral("text")));
    if (type == QLatin1String("lesson"))
        return line(QStringLiteral("已记住"), Json::stringField(payload, QStringLiteral("text")));
    if (type == QLatin1String("input_request"))
        return line(QStringLiteral("要文件"), Json::stringField(payload, QStringLiteral("purpose")));
    if (type == QLatin1String("input")) {
        // A missing list, a malformed one and an empty one end up the same and read as skipped by
        // the user; otherwise each file gets its own row.
        const QStringList files = stringList(payload, QStringLiteral("files")).value_or(QStringList());
        return line(QStringLiteral("已投喂"),
                    files.isEmpty() ? QStringLiteral("用户跳过了") : files.join(QLatin1Char('\n')));
    }
    if (type == QLatin1String("approval_request"))
        return line(QStringLiteral("请求确认"), Json::stringField(payload, QStringLiteral("title")));
    if (type == QLatin1String("approval")) {
        const bool granted = flag(payload, QStringLiteral("granted"));
        const bool always = flag(payload, QStringLiteral("always"));
        // The refusal is tested first, so granted=false with always=true still reads as refused.
        return line(QStringLiteral("确认"), !granted ? QStringLiteral("已拒绝")
                                            : always ? QStringLiteral("已允许（本次任务都允许）")
                                                     : QStringLiteral("已允许"));
    }
    if (type == QLatin1String("status"))
        return statusLine(payload, debugVerbose);
    return std::nullopt; // "session" and every type this version does not know
}

QList<AgentEntry> visibleEntries(const QList<AgentEntry> &entries, bool debugVerbose)
{
    if (debugVerbose)
        return entries;
    QList<AgentEntry> visible;
    for (const AgentEntry &entry : entries) {
        const QString &type = entry.type;
        if (type == QLatin1String("session") || type == QLatin1String("assistant") || type == QLatin1String("plan"))
            continue;
        // An absent name never equals "finish", so a call without a name stays visible. Only the
        // call is dropped: the matching tool_result entry passes, and shows up if it failed.
        if (type == QLatin1String("tool_call") &&
            presentString(entry.payload, QStringLiteral("name")) == QStringLiteral("finish"))
            continue;
        visible.append(entry);
    }
    return visible;
}

// Works in one pass, so a status line is compared only with the summary and the failures that come
// before it. An output logged after the status entry does not remove it.
QList<AgentEntryLine> sheetLines(const QList<AgentEntry> &entries, bool debugVerbose, const DescribeCall &describeCall,
                                const QString &summary)
{
    // Whether a failure's reason already stands on the sheet: the summary, or a failed call's output (a cut one
    // counts when the reason begins with it).
    QStringList shownReasons;
    if (!summary.trimmed().isEmpty())
        shownReasons.append(summary.trimmed());
    // Prefix matching is needed because failed outputs are cut: if a 250-character output was
    // shown as its first 200, a reason repeating all 250 still begins with the shown part. The
    // emptiness test matters because every string starts with "", so one blank output would
    // otherwise hide every reason.
    const auto alreadyShown = [&](const QString &text) {
        const QString reason = text.trimmed();
        for (const QString &shown : std::as_const(shownReasons)) {
            if (reason == shown || (!shown.isEmpty() && reason.startsWith(shown)))
                return true;
        }
        return false;
    };
    QList<AgentEntryLine> lines;
    for (const AgentEntry &entry : visibleEntries(entries, debugVerbose)) {
        const std::optional<AgentEntryLine> shown = entryLine(entry, debugVerbose, describeCall);
        if (!shown)
            continue;
        // The label tells a failure from a cancellation, and the type check is needed too, since
        // failed tool results carry the same label.
        if (!debugVerbose && entry.type == QLatin1String("status") && shown->label == QStringLiteral("失败")) {
            if (alreadyShown(shown->text))
                continue;
        }
        if (!debugVerbose && entry.type == QLatin1String("tool_result"))
            shownReasons.append(shown->text.trimmed());
        lines.append(*shown);
    }
    return lines;
}

// Searches from the end and returns at the first plan entry it meets, whether or not that entry
// can be read.
std::optional<QList<PlanStep>> latestPlan(const QList<AgentEntry> &entries)
{
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->type != QLatin1String("plan"))
            continue;
        const std::optional<QList<QJsonObject>> steps = objectList(it->payload, QStringLiteral("steps"));
        if (!steps)
            return std::nullopt;
        QList<PlanStep> plan;
        for (const QJsonObject &step : *steps)
            plan.append(
                {Json::stringField(step, QStringLiteral("text")), Json::stringField(step, QStringLiteral("status"))});
        return plan;
    }
    return std::nullopt;
}

QString planStepLine(const QJsonObject &step)
{
    return QStringLiteral("• ") + Json::stringField(step, QStringLiteral("text")) + QStringLiteral(" [") +
           Json::stringField(step, QStringLiteral("status")) + QLatin1Char(']');
}

// Finds the run of y characters, then widens the cut to the nearest d or M. For "dd.MM.yy" the
// year spans 6 to 8 and the cut moves back to 5, leaving "dd.MM"; for "yyyy/M/d" nothing precedes
// the year, so the cut runs from 0 to 5, leaving "M/d".
QString monthDayFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype yearStart = format.indexOf(QLatin1Char('y'));
    // A format with no year field has nothing to cut and is returned unchanged.
    if (yearStart < 0)
        return format;
    qsizetype yearEnd = yearStart;
    while (yearEnd < format.size() && format[yearEnd] == QLatin1Char('y'))
        ++yearEnd;
    const auto isField = [](QChar c) { return c == QLatin1Char('d') || c == QLatin1Char('M'); };
    qsizetype before = yearStart;
    while (before > 0 && !isField(format[before - 1]))
        --before;
    if (before > 0) {
        // Year after the day or month ("M/d/yy", "dd.MM.yy"): drop it with the separator in front of it.
        format.remove(before, yearEnd - before);
    } else {
        // Year first ("yyyy/M/d"): drop it with the separator behind it.
        qsizetype after = yearEnd;
        while (after < format.size() && !isField(format[after]))
            ++after;
        format.remove(0, after);
    }
    // Text behind a trailing year is not removed, so spaces left at either end are trimmed here.
    return format.trimmed();
}

// Both times are converted to local time before their dates are compared. The calendar day
// decides, not the time elapsed: at 00:10, a run from 23:30 the evening before already shows month
// and day.
QString dateText(const QDateTime &date, const QDateTime &now)
{
    const QDateTime local = date.toLocalTime();
    const QLocale locale = ChineseDates::locale();
    if (local.date() == now.toLocalTime().date())
        return locale.toString(local.time(), QLocale::ShortFormat);
    return locale.toString(local.date(), monthDayFormat(locale));
}

AgentStatusIcon statusIcon(const QString &status)
{
    if (status == QLatin1String("done"))
        return {QStringLiteral("checkmark.circle.fill"), AgentStatusTint::green};
    if (status == QLatin1String("failed"))
        return {QStringLiteral("xmark.octagon.fill"), AgentStatusTint::red};
    if (status == QLatin1String("cancelled"))
        return {QStringLiteral("slash.circle.fill"), AgentStatusTint::gray};
    // Any other status, an unknown or empty one included, gets this neutral mark.
    return {QStringLiteral("circle.dotted"), AgentStatusTint::secondary};
}

// 59.9 gives "59" and -3 gives "0". The range is checked before the cast because converting a NaN
// or an out-of-range double to an integer is undefined behaviour.
QString wholeSeconds(double durationSec)
{
    if (!std::isfinite(durationSec))
        return QStringLiteral("—");
    // 2^63 itself is not representable as qint64; anything at or above it is the largest value.
    constexpr double limit = 9223372036854775808.0;
    const qint64 seconds = durationSec <= 0       ? 0
                           : durationSec >= limit ? std::numeric_limits<qint64>::max()
                                                  : qint64(durationSec);
    return QString::number(seconds);
}

// Splitting "a\r\nb" leaves an empty piece between the two break characters; skipping it gives "a
// b" with one space. Spaces inside the pieces are kept.
QString foldedToOneLine(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}\\x{0085}]"));
    return text.split(breaks, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

} // namespace AgentRunLog
