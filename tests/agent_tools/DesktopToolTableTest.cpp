/*
 * Runs the sixteen desktop tools against the fixture's fakes and compares their replies and the
 * effects that the fakes record. Most tests run a tool's body straight from the table through
 * call. Others go through runByName, which first checks the name against the tools offered, then
 * reads the argument text and obeys the rehearsal setting. Where an alert or a running script
 * needs attention halfway, the test starts the task with begin, waits with pumpUntil, acts and
 * then waits for the result. The static helpers for integers, lists and search addresses are
 * tested directly, and the texts and schemas are held in golden files.
 */
#include "DesktopToolTableFixture.h"
#include "AgentToolsTestKit.h"

#include "agent/tools/AgentTools.h"

#include "FakeFileGrantIssuer.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {

using Risk = MacToolRegistry::Risk;
using Engine = MacToolRegistry::SearchEngine;

// Adds only a scene to the shared fixture; the fakes and the call helpers come from there.
class DesktopToolTableTest : public DesktopToolTableFixture {
protected:
    // A Keynote window in front, as presentation control finds it.
    void keynoteInFront()
    {
        // Pid 300 ties the running application, its window and the front application together, and
        // 3000 is the window's number in both lists. If they disagreed, the fakes would no longer
        // describe one program.
        const qint32 pid = 300;
        windows.desktop = 0u;
        catalog.running.append(
            {QStringLiteral("com.apple.iWork.Keynote"), QStringLiteral("Keynote"), pid, QString(), quint64(pid) * 10});
        windows.windowList.append(DesktopWindow{quint64(pid) * 10,
                                                pid,
                                                {},
                                                {},
                                                {},
                                                QStringLiteral("Keynote 文稿"),
                                                QRect(0, 0, 800, 600),
                                                true,
                                                true,
                                                0u,
                                                false});
        front.app = FrontApplication{
            pid, QStringLiteral("com.apple.iWork.Keynote"), QStringLiteral("Keynote"), {}, {}, std::nullopt};
        windows.frontPid = pid;
    }
};

// There is no default label, so a compiler can warn when Risk gains a value. The empty text after
// the switch covers a number outside the enum.
QString riskName(Risk risk)
{
    switch (risk) {
    case Risk::safe:
        return QStringLiteral("safe");
    case Risk::write:
        return QStringLiteral("write");
    case Risk::dangerous:
        return QStringLiteral("dangerous");
    }
    return QString();
}

// Golden files live beside this file; QUILLON_UPDATE_GOLDEN=1 rewrites them (review every line before committing).
void expectGolden(const QString &name, const QString &text)
{
    // Puts the golden file's name into any failure message from this function.
    SCOPED_TRACE(name.toStdString());
    const QString path = sourcePath(QStringLiteral("tests/agent_tools/golden/") + name);
    // The variable only has to be set; its value is not read, so 0 or an empty value rewrites too.
    // The file is then read back, so an updating run compares the text with itself and passes.
    if (qEnvironmentVariableIsSet("QUILLON_UPDATE_GOLDEN"))
        writeFileBytes(path, text.toUtf8());
    EXPECT_EQ(text, QString::fromUtf8(readFileBytes(path)));
}

} // namespace

TEST_F(DesktopToolTableTest, TableHoldsTheSixteenToolsInOrderWithTheirTextsAndSchemas)
{
    QStringList names;
    QJsonArray entries;
    for (const MacToolRegistry::Spec &s : registry.table()) {
        names.append(s.name);
        // QJsonObject keeps its keys sorted, so the golden text does not depend on the order in
        // which they are given here.
        entries.append(QJsonObject{{QStringLiteral("name"), s.name},
                                   {QStringLiteral("risk"), riskName(s.risk)},
                                   {QStringLiteral("description"), s.description},
                                   {QStringLiteral("parameters"), s.parameters}});
        // The tools without arguments share a schema without "required"; every other schema has the key.
        const bool noArguments = s.name == QLatin1String("close_window") || s.name == QLatin1String("delete_text");
        EXPECT_EQ(s.parameters.contains(QStringLiteral("required")), !noArguments) << s.name.toStdString();
    }
    // The order is checked as well as the names, because the agent's list and the voice list both
    // follow it.
    EXPECT_EQ(names,
              (QStringList{"set_input_mode", "close_window", "switch_app", "open_url", "open_search_page",
                           "delete_text", "type_text", "hotkey", "menu_click", "window_manage", "present_control",
                           "ui_snapshot", "ui_action", "screen_look", "screen_click", "applescript"}));
    // The golden file pins each description and schema, so any change to the wording shows up as a
    // difference to be confirmed.
    expectGolden(QStringLiteral("desktop-tools.json"), QString::fromUtf8(QJsonDocument(entries).toJson()));
    // Built once: the same list on every read.
    EXPECT_EQ(&registry.table(), &registry.table());
}

