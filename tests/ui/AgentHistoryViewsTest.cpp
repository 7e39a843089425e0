/*
 * Checks the agent history sheet and the history row against a JSON-lines log written into a
 * temporary directory. The fixture writes that log and fills a row that points at it by URL;
 * opening a sheet reads the file through the shared StoreIO and ends with the entriesLoaded
 * signal, so tests wait for the signal before they look at any labels. Child widgets are found by
 * object name, which makes those names part of what is tested. The expected texts are Chinese, so
 * the fixture sets the default locale for the whole process and puts the old one back afterwards.
 */
#include "ui/main-window/history/AgentHistoryDetailSheet.h"
#include "ui/main-window/history/AgentHistoryRowView.h"

#include "AgentToolsTestKit.h"
#include "FakeDesktopServices.h"
#include "FakeFileGrantIssuer.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "agent/tools/AgentTools.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"
#include "support/Settings.h"
#include "ui/IconRegistry.h"
#include "ui/WidgetTestKit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Builds one log record. seq gives both the order and the time, one second per step, so seq 3 is
// stamped 1,770,000,003. The payload must be a JSON object: with anything else, object() yields an
// empty one and the record carries no data.
QByteArray entryLine(const QString &type, const char *payloadJson, qint64 seq)
{
    AgentEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.seq = seq;
    entry.ts = QDateTime::fromSecsSinceEpoch(1'770'000'000 + seq, Qt::UTC);
    entry.type = type;
    entry.payload = QJsonDocument::fromJson(QByteArray(payloadJson)).object();
    // Compact output has no line breaks of its own, which matters because the newline is what
    // separates records.
    return QJsonDocument(entry.jsonObject()).toJson(QJsonDocument::Compact) + '\n';
}

// A run's log: the model's own lines, an older and a newer plan, two described calls, a failure, a finish call and
// the failed status, with a broken line and a line that is no object among them.
QByteArray fixtureLog()
{
    // Counts the well-formed records, 0 to 9. The two malformed lines take no number, so twelve
    // lines give the ten entries that the tests expect.
    qint64 seq = 0;
    QByteArray log;
    log += entryLine(QStringLiteral("session"), R"({"goal":"整理下载文件夹"})", seq++);
    log += entryLine(QStringLiteral("plan"), R"({"steps":[{"text":"旧计划","status":"pending"}]})", seq++);
    log += entryLine(QStringLiteral("assistant"), R"({"text":"我先看看目录"})", seq++);
    // The string and the brace stay open, but the newline is there, so the damage ends with this
    // line and the next record can still be parsed.
    log += "{\"id\": \"broken\n";
    log += entryLine(QStringLiteral("tool_call"), R"({"name":"list_dir","args":"{\"path\":\"~/Downloads\"}"})", seq++);
    log += entryLine(QStringLiteral("tool_result"), R"({"ok":true,"output":"a.pdf"})", seq++);
    // This is valid JSON, so a parse check alone would let it through; it has to be dropped for
    // not being an object.
    log += "[1, 2, 3]\n";
    // The adjacent raw strings join into one payload. Its three steps must replace the older
    // plan's single step, and their three different statuses let the strike-through test compare a
    // skipped step with a pending one.
    log += entryLine(QStringLiteral("plan"),
                     R"({"steps":[{"text":"列出文件","status":"done"},{"text":"skip this step","status":"skipped"},)"
                     R"({"text":"写总结","status":"pending"}]})",
                     seq++);
    log +=
        entryLine(QStringLiteral("tool_call"), R"({"name":"bash","args":"{\"command\":\"mv a.pdf docs/\"}"})", seq++);
    log += entryLine(QStringLiteral("tool_result"), R"({"ok":false,"output":"权限不够"})", seq++);
    // The normal sheet leaves this call out, while the debug sheet lists it as a third call.
    log += entryLine(QStringLiteral("tool_call"), R"({"name":"finish","args":"{}"})", seq++);
    // The summary is the same text as row.summary, which lets the tests check that the normal
    // sheet does not show the reason twice.
    log += entryLine(QStringLiteral("status"), R"({"status":"failed","summary":"没能移动文件"})", seq++);
    return log;
}

// Joins name and raw arguments without interpreting them, so an expected text such as list_dir ·
// {"path":"~/Downloads"} shows that both reached the describer intact.
QString describe(const QString &name, const QString &arguments)
{
    return name + QStringLiteral(" · ") + arguments;
}

// Searches the whole subtree for an exact object name and returns the texts in the order found.
// Hidden labels are included, so a test about what is on screen has to check visibility itself.
QStringList labelTexts(const QWidget *root, const QString &name)
{
    QStringList found;
    for (const QLabel *label : root->findChildren<QLabel *>(name))
        found.append(label->text());
    return found;
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory, log and
// record of revealed files. Both the sheet tests and the row tests run on it.
class AgentHistoryViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WidgetTestKit::useTestLook();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // A fatal failure here ends SetUp and skips the test body, so no test runs without a
        // directory to write in.
        ASSERT_TRUE(dir.isValid());
        logPath = dir.filePath(QStringLiteral("9F1C2D3E.jsonl"));
        writeFileBytes(logPath, fixtureLog());
        row.id = QStringLiteral("9F1C2D3E");
        // The sheet finds its log through this URL; a test that wants another file changes the URL
        // and leaves the id alone.
        row.url = QUrl::fromLocalFile(logPath);
        row.goal = QStringLiteral("整理下载文件夹");
        row.date = QDateTime(QDate(2026, 3, 7), QTime(14, 5));
        row.status = QStringLiteral("failed");
        row.summary = QStringLiteral("没能移动文件");
        // The fraction is deliberate: the expected text is 42 seconds, so a duration that was
        // rounded to 43 would fail.
        row.durationSec = 42.7;
        // Set by hand and not counted from the log, which holds three tool calls including finish.
        row.steps = 2;
    }

    // Runs before the members are destroyed, so io can still be flushed while its queue, clock and
    // directory exist.
    void TearDown() override
    {
        io.flush();
        QLocale::setDefault(m_savedLocale);
    }

    // Each sheet gets the same io and desktop, so files revealed by several sheets in one test
    // pile up in desktop.revealed until it is cleared.
    AgentHistoryDetailSheet::Services services() { return {io, desktop, describe}; }

    // A sheet shown with open(), its log read.
    std::unique_ptr<AgentHistoryDetailSheet> openSheet(const AgentHistoryRow &shown, bool debugVerbose)
    {
        auto sheet = std::make_unique<AgentHistoryDetailSheet>(shown, debugVerbose, services());
        // The spy has to exist before open(), or a signal sent early would be missed and the wait
        // would run to its timeout.
        QSignalSpy loaded(sheet.get(), &AgentHistoryDetailSheet::entriesLoaded);
        sheet->open();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a sheet. After a timeout the caller still gets the sheet and goes
        // on with the failure recorded.
        EXPECT_TRUE(pumpUntil([&] { return loaded.count() > 0; }));
        drainEvents(); // the layout settles on posted events
        return sheet;
    }

    // Default construction copies the default locale at that moment, which is before SetUp changes
    // it; TearDown relies on this to restore it.
    QLocale m_savedLocale;
    QTemporaryDir dir;
    QString logPath;
    AgentHistoryRow row;
    TestClock clock;
    SerialQueue queue{QStringLiteral("agent-history-views-test")};
    // Built from dir, queue and clock, so it must be declared after them. Members are destroyed in
    // reverse order, so io also goes before the three it was built from.
    StoreIO io{dir.path(), queue, clock};
    FakeDesktopServices desktop;
};

