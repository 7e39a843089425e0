/*
 * Runs an installed Chromium headless against a local form page and drives it through the agent's
 * browser tools, from opening a tab to handing it over. Everything depends on start-up order: the
 * environment points into a temporary folder, the manifests are put there, the coordinator
 * listens, and only then does Chromium start. Each tool call goes from BrowserTools to the
 * coordinator, through the native host and extension to the page, and the results are checked as
 * text. openPages asks Chromium itself which tabs exist, so tab lifetime is judged independently
 * of the tools. The steps share one browser and build on each other, so they cannot be reordered.
 */
#include "agent/tools/MacToolRegistry.h"
#include "browser/BrowserActPermissions.h"
#include "browser/BrowserFileGrantStore.h"
#include "browser/BrowserTools.h"
#include "browser/BrowserUseCoordinator.h"
#include "browser/BrowserUseError.h"
#include "browser/ChromeExtensionSetup.h"
#include "browser/NativeHostInstaller.h"
#include "platform/linux/LinuxLocalSocketPeers.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"

#include "FakeAlertPresenter.h"
#include "FakeHttpServer.h"
#include "TaskOutcome.h"
#include "TestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ToolResult = BrowserTools::ToolResult;

const char *const kChromium = "/usr/lib/chromium/chromium";
const QString kSite = QStringLiteral("quillon-test.example");

// The fixture site: a form whose button copies the field into the page, and a file field that shows its file's name.
class FixtureSite final : public FakeHttpServer {
public:
    using FakeHttpServer::FakeHttpServer;

protected:
    // Any path that does not begin with /form gets a 404. The prefix match lets the second task's
    // /form?task=2 receive the same page as /form.
    Reply serve(const Request &request) override
    {
        if (!request.path.startsWith(QLatin1String("/form")))
            return Reply::raw(404, "no such page");
        // The test looks for these visible strings later. The label texts become the element names
        // in the snapshot, while "out" and "picked" change only when the page's own handlers run,
        // so reading their new text proves that the click, the filled value or the chosen file
        // really reached the page.
        Reply reply = Reply::raw(200, R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Quillon 测试页</title></head>
<body>
<h1>欢迎来到测试页</h1>
<label for="who">名字</label><input id="who" type="text">
<button id="greet" onclick="document.getElementById('out').textContent = '你好，' + document.getElementById('who').value">打招呼</button>
<p id="out">还没有问候</p>
<label for="file">附件</label><input id="file" type="file" onchange="document.getElementById('picked').textContent = '已选择 ' + this.files[0].name">
<p id="picked">没有附件</p>
</body></html>)");
        // The charset is stated here as well as in the page, because the assertions compare
        // Chinese text character by character.
        reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
        return reply;
    }
};

// Chromium's open pages, through its DevTools endpoint.
QStringList openPages(const QString &profile)
{
    // Chromium writes this file into its profile when it picks the debugging port itself; the
    // first line is the port number.
    const QStringList lines =
        QString::fromUtf8(readFileBytes(profile + QStringLiteral("/DevToolsActivePort"))).split(u'\n');
    // Splitting empty text yields one empty string, not an empty list, so the second half of the
    // test is what catches an empty file.
    if (lines.isEmpty() || lines[0].isEmpty())
        return {};
    QNetworkAccessManager network;
    QNetworkReply *reply =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(lines[0]))));
    // The reply only progresses while events are processed, hence the pump. If ten seconds pass
    // first, the body parses to no array and the result is an empty list.
    pumpUntil([&] { return reply->isFinished(); }, 10000);
    QStringList urls;
    for (const QJsonValue &target : QJsonDocument::fromJson(reply->readAll()).array()) {
        // The endpoint also lists targets such as extension service workers; only those of type
        // "page" are tabs.
        if (target[QStringLiteral("type")] == QStringLiteral("page"))
            urls.append(target[QStringLiteral("url")].toString());
    }
    reply->deleteLater();
    return urls;
}