TEST_F(DesktopToolTableTest, AgentsToolListStartsWithTheTable)
{
    FakeFileGrantIssuer grants;
    ShellRunner shell(clock);
    QNetworkAccessManager network;
    // Starts from services that do nothing and replaces only the source of desktop tools, so the
    // table's entries can come from nowhere else.
    AgentToolServices services = inertAgentToolServices(registry, shell, network, clock);
    services.desktopTools = [this] { return registry.table(); };
    AgentTools agent(settings, [](ModelSlot) { return true; }, grants, noSecureRefs, services);
    // The table's sixteen and ten others.
    ASSERT_EQ(agent.allSpecs().size(), 26);
    // Checks positions and not just presence: the table has to come first, in its own order.
    for (qsizetype i = 0; i < registry.table().size(); ++i)
        EXPECT_EQ(agent.allSpecs()[i].name, registry.table()[i].name);
}

TEST_F(DesktopToolTableTest, TableIsEmptyUntilItsToolsAreAttached)
{
    MacToolRegistry bare{settings, clock, alerts, {}, {}};
    EXPECT_TRUE(bare.table().isEmpty());
    // The name is in the offered set, so the refusal comes from the empty table.
    EXPECT_EQ(run(bare.runByName(QStringLiteral("open_url"), QStringLiteral("{\"url\":\"example\"}"),
                                 {QStringLiteral("open_url")}, {})),
              (ToolResult{false, QStringLiteral("未知工具: open_url")}));
    // Attaching the tools is what fills the table; the same registry then holds all sixteen.
    bare.attachTools({switcher, accessibility, present, vision, textInput, scripts, desktop});
    EXPECT_EQ(bare.table().size(), 16);
}

TEST_F(DesktopToolTableTest, MissingArgumentsAreNamed)
{
    // Matching is exact, so "Speaker" and "Next" count as missing. So do values of the wrong type,
    // such as the number 3 for app, and an empty list for path. For url and query blank text is
    // missing too.
    const struct {
        const char *tool;
        QJsonObject args;
        QString output;
    } cases[] = {
        {"set_input_mode", {}, "缺少 mode（speaker / standard） 参数"},
        {"set_input_mode", {{"mode", "Speaker"}}, "缺少 mode（speaker / standard） 参数"},
        {"switch_app", {}, "缺少 app 参数"},
        {"switch_app", {{"app", ""}}, "缺少 app 参数"},
        {"switch_app", {{"app", 3}}, "缺少 app 参数"},
        {"open_url", {{"url", "  \n "}}, "缺少 url 参数"},
        {"open_url", {{"url", QJsonArray{"example.com"}}}, "缺少 url 参数"},
        {"open_search_page", {{"query", " \t"}}, "缺少 query 参数"},
        {"type_text", {{"text", ""}}, "缺少 text 参数"},
        {"menu_click", {{"path", QJsonArray()}}, "缺少 path 参数"},
        {"menu_click", {{"path", 4}}, "缺少 path 参数"},
        {"window_manage", {{"app", "Editor"}}, "缺少 action 参数"},
        {"present_control", {}, "缺少 action 参数"},
        {"present_control", {{"action", "Next"}}, "缺少 action 参数"},
        {"present_control", {{"action", 1}}, "缺少 action 参数"},
        {"ui_action", {{"action", "click"}}, "缺少 ref 参数"},
        {"ui_action", {{"ref", "e1"}}, "缺少 action 参数"},
        {"screen_look", {{"question", ""}}, "缺少 question 参数"},
        {"screen_click", {{"app", "Editor"}}, "缺少 target 参数"},
        {"applescript", {{"script", ""}}, "缺少 script 参数"},
    };
    // A switch that succeeds, so a mode that slipped past the check would give a successful reply
    // and fail the comparison.
    inputMode = [](bool) { return ToolResult{true, QStringLiteral("已切换到演讲模式")}; };
    for (const auto &c : cases)
        EXPECT_EQ(call(QString::fromLatin1(c.tool), c.args), (ToolResult{false, c.output}))
            << c.tool << " " << QJsonDocument(c.args).toJson(QJsonDocument::Compact).toStdString();
    // None of the refused calls may have reached the desktop, the keyboard or the paste hook.
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_TRUE(keys.sent.isEmpty());
    EXPECT_TRUE(pasted.isEmpty());
}