TEST_F(AgentHistoryViewsTest, NormalSheetShowsTheLatestPlanAndTheUsersAccount)
{
    const auto sheet = openSheet(row, false);
    EXPECT_EQ(sheet->entries().size(), 10);

    auto *plan = WidgetTestKit::requireChild<QWidget>(sheet.get(), QStringLiteral("quillon.agentDetail.plan"));
    EXPECT_FALSE(plan->isHidden());
    // The steps keep the order of the log, the skipped one included, and nothing from the older
    // plan remains.
    EXPECT_EQ(labelTexts(plan, QStringLiteral("quillon.agentDetail.planStep")),
              QStringList({"列出文件", "skip this step", "写总结"}));
    // Of the ten entries three are left: the two described calls and the failed result. The goal,
    // both plans, the model's text, the successful result, the finish call and the final status
    // add no line here.
    EXPECT_EQ(labelTexts(sheet.get(), QStringLiteral("quillon.agentDetail.entryLabel")),
              QStringList({"操作", "操作", "失败"}))
        << "a call is labelled like every line; the failure the summary gives is not repeated";
    EXPECT_EQ(
        labelTexts(sheet.get(), QStringLiteral("quillon.agentDetail.entryText")),
        QStringList({R"(list_dir · {"path":"~/Downloads"})", R"(bash · {"command":"mv a.pdf docs/"})", "权限不够"}));
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(sheet.get(), QStringLiteral("quillon.agentDetail.summary"))->text(),
              row.summary);
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(sheet.get(), QStringLiteral("quillon.agentDetail.goal"))
                  ->textInteractionFlags(),
              Qt::TextSelectableByMouse);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(WidgetTestKit::requireChild<QWidget>(sheet.get(), QStringLiteral("quillon.agentDetail.scroll"))->width(),
              560);
    EXPECT_LE(sheet->height(), 760);
}