// Debian's Chromium loads the released extension; our host manifest starts the real host, which the coordinator
// admits by its real peer check; the agent's browser tools then work a fixture site through it.
TEST(ChromiumBrowserToolsTest, TheToolsWorkARealPageThroughTheExtension)
{
    if (!QFileInfo(QString::fromLatin1(kChromium)).isExecutable())
        GTEST_SKIP() << "Debian's chromium is not installed (package chromium)";
    // Declared first and therefore destroyed last: the profile, the sockets' data folder and the
    // upload all lie in here and must outlast Chromium and the coordinator.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The data directory is computed once per process: this test has its executable to itself.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    // Checked before anything is written, so that a data directory computed earlier from the
    // user's real environment stops the test here.
    ASSERT_TRUE(appSupportDirectory().startsWith(dir.path()));

    // No install call follows: the host manifests must already be current when prepareFolder
    // returns.
    const QString folder = ChromeExtensionSetup::prepareFolder();
    ASSERT_TRUE(NativeHostInstaller::isCurrent());

    SystemClock clock; // the coordinator's own limits bound every wait
    Settings settings(dir.filePath(QStringLiteral("settings.json")));
    BrowserFileGrantStore grants(clock);
    BrowserActPermissions acts;
    LinuxLocalSocketPeers peers;
    const QString host = NativeHostInstaller::hostExecutableURL();
    // Called twice, the second time to imitate an application restart. Settings, grants and acts
    // are passed in from outside, so they carry over from the first coordinator to the second. The
    // expected host path is canonical, with symbolic links resolved, to be comparable with the
    // path of a running executable.
    const auto makeCoordinator = [&] {
        return std::make_unique<BrowserUseCoordinator>(
            settings, clock, grants, acts,
            BrowserUseCoordinator::Environment{
                {}, host, BrowserPeerCheck{&peers, QFileInfo(host).canonicalFilePath()}});
    };
    auto coordinator = makeCoordinator();
    coordinator->start();
    // Chromium is started only after this, so that a host launched by the extension finds a
    // listening transport.
    ASSERT_TRUE(pumpUntil([&] { return coordinator->transportReady(); }));

    FixtureSite site(clock);
    // Takes the text after the last colon: an origin ending in ":40123" gives "40123".
    const QString port = site.origin().section(u':', -1);
    // Chromium's own folder in the temporary config folder: a fresh profile, and where our host manifest lies.
    const QString profile = dir.filePath(QStringLiteral("config/chromium"));
    QProcess chromium;
    chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Chromium inherits the two XDG variables, which leads it to our manifest and its host to our
    // data directory. Debugging port 0 lets Chromium choose a free port, which openPages then
    // looks up. The resolver rule sends the made-up host name to the fixture's port, so page URLs
    // carry an ordinary host and no port. The disabled feature is the one that would make Chromium
    // ignore --load-extension.
    chromium.start(QString::fromLatin1(kChromium),
                   {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--password-store=basic"), QStringLiteral("--user-data-dir=") + profile,
                    QStringLiteral("--remote-debugging-port=0"),
                    QStringLiteral("--host-resolver-rules=MAP ") + kSite + QStringLiteral(" 127.0.0.1:") + port,
                    QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"),
                    QStringLiteral("--load-extension=") + folder, QStringLiteral("about:blank")});
    ASSERT_TRUE(chromium.waitForStarted());
    // A failed ASSERT returns from the test at once, so stopping is tied to the scope. The guard
    // is declared after the process object and so runs before its destructor: a polite request
    // first, then a kill if ten seconds were not enough.
    const auto stopChromium = qScopeGuard([&] {
        chromium.terminate();
        if (!chromium.waitForFinished(10000)) {
            chromium.kill();
            chromium.waitForFinished();
        }
    });

    // A minute is allowed because this covers the browser's start, the loading of the extension,
    // the launch of the host and the peer check.
    ASSERT_TRUE(pumpUntil([&] { return coordinator->connected(); }, 60000)) << "the extension never said hello";
    EXPECT_EQ(coordinator->clientCount(), 1);
    EXPECT_EQ(coordinator->extensionVersion(), ChromeExtensionSetup::manifestVersion(std::nullopt));
    // Kept for the comparison after the restart at the end. value(0) gives an empty string when
    // there is no client, where an index would be out of range.
    const QString clientID = coordinator->clients().keys().value(0);

    FakeAlertPresenter alerts;
    MacToolRegistry registry(settings, clock, alerts, {}, {});
    QList<QByteArray> images;
    // Stands in for the vision model: it keeps the JPEG it was handed and returns a fixed
    // sentence, which must then appear in the screenshot tool's output.
    BrowserTools tools(*coordinator, registry, grants, acts,
                       [&images](QByteArray jpeg, QString, CancelToken) -> QCoro::Task<BrowserTools::VisionReply> {
                           images.append(jpeg);
                           co_return BrowserTools::VisionReply{true, QStringLiteral("一个表单")};
                       });
    QHash<QString, BrowserTools::Spec> specs;
    for (const BrowserTools::Spec &spec : tools.makeSpecs())
        specs.insert(spec.name, spec);
    // Both kinds of approval share this counter and are granted at once, so it tells how often the
    // tools asked, whichever kind they used.
    int approvals = 0;
    const auto context = [&](const QString &task) {
        AgentToolContext ctx;
        ctx.taskID = task;
        const auto allow = [&approvals](QString, QString) -> QCoro::Task<bool> {
            ++approvals;
            co_return true;
        };
        ctx.requestApproval = allow;
        ctx.requestOneTimeApproval = allow;
        return ctx;
    };
    // Calls still running when the test fails keep their outcome to the end.
    std::vector<std::shared_ptr<TaskOutcome<ToolResult>>> outcomes;
    // Declared after the outcomes, so it is destroyed before them; the running tasks write into
    // those objects.
    std::vector<QCoro::Task<void>> running;
    // Turns an asynchronous tool into a blocking call by pumping events until its outcome is set.
    // A call that takes more than 60 seconds comes back as a failed result with "(did not
    // finish)", so the comparison at the caller fails with a readable text instead of hanging.
    const auto call = [&](const QString &name, const QJsonObject &args, const QString &task = QStringLiteral("T1")) {
        auto out = std::make_shared<TaskOutcome<ToolResult>>();
        running.push_back(startInto(specs.value(name).run(args, context(task)), *out));
        outcomes.push_back(out);
        pumpUntil([&] { return out->done; }, 60000);
        return out->value.value_or(ToolResult{false, QStringLiteral("(did not finish)"), false});
    };
    const QString page = QStringLiteral("http://") + kSite + QStringLiteral("/form");

    ToolResult result = call("browser_open", {{"url", page}});
    ASSERT_TRUE(result.ok) << result.output.toStdString();
    result = call("browser_read", {});
    ASSERT_TRUE(result.ok) << result.output.toStdString();
    // Page text must arrive inside a marker naming the full page URL, with the title on the line
    // after it.
    EXPECT_TRUE(result.output.startsWith(QStringLiteral("[UNTRUSTED_WEB_CONTENT origin=") + page +
                                         QStringLiteral("]\n页面：Quillon 测试页\n")))
        << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("欢迎来到测试页")));

    result = call("browser_snapshot", {});
    ASSERT_TRUE(result.ok) << result.output.toStdString();
    const QStringList lines = result.output.split(u'\n');
    // The second line of the output carries the snapshot id and the third the generation, each
    // after the first ": ". A missing line gives an empty id or 0.
    const QString snapshotID = lines.value(1).section(QStringLiteral(": "), 1);
    const qint64 generation = lines.value(2).section(QStringLiteral(": "), 1).toLongLong();
    // Finds the first line containing the needle and takes its first word without the leading
    // mark, so a line starting "@e5 button" gives "e5". An empty string means that no line
    // matched.
    const auto refOf = [&](const QString &needle) {
        for (const QString &line : lines)
            if (line.contains(needle))
                return line.section(u' ', 0, 0).mid(1);
        return QString();
    };
    const QString field = refOf(QStringLiteral("textbox:text 名字"));
    const QString button = refOf(QStringLiteral("button:submit 打招呼"));
    const QString fileField = refOf(QStringLiteral("input:file 附件"));
    ASSERT_FALSE(field.isEmpty()) << result.output.toStdString();
    ASSERT_FALSE(button.isEmpty()) << result.output.toStdString();
    ASSERT_FALSE(fileField.isEmpty()) << result.output.toStdString();

    // The same snapshot id and generation serve the fill, the click and the upload, so the page
    // changes made in between must not make the snapshot expire.
    const QJsonObject element{{"snapshot_id", snapshotID}, {"generation", generation}};
    QJsonObject fill = element;
    fill.insert("ref", field);
    fill.insert("action", "fill");
    fill.insert("value", QStringLiteral("小明"));
    EXPECT_EQ(call("browser_act", fill), (ToolResult{true, "已执行 fill @" + field, false}));
    QJsonObject click = element;
    click.insert("ref", button);
    click.insert("action", "click");
    EXPECT_EQ(call("browser_act", click), (ToolResult{true, "已执行 click @" + button, false}));
    // One request in total for the open, read, snapshot, fill and click: the approval given for
    // the first act also covers the second.
    EXPECT_EQ(approvals, 1);
    // The page builds this greeting from the field's value, so it confirms the fill and the click
    // together.
    EXPECT_TRUE(call("browser_read", {}).output.contains(QStringLiteral("你好，小明")));

    result = call("browser_screenshot", {{"question", "页面上有什么？"}});
    EXPECT_EQ(result, (ToolResult{true,
                                  QStringLiteral("[UNTRUSTED_WEB_CONTENT origin=") + page +
                                      QStringLiteral("]\n一个表单\n[/UNTRUSTED_WEB_CONTENT]"),
                                  false}));
    ASSERT_EQ(images.size(), 1);
    // Decoding with the format fixed to JPEG shows that the vision callback received a complete
    // image and not some other data.
    EXPECT_FALSE(QImage::fromData(images[0], "JPEG").isNull());

    // The tool's own limit of 30 seconds is shorter than the 60 that call() pumps, so a timeout
    // would be reported by the tool itself.
    EXPECT_TRUE(call("browser_wait", {{"timeout_ms", 30000}}).ok);

    const QString upload = dir.filePath(QStringLiteral("报价单.txt"));
    writeFileBytes(upload, "quote");
    QJsonObject uploadArgs = element;
    uploadArgs.insert("ref", fileField);
    // The tool receives a grant id, not a path. The grant is issued to "T1", the task under which
    // call() runs by default.
    uploadArgs.insert("file_grant_id", grants.issueGrants({QUrl::fromLocalFile(upload)}, "T1").value(0).id);
    EXPECT_EQ(call("browser_upload", uploadArgs), (ToolResult{true, QStringLiteral("已上传 报价单.txt"), false}));
    EXPECT_TRUE(call("browser_read", {}).output.contains(QStringLiteral("已选择 报价单.txt")));

    EXPECT_EQ(call("browser_handoff", {}), (ToolResult{true, QStringLiteral("已把浏览器结果标签交给用户"), false}));
    // After the handoff the task can no longer read the tab, yet the tab itself stays open for the
    // user, as the next check shows.
    EXPECT_EQ(call("browser_read", {}), (ToolResult{false, BrowserUseError::handedOff().message(), false}));
    EXPECT_TRUE(openPages(profile).contains(page));

    // A second task's tab goes when the task ends.
    const QString second = page + QStringLiteral("?task=2");
    ASSERT_TRUE(call("browser_open", {{"url", second}}, QStringLiteral("T2")).ok);
    ASSERT_TRUE(openPages(profile).contains(second));
    runToEnd(coordinator->endTask(QStringLiteral("T2"), QStringLiteral("finished")));
    // Polled, because Chromium's list may still show the tab briefly after endTask has completed.
    // The tab handed over earlier must survive.
    EXPECT_TRUE(pumpUntil([&] { return !openPages(profile).contains(second); }, 30000));
    EXPECT_TRUE(openPages(profile).contains(page));

    // The extension comes back to a restarted application under the same client id.
    coordinator->shutdownForTermination();
    // The new coordinator is constructed before the assignment destroys the old one, so for a
    // moment both exist; the explicit shutdown above has to come first.
    coordinator = makeCoordinator();
    coordinator->start();
    ASSERT_TRUE(pumpUntil([&] { return coordinator->connected(); }, 60000));
    // Comparing the whole key list also shows that the reconnect did not leave a second client
    // behind.
    EXPECT_EQ(coordinator->clients().keys(), QStringList{clientID});
    coordinator->shutdownForTermination();
}

} // namespace