TEST_F(DesktopToolTableTest, InputModeGoesThroughTheCoordinatorsHook)
{
    // A registry built without the coordinator's switch says so.
    MacToolRegistry bare{settings, clock, alerts, {}, {}};
    // The tools are attached so that the table exists; only the mode switch is absent.
    bare.attachTools({switcher, accessibility, present, vision, textInput, scripts, desktop});
    const QList<MacToolRegistry::Spec> &bareTable = bare.table();
    // The spec helper searches the fixture's registry, so this one has to be looked up by hand.
    const auto setInputMode = std::find_if(bareTable.cbegin(), bareTable.cend(), [](const MacToolRegistry::Spec &s) {
        return s.name == QLatin1String("set_input_mode");
    });
    // Must stop the test here, because the end iterator may not be dereferenced below.
    ASSERT_NE(setInputMode, bareTable.cend());
    EXPECT_EQ(run(setInputMode->run({{"mode", "speaker"}}, {})),
              (ToolResult{false, QStringLiteral("模式控制器不可用")}));

    QList<bool> asked;
    // The fixture's registry reads the inputMode field on every call, so assigning it after
    // construction takes effect.
    inputMode = [&asked](bool speaker) {
        asked.append(speaker);
        return speaker ? ToolResult{true, QStringLiteral("已切换到演讲模式")}
                       : ToolResult{false, QStringLiteral("请先结束当前听写，再切换模式")};
    };
    EXPECT_EQ(call(QStringLiteral("set_input_mode"), {{"mode", "speaker"}}),
              (ToolResult{true, QStringLiteral("已切换到演讲模式")}));
    // The hook's refusal comes back word for word, with nothing added.
    EXPECT_EQ(call(QStringLiteral("set_input_mode"), {{"mode", "standard"}}),
              (ToolResult{false, QStringLiteral("请先结束当前听写，再切换模式")}));
    EXPECT_EQ(asked, (QList<bool>{true, false}));

    // A call whose command was already cancelled switches nothing.
    AgentToolContext cancelled;
    // The token is cancelled before the tool starts, and the reply carries the user-cancelled
    // flag.
    cancelled.cancel.cancel();
    EXPECT_EQ(call(QStringLiteral("set_input_mode"), {{"mode", "speaker"}}, cancelled),
              (ToolResult{false, QStringLiteral("已取消执行"), true}));
    // Still the two entries from above, so the hook was not asked a third time.
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(DesktopToolTableTest, OpenURLCompletesCheckesAndOpensTheAddress)
{
    const struct {
        QString url;
        ToolResult expected;
        QString opened; // empty: nothing opened
    } cases[] = {
        {"  example.com/a \n", {true, "已打开 https://example.com/a"}, "https://example.com/a"},
        {"example", {true, "已打开 https://example"}, "https://example"},
        // An address with its own scheme keeps it.
        {"http://example.com/x", {true, "已打开 http://example.com/x"}, "http://example.com/x"},
        {"HTTPS://Example.com", {true, "已打开 https://example.com"}, "https://example.com"},
        {"example.com/路径", {true, "已打开 https://example.com/路径"}, "https://example.com/%E8%B7%AF%E5%BE%84"},
        {"https://", {false, "网址无法解析: https://"}, ""},
        {"file:///etc/passwd", {false, "网址无法解析: file:///etc/passwd"}, ""},
        {"https://exa mple.com", {false, "网址无法解析: https://exa mple.com"}, ""},
    };
    for (const auto &c : cases) {
        desktop.opened.clear();
        EXPECT_EQ(call(QStringLiteral("open_url"), {{"url", c.url}}), c.expected) << c.url.toStdString();
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(desktop.opened.isEmpty()) << c.url.toStdString();
        } else {
            ASSERT_EQ(desktop.opened.size(), 1) << c.url.toStdString();
            // Compares encoded bytes, because comparing readable forms could hide a difference in
            // the encoding.
            EXPECT_EQ(desktop.opened.first().toEncoded(), c.opened.toUtf8());
        }
    }
    // Neither http nor https asks the user first.
    EXPECT_TRUE(alerts.alerts.isEmpty());

    // The desktop's refusal is the answer; the text stays.
    desktop.opens = false;
    // Only the success flag tells the caller that the desktop refused; the sentence is the one
    // used for success.
    EXPECT_EQ(call(QStringLiteral("open_url"), {{"url", "example.com"}}),
              (ToolResult{false, QStringLiteral("已打开 https://example.com")}));
}

TEST_F(DesktopToolTableTest, OpenURLAsksBeforeHandingOtherSchemesToTheDesktop)
{
    // Button 1 declines and button 0 confirms.
    for (const int button : {1, 0}) {
        desktop.opened.clear();
        // Started with begin because the tool stops at the alert and cannot finish until it is
        // answered.
        const auto result = begin(spec(QStringLiteral("open_url")).run({{"url", " smb://host/share"}}, {}));
        ASSERT_TRUE(pumpUntil([&] { return alerts.isShowing(); }));
        EXPECT_EQ(alerts.alerts.last().title, QStringLiteral("打开非网页地址？"));
        EXPECT_EQ(alerts.alerts.last().detail, QStringLiteral("将用系统默认程序打开: smb://host/share"));
        // While the question is open nothing may have been handed over.
        EXPECT_TRUE(desktop.opened.isEmpty());
        alerts.answer(button);
        // At most 100 steps of 10 ms, one second of test time, take the task from the answer to
        // its result.
        for (int i = 0; i < 100 && !result->has_value(); ++i) {
            clock.advance(std::chrono::milliseconds(10));
            drainEvents();
        }
        ASSERT_TRUE(result->has_value());
        if (button == 1) {
            EXPECT_EQ(**result, (ToolResult{false, QStringLiteral("已取消执行"), true}));
            EXPECT_TRUE(desktop.opened.isEmpty());
        } else {
            EXPECT_EQ(**result, (ToolResult{true, QStringLiteral("已打开 smb://host/share")}));
            EXPECT_EQ(desktop.opened, (QList<QUrl>{QUrl(QStringLiteral("smb://host/share"))}));
        }
    }
    // With confirmations switched off the address opens at once.
    settings.setValue(QStringLiteral("cmd.confirmDangerous"), false);
    EXPECT_EQ(call(QStringLiteral("open_url"), {{"url", "smb://host/share"}}),
              (ToolResult{true, QStringLiteral("已打开 smb://host/share")}));
    // One alert for each button above and none for the last call.
    EXPECT_EQ(alerts.alerts.size(), 2);
}