// As the application builds it: calls read as what was done, the labels stand in one column as wide as they need and
// the texts in one column beside them, the failure's reason once, and the log button has room around its title.
TEST_F(AgentHistoryViewsTest, TheSheetReadsInTwoAlignedColumns)
{
    // The settings file lies in the temporary directory, so the test does not depend on settings
    // stored elsewhere.
    Settings settings(dir.filePath(QStringLiteral("settings.json")));
    FakeFileGrantIssuer grants;
    AgentToolsTestKit kit(settings, clock);
    AgentTools tools(settings, [](ModelSlot) { return true; }, grants, noSecureRefs, kit.services());
    AgentHistoryDetailSheet sheet(row, false,
                                  {io, desktop, [&](const QString &name, const QString &arguments) {
                                       // The callback holds tools by reference, so tools is
                                       // declared before the sheet and outlives it.
                                       return tools.readableCall(name, arguments);
                                   }});
    QSignalSpy loaded(&sheet, &AgentHistoryDetailSheet::entriesLoaded);
    sheet.open();
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }));
    drainEvents();

    const QList<QLabel *> labels = sheet.findChildren<QLabel *>(QStringLiteral("quillon.agentDetail.entryLabel"));
    const QList<QLabel *> lines = sheet.findChildren<QLabel *>(QStringLiteral("quillon.agentDetail.entryText"));
    // These must be fatal: the loop below indexes both lists with one counter and would run past
    // the end of a shorter one.
    ASSERT_EQ(labels.size(), 3);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(labelTexts(&sheet, QStringLiteral("quillon.agentDetail.entryText")),
              QStringList({"查看文件：Downloads", "执行本机操作：mv a.pdf docs/", "权限不够"}))
        << "was the tool names list_dir and bash";
    // Measures the width the labels ask for, not the width they were given; otherwise a column
    // stretched too wide would justify itself in the gutter check.
    int widestLabel = 0;
    for (const QLabel *label : labels)
        widestLabel = std::max(widestLabel, label->sizeHint().width());
    for (int i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(labels[i]->text().isEmpty());
        EXPECT_EQ(labels[i]->x(), labels[0]->x()) << "one label column";
        EXPECT_EQ(lines[i]->x(), lines[0]->x()) << "one text column";
        // x() is relative to the parent widget, so the difference is a distance only while label
        // and text share a parent. With a widest label of 30 pixels, the text may start at most 38
        // pixels after the label's left edge.
        EXPECT_LE(lines[i]->x() - labels[i]->x(), widestLabel + 8) << "no gutter wider than the labels";
        EXPECT_LE(lines[i]->y() - labels[i]->y(), 2) << "the label is level with its text";
    }
    // Looks at all labels, whatever their name, because the reason could turn up both as the
    // summary and as a log line. Hidden labels do not count.
    int reasonShown = 0;
    for (const QLabel *label : sheet.findChildren<QLabel *>())
        reasonShown += label->isVisibleTo(&sheet) && label->text() == row.summary ? 1 : 0;
    EXPECT_EQ(reasonShown, 1) << "the reason once";

    auto *reveal = WidgetTestKit::requireChild<QPushButton>(&sheet, QStringLiteral("quillon.agentDetail.reveal"));
    // Asks for at least 32 pixels beyond the width of the title itself, measured in the button's
    // own font.
    EXPECT_GE(reveal->width(), reveal->fontMetrics().horizontalAdvance(reveal->text()) + 32);
}

