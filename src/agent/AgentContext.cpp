/*
 * Builds the text that tells a new agent task about its surroundings. promptContext() collects up
 * to three sections and leaves out the empty ones. The machine's description is costly enough to
 * be cached in m_environment, while the time, the recent tasks and the lessons are read again at
 * each call. Session files are parsed on the spot, so the recent tasks follow what is on disk.
 */
#include "agent/AgentContext.h"

#include "agent/AgentMemory.h"
#include "platform/AppCatalog.h"
#include "stores/AgentHistoryStore.h"
#include "stores/AgentSessionLog.h"
#include "support/RelativeDate.h"
#include "support/Text.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QSysInfo>

#include <algorithm>

namespace {

constexpr qsizetype kMaxSummaryLength = 80;
constexpr qsizetype kMaxGoalLength = 60;

} // namespace

AgentContext::AgentContext(QString dataDirectory, Clock &clock, const AppCatalog &apps, const AgentMemory &memory)
    : m_sessionsDirectory(AgentSessionLog::sessionsDirectory(dataDirectory))
    , m_clock(clock)
    , m_apps(apps)
    , m_memory(memory)
{}

QString AgentContext::promptContext(const std::optional<QString> &excludingTaskId)
{
    QStringList sections;
    const QString environment = environmentBlock();
    if (!environment.isEmpty())
        sections.append(QStringLiteral("## 工作环境\n") + environment);
    const QString recent = recentTasksBlock(excludingTaskId);
    if (!recent.isEmpty())
        sections.append(QStringLiteral("## 最近任务 (新的在前; 用户说「刚才那个」「再来一次」多半指这些)\n") + recent);
    // Lessons are passed on in the order the memory gives them, one bullet each, with no limit
    // applied here.
    const QStringList lessons = m_memory.entries();
    if (!lessons.isEmpty()) {
        QStringList lines;
        for (const QString &lesson : lessons)
            lines.append(QStringLiteral("- ") + lesson);
        sections.append(QStringLiteral("## 经验 (你之前的任务里验证过的事实, 可直接用)\n") + lines.join(u'\n'));
    }
    return sections.join(QStringLiteral("\n\n"));
}

QString AgentContext::nowLine() const
{
    // Qt's "dddd" is the full weekday name ("星期五"); the locale is fixed, whatever the user's language.
    return QStringLiteral("现在 ") +
           QLocale(QLocale::Chinese, QLocale::China)
               .toString(m_clock.now().toLocalTime(), QStringLiteral("yyyy-MM-dd dddd HH:mm"));
}

QString AgentContext::environmentBlock()
{
    const Clock::Duration now = m_clock.elapsed();
    // Age is measured with elapsed() and not with the time of day. An environment built at 100 s
    // is reused at 699 s and rebuilt at 700 s.
    if (!m_environment || now - m_environment->builtAt >= kEnvironmentLifetime) {
        const QString shellVariable = qEnvironmentVariable("SHELL");
        const QString shell = shellVariable.isEmpty() ? QStringLiteral("zsh") : QFileInfo(shellVariable).fileName();
        QString first = QStringLiteral("用户目录 ") + QDir::homePath() +
                        QStringLiteral(" (桌面/下载/文稿在标准位置); ") + QSysInfo::prettyProductName() +
                        QStringLiteral("; shell ") + shell;
        if (const std::optional<QString> browser = defaultBrowserName())
            first += QStringLiteral("; 默认浏览器 ") + *browser;
        QStringList lines{first};
        const QStringList apps = installedApplications();
        if (!apps.isEmpty())
            lines.append(QStringLiteral("已装应用: ") + apps.join(QStringLiteral(", ")));
        m_environment = CachedEnvironment{lines, now};
    }
    // Works on a copy: appending the time to the cached lines would add one more time line at
    // every call.
    QStringList lines = m_environment->lines;
    lines.append(nowLine());
    return lines.join(u'\n');
}

QString AgentContext::recentTasksBlock(const std::optional<QString> &excludingTaskId) const
{
    const QDateTime now = m_clock.now();
    QStringList lines;
    for (const QUrl &url : AgentSessionLog::listSessionFiles(m_sessionsDirectory)) {
        // The limit counts lines written, not files read, so unreadable, excluded or unfinished
        // runs do not use up a place. The loop keeps the order of listSessionFiles().
        if (lines.size() >= kMaxRecentTasks)
            break;
        const std::optional<AgentHistoryRow> row = AgentHistoryStore::parseRunFile(url);
        if (!row || (excludingTaskId && row->id == *excludingTaskId))
            continue;
        const bool failed = row->status == QLatin1String("failed");
        // Any status other than done or failed is left out, so a run still under way is not
        // presented as a result.
        if (!failed && row->status != QLatin1String("done"))
            continue;
        // Joining the non-empty lines keeps a summary of several lines inside its single bullet.
        // Lengths are counted in graphemes, so a cut does not split a visible character: 81 become
        // 80 and an ellipsis, while 80 stay whole.
        QString summary = Text::nonEmptyLines(row->summary).join(u' ');
        if (Text::graphemeCount(summary) > kMaxSummaryLength)
            summary = Text::firstGraphemes(summary, kMaxSummaryLength) + QStringLiteral("…");
        QString outcome;
        if (!summary.isEmpty())
            outcome = QStringLiteral(" → ") + (failed ? QStringLiteral("失败: ") : QString()) + summary;
        // A failed run reads "- <age> ✗「goal」 → 失败: summary", and the arrow part is missing when
        // the summary is empty. The goal is cut at 60 graphemes without an ellipsis.
        lines.append(QStringLiteral("- ") + RelativeDate::agoInLargestUnit(row->date, now) + u' ' +
                     (failed ? QStringLiteral("✗") : QStringLiteral("✓")) + QStringLiteral("「") +
                     Text::firstGraphemes(row->goal, kMaxGoalLength) + QStringLiteral("」") + outcome);
    }
    return lines.join(u'\n');
}

std::optional<QString> AgentContext::defaultBrowserName() const
{
    return m_apps.defaultBrowserName();
}

QStringList AgentContext::installedApplications() const
{
    // Duplicates are found by exact name, so two names differing in case both stay. The stable
    // sort then leaves such equal-ranking names in catalogue order.
    QStringList names;
    QSet<QString> seen;
    for (const InstalledApplication &app : m_apps.installedApplications())
        if (!seen.contains(app.name)) {
            seen.insert(app.name);
            names.append(app.name);
        }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    // Cut after sorting, so the names kept are the first 40 in collation order and not the first
    // 40 found.
    if (names.size() > kMaxApplications)
        names.resize(kMaxApplications);
    return names;
}