TEST_F(DesktopToolTableTest, SearchEnginesAreChosenByNameOrWord)
{
    // Case and outer spaces are ignored, and a name inside a longer text is enough, so "用知乎搜"
    // gives zhihu. No text, an empty one and an engine that is not known, such as duckduckgo, all
    // fall back to baidu.
    const struct {
        std::optional<QString> text;
        Engine engine;
    } cases[] = {
        {std::nullopt, Engine::baidu},
        {QStringLiteral(""), Engine::baidu},
        {QStringLiteral("谷歌"), Engine::google},
        {QStringLiteral("YouTube"), Engine::youtube},
        {QStringLiteral("YOUTUBE"), Engine::youtube},
        {QStringLiteral("  Bing\t"), Engine::bing},
        {QStringLiteral("github"), Engine::github},
        {QStringLiteral("用知乎搜"), Engine::zhihu},
        {QStringLiteral("油管"), Engine::youtube},
        {QStringLiteral("必应"), Engine::bing},
        {QStringLiteral("google 搜索"), Engine::google},
        {QStringLiteral("duckduckgo"), Engine::baidu},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MacToolRegistry::searchEngine(c.text), c.engine)
            << c.text.value_or(QStringLiteral("(none)")).toStdString();
    EXPECT_EQ(MacToolRegistry::searchEngineNames(),
              (QStringList{"baidu", "google", "bing", "github", "youtube", "zhihu"}));
}

TEST_F(DesktopToolTableTest, SearchPagesAreEncodedForEveryEngine)
{
    const QString query = QStringLiteral("C++ 教程 a/b");
    // Plus becomes %2B, a space %20 and a slash %2F, and each Chinese character becomes three
    // UTF-8 bytes. A plus left as it is would commonly be read as a space on the search page.
    const char *const encoded = "C%2B%2B%20%E6%95%99%E7%A8%8B%20a%2Fb";
    const struct {
        const char *engine;
        const char *prefix;
        QString display;
    } cases[] = {
        {"baidu", "https://www.baidu.com/s?wd=", "百度"},
        {"google", "https://www.google.com/search?q=", "Google"},
        {"bing", "https://www.bing.com/search?q=", "必应"},
        {"github", "https://github.com/search?q=", "GitHub"},
        {"youtube", "https://www.youtube.com/results?search_query=", "YouTube"},
        {"zhihu", "https://www.zhihu.com/search?type=content&q=", "知乎"},
    };
    for (const auto &c : cases) {
        desktop.opened.clear();
        // The space and the newline around the query disappear from both the reply and the
        // address.
        EXPECT_EQ(call(QStringLiteral("open_search_page"),
                       {{"query", QString(u' ' + query + u'\n')}, {"engine", QString::fromLatin1(c.engine)}}),
                  (ToolResult{true, QStringLiteral("已在") + c.display + QStringLiteral("搜索「C++ 教程 a/b」")}));
        ASSERT_EQ(desktop.opened.size(), 1);
        EXPECT_EQ(desktop.opened.first().toEncoded(), QByteArray(c.prefix) + encoded) << c.engine;
    }
    // Letters, marks and numbers of every script and "-._~" stay; the rest is encoded.
    EXPECT_EQ(MacToolRegistry::searchURL(QStringLiteral("ÄéΩ٣-._~!*'()"), Engine::google)->toString(),
              QStringLiteral("https://www.google.com/search?q=ÄéΩ٣-._~%21%2A%27%28%29"));
    // Text that is not valid UTF-16 cannot be encoded.
    const QString broken = QStringLiteral("a") + QChar(0xD800);
    // 0xD800 is the first half of a surrogate pair with no second half, so it has no UTF-8 form.
    EXPECT_EQ(MacToolRegistry::searchURL(broken, Engine::baidu), std::nullopt);
    desktop.opened.clear();
    // The reply quotes the query, and nothing is opened.
    EXPECT_EQ(call(QStringLiteral("open_search_page"), {{"query", broken}}),
              (ToolResult{false, QStringLiteral("搜索词无法编码: ") + broken}));
    EXPECT_TRUE(desktop.opened.isEmpty());
    // The desktop's refusal is the answer.
    desktop.opens = false;
    // An engine that is not text is treated like an absent one, so baidu is used. The fake records
    // the address even when it refuses, which lets the next line check the host.
    EXPECT_FALSE(call(QStringLiteral("open_search_page"), {{"query", "x"}, {"engine", 5}}).ok);
    EXPECT_EQ(desktop.opened.last().host(), QStringLiteral("www.baidu.com"));
}