// The log file can be shown from every sheet, debug mode or not.
TEST_F(AgentHistoryViewsTest, EverySheetRevealsTheLog)
{
    for (const bool debugVerbose : {false, true}) {
        const auto sheet = openSheet(row, debugVerbose);
        auto *reveal =
            WidgetTestKit::requireChild<QPushButton>(sheet.get(), QStringLiteral("quillon.agentDetail.reveal"));
        EXPECT_EQ(reveal->text(), QStringLiteral("在文件管理器中显示日志"));
        EXPECT_TRUE(reveal->isVisibleTo(sheet.get()));
        // Without this the second round would still hold the path from the first, and the
        // comparison with a single path would fail.
        desktop.revealed.clear();
        WidgetTestKit::click(reveal);
        EXPECT_EQ(desktop.revealed, QStringList({logPath})) << debugVerbose;
        EXPECT_TRUE(sheet->isVisible());
    }
}

TEST_F(AgentHistoryViewsTest, DebugSheetListsEveryLine)
{
    const auto sheet = openSheet(row, true);
    EXPECT_TRUE(
        WidgetTestKit::requireChild<QWidget>(sheet.get(), QStringLiteral("quillon.agentDetail.plan"))->isHidden());
    // Nine labels for ten entries: the session record gets no line of its own. Both plans appear
    // as lines here, which is why the separate plan section is hidden, and the failed result is
    // marked apart from the successful one.
    EXPECT_EQ(labelTexts(sheet.get(), QStringLiteral("quillon.agentDetail.entryLabel")),
              QStringList({"计划", "模型", "调用工具", "结果", "计划", "调用工具", "结果·失败", "调用工具", "状态"}));
    EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(sheet.get(), QStringLiteral("quillon.agentDetail.meta"))->text(),
              AgentHistoryDetailSheet::metaText(row, true));
    // The 42.7 seconds are cut to 42. Duration and step count belong to the debug text; without
    // debug the text stops after the date, as the loop below shows.
    EXPECT_TRUE(AgentHistoryDetailSheet::metaText(row, true).endsWith(QStringLiteral(" · 用时 42 秒 · 2 步")));
    // The start is written in Chinese whatever the process locale.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        AgentHistoryRow dated = row;
        // Day 13 cannot be read as a month, so swapped fields would show; 14 tells a 24-hour clock
        // from a 12-hour one, and the 22 seconds must be dropped.
        dated.date = QDateTime(QDate(2026, 12, 13), QTime(14, 13, 22));
        EXPECT_EQ(AgentHistoryDetailSheet::metaText(dated, false), QStringLiteral("2026/12/13 14:13"))
            << locale.name().toStdString();
    }
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));

}

