/*
 * Shows the detail sheet of a stored agent run on a real X server and checks that its Chinese text
 * gets a CJK font. The test writes a log of JSON lines to a temporary folder, hands the sheet a
 * matching history row and waits until the sheet reports its entries as loaded. Only then does it
 * take the picture and look at the font of the goal label.
 */
#include "stores/StoreIO.h"
#include "ui/main-window/history/AgentHistoryDetailSheet.h"

#include "FakeDesktopServices.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"
#include "ui/WidgetTestKit.h"

#include <QFontInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Makes one log line from an AgentEntry, so the field names come from the entry's own
// jsonObject(). Compact output matters: an indented object would spread over several lines. Times
// are one second apart per seq, so both give the same order. A payload that does not parse becomes
// an empty object without an error.
QByteArray logLine(const char *type, const char *payloadJson, qint64 seq)
{
    AgentEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.seq = seq;
    entry.ts = QDateTime::fromSecsSinceEpoch(1'770'000'000 + seq, Qt::UTC);
    entry.type = QString::fromUtf8(type);
    entry.payload = QJsonDocument::fromJson(QByteArray(payloadJson)).object();
    return QJsonDocument(entry.jsonObject()).toJson(QJsonDocument::Compact) + '\n';
}

class AgentHistorySheetX11Test : public ::testing::Test {
protected:
    // One window manager serves the whole suite; a fatal failure here reports that it did not
    // start.
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

TEST_F(AgentHistorySheetX11Test, ChineseRunIsDrawnWithRealGlyphs)
{
    WidgetTestKit::useTestLook();
    // Copies the default locale before it is replaced. The default holds for the whole process, so
    // it is put back at the end for the tests that follow.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.jsonl"));
    QByteArray log;
    log += logLine("session", R"({"goal":"把下载文件夹里的发票整理到“报销”目录"})", 0);
    log += logLine("plan",
                   R"({"steps":[{"text":"找出所有发票","status":"done"},{"text":"重命名文件","status":"skipped"},)"
                   R"({"text":"移动到报销目录","status":"pending"}]})",
                   1);
    // The args value is a string that itself contains JSON, hence the escaped quotes inside the
    // raw literal.
    log += logLine("tool_call", R"({"name":"list_dir","args":"{\"path\":\"~/下载\"}"})", 2);
    log += logLine("tool_result", R"({"ok":false,"output":"没有权限读取这个文件夹"})", 3);
    log += logLine("approval", R"({"granted":true,"always":true})", 4);
    log += logLine("status", R"({"status":"failed","summary":"","reason":"权限不足"})", 5);
    writeFileBytes(path, log);

    AgentHistoryRow row;
    row.id = QStringLiteral("run");
    row.url = QUrl::fromLocalFile(path);
    row.goal = QStringLiteral("把下载文件夹里的发票整理到“报销”目录");
    row.date = QDateTime::currentDateTime();
    row.status = QStringLiteral("failed");
    row.summary = QStringLiteral("找到 3 张发票，但没有权限移动它们。");
    row.durationSec = 18.4;
    row.steps = 1;

    FakeDesktopServices desktop;
    TestClock clock;
    SerialQueue queue(kStoreIOQueueLabel);
    StoreIO io(dir.path(), queue, clock);
    const auto byName = [](const QString &name, const QString &) { return name; };
    AgentHistoryDetailSheet sheet(row, false, {io, desktop, byName});
    // Connected before the event loop runs again, so the signal cannot pass unnoticed while the
    // sheet is loading.
    QSignalSpy loaded(&sheet, &AgentHistoryDetailSheet::entriesLoaded);
    sheet.show();
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }));
    EXPECT_TRUE(WidgetTestKit::showAndShoot(&sheet, QStringLiteral("agent-history-detail")));

    const QLabel *goal = sheet.findChild<QLabel *>(QStringLiteral("quillon.agentDetail.goal"));
    ASSERT_NE(goal, nullptr);
    // QFontInfo describes the font that was actually matched; the label's font() only holds what
    // was asked for.
    EXPECT_TRUE(QFontInfo(goal->font()).family().contains(QStringLiteral("CJK")))
        << QFontInfo(goal->font()).family().toStdString();
    QLocale::setDefault(saved);
}

} // namespace