TEST_F(DesktopToolTableTest, PresentControlClampsTheCountAndReadsTheSlide)
{
    keynoteInFront();
    // Usable counts are kept within 1 to 20, so 0 and -4 give 1 and 100 gives 20. The text " 3 "
    // is parsed and 2.9 is cut to 2. What cannot be read as an integer gives 1; that includes
    // 1e30, which falls back to 1 instead of being clamped to 20.
    const struct {
        QJsonValue count;
        int strokes;
    } cases[] = {
        {QJsonValue(), 1}, {0, 1}, {-4, 1}, {100, 20}, {" 3 ", 3}, {"x", 1}, {2.9, 2}, {std::nan(""), 1}, {1e30, 1},
    };
    for (const auto &c : cases) {
        // Each case counts its own keystrokes, so those of the case before have to go.
        keys.sent.clear();
        QJsonObject args{{"action", "next"}};
        if (!c.count.isUndefined())
            args.insert(QStringLiteral("count"), c.count);
        const ToolResult result = call(QStringLiteral("present_control"), args);
        EXPECT_TRUE(result.ok) << result.output.toStdString();
        EXPECT_EQ(keys.sent.size(), c.strokes) << QJsonDocument(args).toJson(QJsonDocument::Compact).toStdString();
    }
}

TEST_F(DesktopToolTableTest, MenuPathIsOneTextOrAList)
{
    // Without the permission both calls stop at a known reply, which shows that the path was
    // understood without needing a menu in the fake tree.
    ax.trusted = false;
    // Both reach the accessibility layer, which refuses without the permission.
    for (const QJsonValue &path : {QJsonValue("文件"), QJsonValue(QJsonArray{"文件", "导出"})})
        EXPECT_EQ(call(QStringLiteral("menu_click"), {{"path", path}}),
                  (ToolResult{false, AXControl::permissionMessage()}));
    // The empty list is refused for its argument even though the permission is missing too, so
    // arguments are checked first.
    EXPECT_EQ(call(QStringLiteral("menu_click"), {{"path", QJsonArray()}}),
              (ToolResult{false, QStringLiteral("缺少 path 参数")}));
}

TEST_F(DesktopToolTableTest, ScreenToolsAnswerTheVisionFailure)
{
    // No window of the application: the failure's own sentence.
    const ToolResult look = call(QStringLiteral("screen_look"), {{"question", "有什么?"}, {"app", "Nothing"}});
    EXPECT_EQ(look, (ToolResult{false, ScreenVision::VisionError::noWindow().message()}));
    const ToolResult click = call(QStringLiteral("screen_click"), {{"target", "按钮"}});
    // The reason is left open here; the tool only has to fail and say why.
    EXPECT_FALSE(click.ok);
    EXPECT_FALSE(click.output.isEmpty());
}

TEST_F(DesktopToolTableTest, ScreenLookAnswersWithTheVisionModelsReply)
{
    // The answer crosses two coroutines before it becomes the tool's text; a copy of it that does not own its
    // characters shows once their memory is used again (and at once under a memory checker).
    const QString answer = QStringLiteral("左上角有一个保存按钮, 右边是一个很长的输入框, 下面还有三个复选框。").repeated(4);
    // Key and address together make the vision model usable and send its requests to the fake
    // service.
    visionModel.apiKey = QStringLiteral("sk-own");
    visionModel.restBase = visionServer.baseURL();
    // Pid 10 and window number 100 link this entry to the window listed below.
    catalog.running.append({QStringLiteral("com.example.Editor"), QStringLiteral("Editor"), 10, QString(), 100});
    windows.windowList.append(DesktopWindow{100, 10, {}, {}, {}, QStringLiteral("Editor"), QRect(0, 0, 800, 500),
                                            true, true, 0u, false});
    QImage picture(800, 500, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // Stored under the window's number; the picture has the window's own size, 800 by 500.
    capture.pictures.insert(100, picture);

    // Repeated because freed memory may be reused in one round and not in another.
    for (int i = 0; i < 3; ++i) {
        visionServer.script(FakeChatServer::assistant(answer));
        const ToolResult look = call(QStringLiteral("screen_look"), {{"question", "有什么?"}, {"app", "Editor"}});
        // Texts of the reply's size take whatever memory was freed under a text still in use.
        QStringList others;
        for (int j = 0; j < 8; ++j)
            others.append(QString::fromUtf8(QByteArray(answer.toUtf8().size(), 'x')));
        EXPECT_TRUE(look.ok);
        EXPECT_EQ(look.output, answer);
    }
    // One request for each call, with no retries.
    EXPECT_EQ(visionServer.requests().size(), 3);
}

TEST_F(DesktopToolTableTest, AppleScriptShowsAtMost600CharactersOfADangerousScript)
{
    // The shell command rm inside the script is what makes it dangerous and brings up the alert.
    const QString head = QStringLiteral("do shell script \"rm ");
    for (const qsizetype length : {600, 601}) {
        // The head has 20 characters, so 580 or 581 more bring the script exactly to the limit or
        // one past it.
        const QString script = head + QString(length - head.size(), u'x');
        const auto result = begin(spec(QStringLiteral("applescript")).run({{"script", script}}, {}));
        ASSERT_TRUE(pumpUntil([&] { return alerts.isShowing(); }));
        EXPECT_EQ(alerts.alerts.last().title, QStringLiteral("执行 AppleScript？"));
        // At 600 the script is shown whole. At 601 the first 600 characters are shown, followed by
        // a line saying that it was cut.
        EXPECT_EQ(alerts.alerts.last().detail,
                  length == 600 ? script : script.left(600) + QStringLiteral("\n…(已截断)"));
        // Declines, so neither script is run.
        alerts.answer(1);
        for (int i = 0; i < 100 && !result->has_value(); ++i) {
            clock.advance(std::chrono::milliseconds(10));
            drainEvents();
        }
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, (ToolResult{false, QStringLiteral("已取消执行"), true}));
    }
}