TEST_F(AgentHistoryViewsTest, UnreadableLogShowsOnlyTheRunItself)
{
    AgentHistoryRow missing = row;
    // This file is not created. The sheet must still emit entriesLoaded, since openSheet waits for
    // it even when there is nothing to read.
    missing.url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.jsonl")));
    for (bool debugVerbose : {false, true}) {
        const auto sheet = openSheet(missing, debugVerbose);
        EXPECT_TRUE(sheet->entries().isEmpty());
        EXPECT_TRUE(
            WidgetTestKit::requireChild<QWidget>(sheet.get(), QStringLiteral("quillon.agentDetail.plan"))->isHidden());
        // The container itself has to be hidden; an empty but visible one would not satisfy this.
        EXPECT_TRUE(WidgetTestKit::requireChild<QWidget>(sheet.get(), QStringLiteral("quillon.agentDetail.entries"))
                        ->isHidden());
        QStringList visible;
        for (const QLabel *label : sheet->findChildren<QLabel *>())
            if (label->isVisibleTo(sheet.get()) && !label->text().isEmpty())
                visible.append(label->text());
        // Compares the complete list of visible texts, so an added error message or placeholder
        // label would fail as well. The row's own data comes from the history record and does not
        // need the log.
        EXPECT_EQ(visible, QStringList({row.goal, AgentHistoryDetailSheet::metaText(row, debugVerbose), row.summary}));
    }
}

TEST_F(AgentHistoryViewsTest, EachShowingReadsTheLogAgain)
{
    const auto sheet = openSheet(row, false);
    EXPECT_EQ(labelTexts(sheet.get(), QStringLiteral("quillon.agentDetail.entryLabel")).size(), 3);

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(entryLine(QStringLiteral("user"), R"({"text":"顺便清空回收站"})", 20));
    file.close();
    // The condition is never true, so this runs the event loop for the whole timeout and gives a
    // sheet that watched the file time to react.
    pumpUntil([] { return false; }, 20);
    EXPECT_EQ(labelTexts(sheet.get(), QStringLiteral("quillon.agentDetail.entryLabel")).size(), 3) << "no following";

    sheet->hide();
    // A new spy starts at zero, so the wait below can be ended only by the read that this second
    // showing starts.
    QSignalSpy loaded(sheet.get(), &AgentHistoryDetailSheet::entriesLoaded);
    sheet->show();
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }));
    EXPECT_EQ(labelTexts(sheet.get(), QStringLiteral("quillon.agentDetail.entryLabel")).last(),
              QStringLiteral("追加指令"));
}

TEST_F(AgentHistoryViewsTest, OneWayToCloseInsideAndTheKeysDismiss)
{
    // One way to dismiss the sheet, with a name for the failure message. Each case gets a newly
    // opened sheet, because the action closes it.
    struct Case {
        const char *what;
        std::function<void(AgentHistoryDetailSheet *)> act;
    };
    const QList<Case> cases{
        {"完成",
         [](AgentHistoryDetailSheet *s) {
             WidgetTestKit::click(WidgetTestKit::requireChild<QPushButton>(s, "quillon.agentDetail.done"));
         }},
        {"Escape", [](AgentHistoryDetailSheet *s) { QTest::keyClick(s, Qt::Key_Escape); }},
        {"Return", [](AgentHistoryDetailSheet *s) { QTest::keyClick(s, Qt::Key_Return); }},
    };
    for (const Case &c : cases) {
        const auto sheet = openSheet(row, true);
        // One way to close inside it, 完成; the title and the other close button are the title bar's.
        EXPECT_EQ(sheet->windowTitle(), "任务详情");
        EXPECT_TRUE(sheet->findChildren<QToolButton *>().isEmpty()) << "no second close button";
        for (const QLabel *label : sheet->findChildren<QLabel *>())
            EXPECT_NE(label->text(), "任务详情") << "no heading repeating the title";
        c.act(sheet.get());
        EXPECT_FALSE(sheet->isVisible()) << c.what;
        // Return could also press a focused or default button, so this makes sure that closing did
        // not trigger the reveal button.
        EXPECT_TRUE(desktop.revealed.isEmpty()) << c.what;
    }
}

TEST_F(AgentHistoryViewsTest, NormalLinesKeepToTwoLinesDebugLinesDoNot)
{
    // 200 characters with no space between them, so the text cannot be shortened by breaking at
    // words.
    const QString longOutput = QString(200, QChar(0x957F));
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The record replaces the fixture's log, which leaves a single entryText label to find. It is
    // a failed result because the normal sheet does not list successful ones. constData() points
    // into a temporary that lives until the whole expression ends, long enough for entryLine to
    // copy from it.
    file.write(entryLine(
        QStringLiteral("tool_result"),
        QJsonDocument(QJsonObject{{"ok", false}, {"output", longOutput}}).toJson(QJsonDocument::Compact).constData(),
        0));
    file.close();

    const auto normal = openSheet(row, false);
    auto *text = WidgetTestKit::requireChild<QLabel>(normal.get(), QStringLiteral("quillon.agentDetail.entryText"));
    // One newline means two lines: the shortened text carries its own line break and ends in an
    // ellipsis, so the cut is in the text and not merely in the label's height.
    EXPECT_EQ(text->text().count(QLatin1Char('\n')), 1) << text->text().toStdString();
    EXPECT_TRUE(text->text().endsWith(QChar(0x2026))) << text->text().toStdString();
    EXPECT_LE(text->height(), 2 * text->fontMetrics().lineSpacing() + 4);

    const auto debug = openSheet(row, true);
    auto *full = WidgetTestKit::requireChild<QLabel>(debug.get(), QStringLiteral("quillon.agentDetail.entryText"));
    // The debug label must hold the text unchanged, with neither added breaks nor an ellipsis, and
    // grow as tall as it needs.
    EXPECT_EQ(full->text(), longOutput);
    EXPECT_GT(full->height(), 3 * full->fontMetrics().lineSpacing());
}

TEST_F(AgentHistoryViewsTest, LongLogIsReadOffTheMainThread)
{
    // About 20 MB: successful results with bulky output, which the normal sheet does not list.
    QByteArray log;
    const QString bulk(200'000, QLatin1Char('x'));
    for (int i = 0; i < 100; ++i)
        log += entryLine(
            QStringLiteral("tool_result"),
            QJsonDocument(QJsonObject{{"ok", true}, {"output", bulk}}).toJson(QJsonDocument::Compact).constData(), i);
    writeFileBytes(logPath, log);

    // Built directly because openSheet waits for the read to end, and the state before that is
    // what is tested here.
    AgentHistoryDetailSheet sheet(row, false, services());
    QSignalSpy loaded(&sheet, &AgentHistoryDetailSheet::entriesLoaded);
    // Counts timer events on the main thread. They need a running event loop, so a read that
    // blocked this thread until the signal would leave the count at zero.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    sheet.open();
    // No event loop is run by the test between open() and this check, so entries found here would
    // mean that open() had waited for the file.
    EXPECT_TRUE(sheet.entries().isEmpty()) << "the read finished before the sheet was up";
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }, 20000));
    EXPECT_GT(ticks, 0);
    // All 100 records are kept in entries() although the normal sheet gives them no line:
    // filtering affects what is shown, not what is loaded.
    EXPECT_EQ(sheet.entries().size(), 100);
}