TEST_F(DesktopToolTableTest, AppleScriptIsNotAvailableOnLinux)
{
    // No interpreter file was written in this test, so the runner has nothing to start and says
    // so.
    EXPECT_EQ(call(QStringLiteral("applescript"), {{"script", "display dialog \"hi\""}}),
              (ToolResult{false, QStringLiteral("无法运行 osascript: 本机没有 AppleScript")}));
    // A harmless script is not held up by a question, so the missing interpreter is the only thing
    // reported.
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(DesktopToolTableTest, CloseWindowSendsTheCloseShortcut)
{
    EXPECT_EQ(call(QStringLiteral("close_window"), {}), (ToolResult{true, QStringLiteral("已执行")}));
    ASSERT_EQ(keys.sent.size(), 1);
    // Compares the full set of modifiers, so an extra Shift or Option would fail as well.
    EXPECT_EQ(keys.sent.first().modifiers, KeySynthesizer::Modifiers(KeySynthesizer::Modifier::command));
    EXPECT_EQ(keys.sent.first().macKeyCode, 13); // the W key
    // Without a working keyboard the tool has to report failure, not claim that the window was
    // closed.
    keys.available = false;
    EXPECT_FALSE(call(QStringLiteral("close_window"), {}).ok);
}

TEST_F(DesktopToolTableTest, IntegerArgumentsTruncateAndParse)
{
    // Parsed from text because 9007199254740993 is 2^53 + 1, which a double cannot hold; written
    // as a double it would already be rounded.
    QJsonDocument big = QJsonDocument::fromJson("[9007199254740993, -9223372036854775808]");
    // Fractions are cut towards zero, so -2.9 gives -2, and 2^63 is refused because it is one more
    // than a qint64 holds. Text may have spaces and tabs around it, a sign and leading zeros, but
    // no newline, fraction, exponent or digits from other scripts. Booleans and null are not
    // numbers.
    const struct {
        QJsonValue value;
        std::optional<qint64> expected;
    } cases[] = {
        {5, 5},
        {-5, -5},
        {2.9, 2},
        {-2.9, -2},
        {big.array()[0], 9007199254740993LL},
        {big.array()[1], std::numeric_limits<qint64>::min()},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {1e30, std::nullopt},
        {-1e30, std::nullopt},
        {9223372036854775808.0, std::nullopt},
        {" +7\t", 7},
        {"-3", -3},
        {"0012", 12},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {"+", std::nullopt},
        {"3.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"١٢", std::nullopt},
        {"\n4", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {true, std::nullopt},
        {QJsonValue::Null, std::nullopt},
        {QJsonValue(), std::nullopt},
        {QJsonArray{1}, std::nullopt},
    };
    // Wrapped in an array for the message, because a JSON document holds only an array or an
    // object at its top.
    for (const auto &c : cases)
        EXPECT_EQ(MacToolRegistry::intArgument(c.value), c.expected)
            << QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString();
}

TEST_F(DesktopToolTableTest, StringListsTakeTextsListsAndOneText)
{
    // A single text becomes a list of one. Entries that are not text are turned into their compact
    // JSON form, so 2.5 gives "2.5" and a nested list ["x"]. An empty list stays an empty list,
    // which differs from the missing value given for a number, an object or null.
    const struct {
        QJsonValue value;
        std::optional<QStringList> expected;
    } cases[] = {
        {QJsonArray{"插入", "表格"}, QStringList{"插入", "表格"}},
        {QJsonArray{1, true, QJsonValue::Null, 2.5, QJsonArray{"x"}, QJsonObject{{"k", 1}}, "y"},
         QStringList{"1", "true", "null", "2.5", "[\"x\"]", "{\"k\":1}", "y"}},
        {"文件", QStringList{"文件"}},
        {QJsonArray(), QStringList()},
        {5, std::nullopt},
        {QJsonObject{{"a", "b"}}, std::nullopt},
        {QJsonValue(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MacToolRegistry::stringList(c.value), c.expected)
            << QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString();
}

TEST_F(DesktopToolTableTest, RehearsalDescribesEveryToolAndRunsNothing)
{
    // With this setting false a tool is only described, and its body does not run.
    settings.setValue(QStringLiteral("cmd.execute"), false);
    // Arguments are listed in key order, not in the order given: engine comes before query
    // although the query was sent first. Texts appear without quotes, other values as compact
    // JSON. With no arguments, or an empty argument text, only the name is left.
    const struct {
        const char *name;
        const char *arguments;
        QString expected;
    } cases[] = {
        {"set_input_mode", "{\"mode\":\"speaker\"}", "set_input_mode { mode=speaker }"},
        {"close_window", "{}", "close_window"},
        {"switch_app", "{\"app\":\"微信\"}", "switch_app { app=微信 }"},
        {"open_url", "{\"url\":\"example\"}", "open_url { url=example }"},
        {"open_search_page", "{\"query\":\"天气\",\"engine\":\"bing\"}",
         "open_search_page { engine=bing, query=天气 }"},
        {"delete_text", "", "delete_text"},
        {"type_text", "{\"text\":\"你好\"}", "type_text { text=你好 }"},
        {"hotkey", "{\"combo\":\"command+q\"}", "hotkey { combo=command+q }"},
        {"menu_click", "{\"path\":[\"插入\",\"表格\"],\"app\":\"WPS\"}",
         "menu_click { app=WPS, path=[\"插入\",\"表格\"] }"},
        {"window_manage", "{\"action\":\"left_half\"}", "window_manage { action=left_half }"},
        {"present_control", "{\"action\":\"goto\",\"slide\":12,\"count\":1.5}",
         "present_control { action=goto, count=1.5, slide=12 }"},
        {"ui_snapshot", "{\"filter\":null}", "ui_snapshot { filter=null }"},
        {"ui_action", "{\"ref\":\"e3\",\"action\":\"click\",\"value\":true}",
         "ui_action { action=click, ref=e3, value=true }"},
        {"screen_look", "{\"question\":\"有什么\"}", "screen_look { question=有什么 }"},
        {"screen_click", "{\"target\":\"蓝色按钮\",\"app\":{\"x\":1}}",
         "screen_click { app={\"x\":1}, target=蓝色按钮 }"},
        {"applescript", "{\"script\":\"rm -rf /\"}", "applescript { script=rm -rf / }"},
    };
    // All names are offered, so each case gets past the name check and on to the rehearsal.
    for (const auto &c : cases)
        EXPECT_EQ(byName(QString::fromLatin1(c.name), QString::fromUtf8(c.arguments), allNames()),
                  (ToolResult{true, QStringLiteral("(演练) ") + c.expected}))
            << c.name;
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_TRUE(keys.sent.isEmpty());
    EXPECT_TRUE(pasted.isEmpty());
    // Even the rm script raised no question, since nothing was going to run.
    EXPECT_TRUE(alerts.alerts.isEmpty());

    // Only the bool false rehearses.
    settings.setValue(QStringLiteral("cmd.execute"), QStringLiteral("false"));
    // The setting here is the text "false", not the bool, so the address really opens.
    EXPECT_EQ(byName(QStringLiteral("open_url"), QStringLiteral("{\"url\":\"example\"}"), allNames()),
              (ToolResult{true, QStringLiteral("已打开 https://example")}));
    settings.setValue(QStringLiteral("cmd.execute"), true);
    EXPECT_EQ(byName(QStringLiteral("open_url"), QStringLiteral("{\"url\":\"example\"}"), allNames()),
              (ToolResult{true, QStringLiteral("已打开 https://example")}));
    // One for the text "false" and one for true.
    EXPECT_EQ(desktop.opened.size(), 2);
}

TEST_F(DesktopToolTableTest, ByNameRunsOnlyWhatWasOffered)
{
    // Needed even for the refused calls: without an interpreter a missing marker would prove
    // nothing.
    installInterpreter();
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString script = QStringLiteral("{\"script\":\"touch '%1'\"}").arg(marker);
    // Voice commands are not offered applescript or ui_action, although both are in the table. The
    // names "x" and "" are in neither.
    const QSet<QString> voice = MacToolRegistry::voiceToolNames();
    for (const char *name : {"applescript", "ui_action", "x", ""})
        EXPECT_EQ(byName(QString::fromLatin1(name), script, voice),
                  (ToolResult{false, QStringLiteral("未知工具: ") + QString::fromLatin1(name)}))
            << name;
    // Unknown before the arguments are read, rehearsal or not.
    settings.setValue(QStringLiteral("cmd.execute"), false);
    // The arguments are not JSON, and rehearsal is on, yet the reply concerns only the name, so
    // the name is checked before either.
    EXPECT_EQ(byName(QStringLiteral("x"), QStringLiteral("not json"), allNames()),
              (ToolResult{false, QStringLiteral("未知工具: x")}));
    // Removing the key returns to the default, under which tools really run.
    settings.remove(QStringLiteral("cmd.execute"));
    // Checked before the offered call below, which creates this very file.
    EXPECT_FALSE(QFile::exists(marker));

    // Offered, the same call runs.
    EXPECT_EQ(byName(QStringLiteral("applescript"), script, {QStringLiteral("applescript")}),
              (ToolResult{true, QStringLiteral("已执行")}));
    EXPECT_TRUE(QFile::exists(marker));
}

TEST_F(DesktopToolTableTest, ByNameReadsOnlyAnObjectOfArguments)
{
    // Anything that is not a complete JSON object is read as no arguments at all, so the tool
    // itself answers that app is missing.
    for (const char *arguments : {"", "not json", "[\"微信\"]", "\"微信\"", "{\"app\": "})
        EXPECT_EQ(byName(QStringLiteral("switch_app"), QString::fromUtf8(arguments), allNames()),
                  (ToolResult{false, QStringLiteral("缺少 app 参数")}))
            << arguments;
}

TEST_F(DesktopToolTableTest, ByNameDropsTheRefusalMark)
{
    installInterpreter();
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // The rm makes the script dangerous, and the touch would leave the marker behind if it ran in
    // spite of the answer.
    const QString arguments = QStringLiteral("{\"script\":\"rm -f '%1'; touch '%1'\"}").arg(marker);
    const auto result =
        begin(registry.runByName(QStringLiteral("applescript"), arguments, {QStringLiteral("applescript")}, {}));
    ASSERT_TRUE(pumpUntil([&] { return alerts.isShowing(); }));
    // Button 1 declines, as in the other alert tests.
    alerts.answer(1);
    for (int i = 0; i < 100 && !result->has_value(); ++i) {
        clock.advance(std::chrono::milliseconds(10));
        drainEvents();
    }
    ASSERT_TRUE(result->has_value());
    // The last flag is false here, whereas the same refusal from the tool's body, as in the
    // AppleScript test above, has it true.
    EXPECT_EQ(**result, (ToolResult{false, QStringLiteral("已取消执行"), false}));
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(DesktopToolTableTest, TheCommandsCancelReachesARunningTool)
{
    installInterpreter();
    const QString started = dir.filePath(QStringLiteral("started"));
    // With exec the sleep takes over the shell's own process, so ending that process leaves no
    // sleep behind.
    const QString arguments = QStringLiteral("{\"script\":\"touch '%1'; exec sleep 30\"}").arg(started);
    CancelToken cancel;
    const auto result =
        begin(registry.runByName(QStringLiteral("applescript"), arguments, {QStringLiteral("applescript")}, cancel));
    // Waits in real time for the script to start, so that the cancel meets a running process and
    // not one still being prepared.
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(started); }, 10000));
    EXPECT_FALSE(result->has_value());
    cancel.cancel();
    // Ended by the token, long before the script's own 60 s deadline.
    ASSERT_TRUE(arrives(result, 20000));
    // A script stopped midway answers "已取消", not the "已取消执行" of one that was turned down before it
    // began, and the user-cancelled flag stays false.
    EXPECT_EQ(**result, (ToolResult{false, QStringLiteral("已取消")}));
}

TEST_F(DesktopToolTableTest, VoiceToolsFollowTheTableAndThePresentation)
{
    // Collects the names and also checks that each entry is declared as a function.
    const auto namesOf = [](const QJsonArray &tools) {
        QStringList names;
        for (const QJsonValue &tool : tools) {
            EXPECT_EQ(tool[QStringLiteral("type")].toString(), QStringLiteral("function"));
            names.append(tool[QStringLiteral("function")][QStringLiteral("name")].toString());
        }
        return names;
    };
    // The first ten tools of the table, in table order. The screen, interface and script tools are
    // not offered to voice.
    const QStringList ten{"set_input_mode", "close_window", "switch_app", "open_url",   "open_search_page",
                          "delete_text",    "type_text",    "hotkey",     "menu_click", "window_manage"};
    EXPECT_EQ(namesOf(registry.voiceToolsJSON(QStringLiteral("org.gnome.gedit"))), ten);
    // With no known front application the list is the same as for an ordinary one.
    EXPECT_EQ(namesOf(registry.voiceToolsJSON(std::nullopt)), ten);

    const QJsonArray keynote = registry.voiceToolsJSON(QStringLiteral("com.apple.iWork.Keynote"));
    // The extra tool goes at the end, so the first ten stay as they are.
    EXPECT_EQ(namesOf(keynote), ten + QStringList{"present_control"});
    expectGolden(QStringLiteral("voice-tools-presentation.json"), QString::fromUtf8(QJsonDocument(keynote).toJson()));
    // A browser counts as a presentation program (online slides).
    EXPECT_EQ(namesOf(registry.voiceToolsJSON(QStringLiteral("com.google.Chrome"))).size(), 11);

    // The presentation program driven last still runs: offered whatever is in front.
    keynoteInFront();
    // Two things are needed here: the program driven last is remembered, and it is still in the
    // list of running applications.
    present.lastBundleID = QStringLiteral("com.apple.iWork.Keynote");
    EXPECT_EQ(namesOf(registry.voiceToolsJSON(QStringLiteral("org.gnome.gedit"))).last(),
              QStringLiteral("present_control"));
    EXPECT_TRUE(registry.presentationInPlay(std::nullopt));
    // The remembered program is unchanged but no longer running, so the offer ends and the list is
    // back to ten.
    catalog.running.clear();
    EXPECT_EQ(namesOf(registry.voiceToolsJSON(QStringLiteral("org.gnome.gedit"))), ten);
}