TEST_F(AgentHistoryViewsTest, SkippedStepIsStruckThrough)
{
    const auto sheet = openSheet(row, false);
    sheet->resize(sheet->sizeHint());
    const QList<QLabel *> steps = sheet->findChildren<QLabel *>(QStringLiteral("quillon.agentDetail.planStep"));
    ASSERT_EQ(steps.size(), 3);
    // Finds the longest unbroken run of dark pixels in any pixel row and divides it by the text's
    // width. In a text 100 pixels wide, a strike line of 95 gives 0.95, while a 30-pixel stroke
    // inside a word gives 0.3. This checks that the line is really painted, which the font flag
    // alone does not prove.
    const auto longestInkRun = [](QLabel *label) {
        const QImage image = WidgetTestKit::grabImage(label);
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
        int longest = 0;
        for (int y = 0; y < image.height(); ++y) {
            int run = 0;
            for (int x = 0; x < image.width(); ++x) {
                // A lighter pixel sets the run back to zero, so separate strokes in one row do not
                // add up.
                run = image.pixelColor(x, y).lightness() < 110 ? run + 1 : 0;
                longest = qMax(longest, run);
            }
        }
        return double(longest) / textWidth;
    };
    // A struck line of ink crosses the gaps between the words; plain text has none that long.
    EXPECT_GT(longestInkRun(steps[1]), 0.9);
    EXPECT_TRUE(steps[1]->font().strikeOut());
    EXPECT_FALSE(steps[2]->font().strikeOut());
    // Saves a picture for looking at by eye; no check depends on it.
    WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(sheet.get()),
                                QStringLiteral("agent-history-detail-offscreen"));
}

// Adds nothing to the fixture; it gives the row tests a suite name of their own while they use the
// same row and services.
class AgentHistoryRowViewTest : public AgentHistoryViewsTest {};

TEST_F(AgentHistoryRowViewTest, AClickAnywhereOpensOnce)
{
    int opened = 0;
    AgentHistoryRowView view(row, true, [&] { ++opened; });
    view.resize(500, 24);
    // The row is shown before the children's geometry is read, since the click points below are
    // computed from their laid-out positions.
    view.show();
    const QWidget *date = WidgetTestKit::requireChild<QWidget>(&view, QStringLiteral("quillon.history.agentRow.date"));
    const QWidget *status =
        WidgetTestKit::requireChild<QWidget>(&view, QStringLiteral("quillon.history.agentRow.status"));
    // The centre, a point on the date, and a point 4 pixels past the right edge of the status
    // mark, so both child widgets and the space between them are covered.
    const QList<QPoint> points{view.rect().center(), date->geometry().center(),
                               QPoint(status->geometry().right() + 4, view.height() / 2)};
    for (const QPoint &point : points) {
        // Reset for each point, so a click that opened twice cannot make up for one that opened
        // nothing.
        opened = 0;
        WidgetTestKit::click(&view, point);
        EXPECT_EQ(opened, 1) << point.x() << "," << point.y();
    }
}

TEST_F(AgentHistoryRowViewTest, ADoubleClickOpensOneSheet)
{
    // The window system delivers press, release, press, double click, release; QTest sends press, double click,
    // release. Either opens one sheet.
    const auto send = [](QWidget *target, QEvent::Type type, quint64 time) {
        // buttons() describes the state after the event, so a release reports no button held while
        // press and double click report the left one.
        QMouseEvent event(type, QPointF(target->rect().center()), target->mapToGlobal(QPointF(target->rect().center())),
                          Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        event.setTimestamp(time);
        // Delivers the event straight to the widget and returns once it is handled, so the row
        // sees this exact sequence with the given timestamps.
        QApplication::sendEvent(target, &event);
    };
    const QList<std::pair<const char *, std::function<void(QWidget *)>>> cases{
        {"window system",
         [&](QWidget *view) {
             send(view, QEvent::MouseButtonPress, 1000);
             send(view, QEvent::MouseButtonRelease, 1060);
             send(view, QEvent::MouseButtonPress, 1150);
             send(view, QEvent::MouseButtonDblClick, 1150);
             send(view, QEvent::MouseButtonRelease, 1210);
         }},
        {"QTest", [](QWidget *view) { QTest::mouseDClick(view, Qt::LeftButton, {}, view->rect().center()); }},
    };
    for (const auto &[what, doubleClick] : cases) {
        QWidget window;
        // A vector and not a single pointer, so a second opening adds a sheet and is counted
        // instead of replacing the first.
        std::vector<std::unique_ptr<AgentHistoryDetailSheet>> sheets; // gone before their parent
        auto *view = new AgentHistoryRowView(
            row, false,
            [&] {
                sheets.push_back(std::make_unique<AgentHistoryDetailSheet>(row, false, services(), &window));
                sheets.back()->open();
            },
            &window);
        view->resize(500, 24);
        window.show();
        doubleClick(view);
        // An opening that was put off to a later event must have happened before the count is
        // taken.
        drainEvents();
        EXPECT_EQ(sheets.size(), 1u) << what;
    }
}

TEST_F(AgentHistoryRowViewTest, TooltipCountsAndStatusMark)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The inputs come first, then the expected tooltip, counts label, symbol name and part of the
    // debug meta text.
    struct Case {
        QString summary;
        QString status;
        double duration;
        QString tooltip;
        QString counts;
        QString symbol;
        QString meta;
    };
    // An empty summary makes the tooltip fall back to the goal. The durations cover the edges of
    // the conversion to whole seconds: 42.9 is cut to 42, NaN and negative infinity become a dash,
    // and 1e300, finite but far too large, stops at the 64-bit maximum 9223372036854775807.
    const QList<Case> cases{
        {"做完了", "done", 42.9, "做完了", "2 步 · 42s", "checkmark.circle.fill", "用时 42 秒"},
        {"", "running", std::nan(""), row.goal, "2 步 · —s", "circle.dotted", "用时 — 秒"},
        {"", "cancelled", -inf, row.goal, "2 步 · —s", "slash.circle.fill", "用时 — 秒"},
        {"", "failed", 1e300, row.goal, "2 步 · 9223372036854775807s", "xmark.octagon.fill",
         "用时 9223372036854775807 秒"},
    };
    for (const Case &c : cases) {
        AgentHistoryRow shown = row;
        shown.summary = c.summary;
        shown.status = c.status;
        shown.durationSec = c.duration;
        // Debug is on because the counts label exists only then, as the last check of this test
        // shows.
        AgentHistoryRowView view(shown, true, [] {});
        EXPECT_EQ(view.toolTip(), c.tooltip);
        EXPECT_EQ(WidgetTestKit::requireChild<QLabel>(&view, QStringLiteral("quillon.history.agentRow.counts"))->text(),
                  c.counts);
        const AgentStatusIcon icon = AgentRunLog::statusIcon(c.status);
        EXPECT_EQ(icon.symbol, c.symbol);
        const QImage mark =
            WidgetTestKit::requireChild<QLabel>(&view, QStringLiteral("quillon.history.agentRow.status"))
                ->pixmap()
                .toImage();
        // Compares the painted mark pixel by pixel with the same symbol drawn at size 11 in the
        // status colour, so a wrong symbol, tint or size fails.
        EXPECT_EQ(mark, IconRegistry::drawSymbol(c.symbol, agentStatusColor(icon.tint, &view), 11).toImage())
            << c.status.toStdString();
        EXPECT_TRUE(AgentHistoryDetailSheet::metaText(shown, true).contains(c.meta)) << c.meta.toStdString();
    }
    AgentHistoryRowView normal(row, false, [] {});
    // Outside debug mode the label must not be created at all; a hidden one would still be found
    // here.
    EXPECT_EQ(normal.findChild<QLabel *>(QStringLiteral("quillon.history.agentRow.counts")), nullptr);
}

} // namespace
