/*
 * Checks the helpers AgentTools offers around a tool call: the label shown for a step, the
 * redacted arguments for the log, the shortening of output, the availability of a tool, the text
 * about files the user provided, and the checks made at construction. Pure text helpers are called
 * as static functions, while the rest run on one AgentTools built by the fixture from settings, a
 * slot predicate, a grant issuer, a secure-field predicate and a set of services. Tests steer it
 * by changing the settings, the configured slots or the accepted grants after it is built, so they
 * also show that these are read at the time of the call. Characters are counted as the user sees
 * them, which the emoji cases pin down.
 */
#include "agent/tools/AgentTools.h"
#include "AgentToolsTestKit.h"
#include "TestClock.h"

#include "FakeFileGrantIssuer.h"
#include "QtPrinters.h"
#include "support/Settings.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

// The text must match the production marker to the letter, line breaks included. The number is the
// count of characters left out, not the count kept.
QString marker(int removed)
{
    return QStringLiteral("\n…[中间省略 %1 字]…\n").arg(removed);
}

// Text that is no JSON object yields an empty object here, so a typo in a case would look like a
// call without arguments.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The order of the members matters: tools is built from settings, grants and kit, so it has to be
// declared after them, and it is then also destroyed before them.
class AgentToolsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    // The predicate given to tools looks into this set at each call, so a test can change the
    // slots without building the tools again.
    std::set<ModelSlot> configured;
    FakeFileGrantIssuer grants;
    TestClock clock;
    AgentToolsTestKit kit{settings, clock};
    // Just the reference "e3" counts as a secure field. The redaction tests rely on that and use
    // "e4" as the ordinary field.
    AgentTools tools{settings, [this](ModelSlot slot) { return configured.contains(slot); }, grants,
                     [](const QString &ref) { return ref == QLatin1String("e3"); }, kit.services()};
};

} // namespace

TEST(AgentToolsTruncateTest, CutsInTheMiddleByCharacters)
{
    const QString thumbs = QStringLiteral("👍🏽"); // one character of four UTF-16 units
    struct Case {
        QString text;
        qsizetype limit;
        QString expected;
    };
    // Half of the limit is kept at each end, and the marker comes on top of it. "abcdefghi" at 8
    // keeps 4 + 4 and reports 1 removed, so the result is longer than the input. A text exactly at
    // the limit is left alone. Ten thumbs at 4 keep 2 + 2 and report 6, which holds only if the 40
    // UTF-16 units are counted as 10 characters and none is split.
    const QList<Case> cases{
        {"abcdefgh", 8, "abcdefgh"},
        {"abcdefghi", 8, "abcd" + marker(1) + "fghi"},
        {"", 8, ""},
        {QString("a").repeated(4000) + QString("m").repeated(2000) + QString("z").repeated(4000), 8000,
         QString("a").repeated(4000) + marker(2000) + QString("z").repeated(4000)},
        {thumbs.repeated(10), 4, thumbs.repeated(2) + marker(6) + thumbs.repeated(2)},
        {thumbs.repeated(4), 4, thumbs.repeated(4)},
        {"一二三四五六七", 4, "一二" + marker(3) + "六七"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AgentTools::truncateMiddle(c.text, c.limit), c.expected)
            << qPrintable(c.text.left(20)) << " at " << c.limit;
}

TEST_F(AgentToolsTest, StepLabelsByTool)
{
    struct Case {
        const char *name;
        const char *arguments;
        // No value means that the tool has no label or its argument is missing or of the wrong
        // type. An empty string is a different result: browser_act without arguments has a label,
        // but nothing in it.
        std::optional<QString> label;
    };
    // Most labels are one argument taken over as it is. The address of browser_open loses its
    // login, query and fragment, while that of open_url is kept whole. browser_act joins action,
    // reference and value with spaces and keeps the trailing space of an empty value, but
    // ui_action skips the reference 7 because it is a number. present_control does accept numbers,
    // and menu_click joins its path with arrows, turning 1 into text. applescript shows the first
    // line that is not empty.
    const QList<Case> cases{
        {"bash", R"({"command":"ls -la"})", "ls -la"},
        {"read_file", R"({"path":"/tmp/a"})", "/tmp/a"},
        {"write_file", R"({"path":"/tmp/b"})", "/tmp/b"},
        {"list_dir", R"({"path":"~"})", "~"},
        {"switch_app", R"({"app":"微信"})", "微信"},
        {"open_url", R"({"url":"https://a.cn/?q=1"})", "https://a.cn/?q=1"},
        {"request_file", R"({"purpose":"简历"})", "简历"},
        {"ask_user", R"({"question":"哪个？"})", "哪个？"},
        {"browser_screenshot", R"({"question":"q1"})", "q1"},
        {"screen_look", R"({"question":"q2"})", "q2"},
        {"web_search", R"({"query":"天气"})", "天气"},
        {"open_search_page", R"({"query":"q"})", "q"},
        {"type_text", R"({"text":"你好"})", "你好"},
        {"hotkey", R"({"combo":"cmd+q"})", "cmd+q"},
        {"window_manage", R"({"action":"left"})", "left"},
        {"screen_click", R"({"target":"确定"})", "确定"},
        {"finish", R"({"summary":"好了"})", "好了"},
        {"browser_snapshot", R"({"filter":"button"})", "button"},
        {"browser_upload", R"({"file_grant_id":"g1"})", "g1"},
        {"browser_open", R"({"url":"https://me:pw@example.com:8443/a/b?token=x#f"})", "https://example.com:8443/a/b"},
        {"browser_read", "{}", "当前网页"},
        {"browser_wait", "{}", "等待页面"},
        {"browser_handoff", "{}", "交给用户"},
        {"browser_act", R"({"action":"fill","ref":"e5","value":""})", "fill e5 "},
        {"browser_act", "{}", ""},
        {"ui_action", R"({"action":"click","ref":7})", "click"},
        {"present_control", R"({"action":"goto","slide":3})", "goto 3"},
        {"present_control", R"({"slide":2.5})", "2.5"},
        {"menu_click", R"({"path":["文件","导出",1]})", "文件 → 导出 → 1"},
        {"menu_click", R"({"path":"文件"})", std::nullopt},
        {"applescript", R"({"script":"\n\ntell application \"Finder\"\nend tell"})", "tell application \"Finder\""},
        {"applescript", R"({"script":"\n\n"})", std::nullopt},
        {"bash", R"({"command":5})", std::nullopt},
        {"read_file", "{}", std::nullopt},
        {"browser_open", R"({"url":null})", std::nullopt},
        {"plan", R"({"steps":[]})", std::nullopt},
        {"read_clipboard", "{}", std::nullopt},
        {"set_input_mode", R"({"mode":"speaker"})", std::nullopt},
        {"close_window", "{}", std::nullopt},
        {"delete_text", "{}", std::nullopt},
        {"ui_snapshot", "{}", std::nullopt},
        {"no_such_tool", R"({"command":"x"})", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tools.stepLabel(c.name, object(c.arguments)), c.label) << c.name << " " << c.arguments;
}

TEST_F(AgentToolsTest, DescribeCallGivesNameAndClippedLabel)
{
    const QString thumbs = QStringLiteral("👍🏽");
    struct Case {
        QString name;
        QString arguments;
        QString expected;
    };
    // An empty label and a missing one both give the bare name, without the separator. Arguments
    // that are no JSON object, such as plain text or an array, do the same instead of failing. The
    // label is cut to 80 characters without an ellipsis, so 81 come out as 80, and the name and
    // separator do not count towards that.
    const QList<Case> cases{
        {"bash", R"({"command":"ls"})", "bash · ls"},
        {"bash", "ls -la", "bash"},
        {"bash", R"(["ls"])", "bash"},
        {"bash", R"({"command":""})", "bash"},
        {"browser_act", "{}", "browser_act"},
        {"menu_click", R"({"path":"文件"})", "menu_click"},
        {"bash", R"({"command":")" + QString("x").repeated(81) + R"("})", "bash · " + QString("x").repeated(80)},
        {"type_text", R"({"text":")" + thumbs.repeated(81) + R"("})", "type_text · " + thumbs.repeated(80)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tools.describeCall(c.name, c.arguments), c.expected)
            << qPrintable(c.name) << " " << qPrintable(c.arguments.left(30));
}

TEST_F(AgentToolsTest, SecureFieldValuesAreRedactedInLabelsAndLog)
{
    // The value has 8 characters, which is what the placeholder reports. Label and log each get
    // their own check because the value could leak through either.
    const QString secure = R"({"action":"set_value","ref":"e3","value":"hunter22"})";
    EXPECT_EQ(tools.describeCall("ui_action", secure), "ui_action · set_value e3 <redacted 8 chars>");
    EXPECT_EQ(tools.redactBrowserResult("ui_action", secure),
              R"({"action":"set_value","ref":"e3","value":"<redacted 8 chars>"})");

    // The same call on a reference that is not secure keeps its value in both places, so the
    // redaction depends on the field and not on the action.
    const QString plain = R"({"action":"set_value","ref":"e4","value":"hunter22"})";
    EXPECT_EQ(tools.describeCall("ui_action", plain), "ui_action · set_value e4 hunter22");
    EXPECT_EQ(tools.redactBrowserResult("ui_action", plain), plain);
    // Another tool with the same reference keeps its value.
    EXPECT_EQ(tools.describeCall("browser_act", R"({"action":"fill","ref":"e3","value":"ab"})"),
              "browser_act · fill e3 ab");
}

TEST_F(AgentToolsTest, RedactionForTheLog)
{
    struct Case {
        QString name;
        QString arguments;
        QString expected;
    };
    // Arguments that were handled are written out again from a parsed object, so their keys come
    // back sorted and the spaces are gone, even when there was no value to hide. Unreadable
    // browser_act arguments become "{}", so that raw text which might hold a value is not logged.
    // The length in the placeholder counts visible characters: two Chinese ones and one emoji make
    // 3. Tools without a rule, such as browser_snapshot and bash, get their text back byte for
    // byte, odd spacing included.
    const QList<Case> cases{
        {"browser_act", R"({"value":"hello world","ref":"e1","action":"type"})",
         R"({"action":"type","ref":"e1","value":"<redacted 11 chars>"})"},
        {"browser_act", R"({"value":"密码👍🏽","ref":"e1"})", R"({"ref":"e1","value":"<redacted 3 chars>"})"},
        {"browser_act", R"({"ref":"e1", "action":"click"})", R"({"action":"click","ref":"e1"})"},
        {"browser_act", "not json", "{}"},
        {"browser_open", R"({"url":"https://me:pw@example.com/p?token=abc#x","newTab":true})",
         R"({"newTab":true,"url":"https://example.com/p"})"},
        {"browser_open", R"({"url":"not a url"})", R"({"url":"not a url"})"},
        {"browser_snapshot", R"({"filter": "b",  "a":1})", R"({"filter": "b",  "a":1})"},
        {"bash", "rm -rf ?", "rm -rf ?"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tools.redactBrowserResult(c.name, c.arguments), c.expected) << qPrintable(c.arguments);
}

TEST(AgentToolsSanitizeTest, KeepsSchemeHostPortAndPath)
{
    // Login, query and fragment are dropped, since these are the parts that can carry passwords or
    // tokens. An address without a scheme still loses its query, and text that is no address comes
    // back as it was.
    const QList<std::pair<QString, QString>> cases{
        {"https://user:pw@example.com:8443/a/b?q=1#frag", "https://example.com:8443/a/b"},
        {"http://example.com", "http://example.com"},
        {"file:///tmp/x.html?y", "file:///tmp/x.html"},
        {"example.com/path?q=1", "example.com/path"},
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(AgentTools::sanitizeURL(input), expected) << qPrintable(input);
}

TEST(AgentToolsCompactTest, BulkyOutputLeavesOnlyItsLength)
{
    const QString page = QStringLiteral("网页内容abc👍🏽"); // 8 characters
    // These tools return whole pages or descriptions, so their old results shrink to a length.
    // browser_act is left out on purpose although it shares the prefix: its result is kept in
    // full, as the check further down shows.
    for (const char *name :
         {"browser_open", "browser_read", "browser_snapshot", "browser_wait", "browser_handoff", "browser_screenshot"})
        EXPECT_EQ(AgentTools::compactOldResults(name, page), "<browser content omitted; 8 chars>") << name;
    EXPECT_EQ(AgentTools::compactOldResults("web_search", page), "<search results omitted; 8 chars>");
    EXPECT_EQ(AgentTools::compactOldResults("browser_act", page), page);
    EXPECT_EQ(AgentTools::compactOldResults("bash", page), page);
}

TEST_F(AgentToolsTest, AvailabilityFollowsSettingsAndSlotsAtEveryCall)
{
    const QString noSearch = "联网搜索未配置 (设置 › Agent 里选一个搜索服务商), 这个工具不可用。可以用 "
                             "open_search_page 把搜索页打开给用户, 或在 finish 里告诉用户去配置。";
    // The text names the tool that was asked for, so it is built for each case, unlike the three
    // fixed texts.
    const auto noVision = [](const QString &name) -> QString {
        return "视觉模型未配置 (设置 › Agent), " + name +
               " 不可用。读屏请用 ui_snapshot / ui_action, 或在 finish 里告诉用户去配置。";
    };
    const QString noScreen = "用户未开启「允许读取屏幕」, 这个工具不可用。请改用菜单/快捷键/脚本等方式, 或在 "
                             "finish 里告诉用户去 设置 › Agent 打开它。";
    const QString noBrowser = "用户未开启「允许操作浏览器」, browser_* 不可用。可以用 open_search_page / open_url "
                              "把网页打开给用户, 或在 finish 里提示他去 设置 › Agent 打开它。";
    struct Case {
        // The name alone decides which requirements apply. One that is not known counts as
        // available, so this check is not the place where unknown tools are turned away.
        QString name;
        QVariant computerUse; // invalid = absent
        QVariant browserUse;
        std::set<ModelSlot> slots;
        bool available;
        QString text; // the unavailable text, when not available
    };
    // Both permissions are off until set to true, and the string "true" does not switch one on.
    // Tools that look at pictures need a vision slot as well as their permission. When both are
    // missing, as for screen_look with nothing set, the text about the vision model wins.
    // screen_click with a slot but no permission gets the text about the screen. ui_snapshot and
    // browser_read need no vision slot, and bash works with both permissions off.
    const QList<Case> cases{
        {"web_search", {}, {}, {ModelSlot::search}, true, {}},
        {"web_search", true, true, {ModelSlot::vision}, false, noSearch},
        {"ui_snapshot", {}, {}, {ModelSlot::vision}, false, noScreen},
        {"ui_snapshot", true, {}, {}, true, {}},
        {"ui_action", QString("true"), {}, {}, false, noScreen},
        {"screen_look", true, {}, {}, false, noVision("screen_look")},
        {"screen_look", true, {}, {ModelSlot::vision}, true, {}},
        {"screen_look", {}, {}, {}, false, noVision("screen_look")},
        {"screen_click", false, {}, {ModelSlot::vision}, false, noScreen},
        {"browser_read", {}, {}, {}, false, noBrowser},
        {"browser_read", true, false, {}, false, noBrowser},
        {"browser_read", {}, true, {}, true, {}},
        {"browser_screenshot", {}, true, {}, false, noVision("browser_screenshot")},
        {"browser_screenshot", {}, true, {ModelSlot::vision}, true, {}},
        {"bash", false, false, {}, true, {}},
        {"no_such_tool", {}, {}, {}, true, {}},
    };
    for (const Case &c : cases) {
        // Both settings are written for each case, also with an invalid value, so that nothing is
        // left over from the case before.
        settings.setValue("agent.allowComputerUse", c.computerUse);
        settings.setValue("agent.allowBrowserUse", c.browserUse);
        configured = c.slots;
        EXPECT_EQ(tools.isAvailable(c.name), c.available)
            << qPrintable(c.name) << " " << qPrintable(c.computerUse.toString());
        // The text is asked for only when the tool is unavailable, so its value for an available
        // tool is left open here.
        if (!c.available) {
            EXPECT_EQ(tools.unavailableText(c.name), c.text) << qPrintable(c.name);
        }
    }
}

TEST_F(AgentToolsTest, ProvidedFilesWithAndWithoutGrants)
{
    const QList<QUrl> files{QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/home/u/报告 final.pdf")};
    const QString paths = "用户给了这些文件:\n- path: /tmp/a.txt\n- path: /home/u/报告 final.pdf";
    // The fake has no accepted names yet, so no grant comes back and the text ends after the
    // paths, without the upload section.
    EXPECT_EQ(tools.describeProvidedFiles(files, "task-1"), paths);

    // With one of the two names accepted, both paths are still listed but only this file gets a
    // grant line. A refused file therefore does not hold up the others.
    grants.accepted = {"报告 final.pdf"};
    EXPECT_EQ(tools.describeProvidedFiles(files, "task-2"),
              paths + "\n\n如需上传到网页，只能使用下面的一次性 file_grant_id（不要把 path 传给 browser_upload）："
                      "\n- 报告 final.pdf: grant-1");
    // Both calls asked for grants, including the first one that got none. The second request must
    // carry the full list of files and its own task, not just the file that was accepted.
    ASSERT_EQ(grants.requests.size(), 2);
    EXPECT_EQ(grants.requests[1].files, files);
    EXPECT_EQ(grants.requests[1].taskID, "task-2");
}

TEST(AgentToolsSchemaTest, ObjectSchemaAndPathComponents)
{
    const QJsonObject properties{{"path", QJsonObject{{"type", "string"}, {"description", "文件路径"}}}};
    // The outer parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(AgentTools::objectSchema(properties, {"path"}),
              (QJsonObject{{"type", "object"}, {"properties", properties}, {"required", QJsonArray{"path"}}}));
    // A trailing slash is ignored, so "~/Desktop/" gives "Desktop". The root has no last part and
    // stays "/", and a plain name is returned whole.
    for (const auto &[path, last] : QList<std::pair<QString, QString>>{
             {"~/Desktop/", "Desktop"}, {"/x/y.txt", "y.txt"}, {"/", "/"}, {"", ""}, {"name", "name"}})
        EXPECT_EQ(AgentTools::lastPathComponent(path), last) << qPrintable(path);
}

// Each collaborator is required: an empty one would switch something off without a word (without the password-field
// check a typed password would reach the session log in clear), so the tools refuse to be built without it.
TEST_F(AgentToolsTest, AnEmptyCollaboratorIsRefusedAtConstruction)
{
    const auto fine = [](const QString &) { return false; };
    using Clear = std::function<void(AgentToolServices &)>;
    // Each entry empties exactly one function, so a failure points at the member whose check is
    // gone. A new required service needs an entry here.
    const QList<std::pair<const char *, Clear>> cases{
        {"isManaged", [](AgentToolServices &s) { s.search.isManaged = {}; }},
        {"resolve", [](AgentToolServices &s) { s.search.resolve = {}; }},
        {"accessToken", [](AgentToolServices &s) { s.search.accessToken = {}; }},
        {"serviceBaseURL", [](AgentToolServices &s) { s.search.serviceBaseURL = {}; }},
        {"readClipboard", [](AgentToolServices &s) { s.readClipboard = {}; }},
        {"credentialsFilePath", [](AgentToolServices &s) { s.credentialsFilePath = {}; }},
        {"desktopTools", [](AgentToolServices &s) { s.desktopTools = {}; }},
        {"browserTools", [](AgentToolServices &s) { s.browserTools = {}; }},
    };
    for (const auto &[name, clear] : cases) {
        // A fresh set for each case keeps the function emptied in the previous round from causing
        // this throw.
        AgentToolServices services = kit.services();
        clear(services);
        EXPECT_THROW(std::make_unique<AgentTools>(settings, [](ModelSlot) { return true; }, grants, fine, services),
                     std::invalid_argument)
            << name;
    }
    // The two predicates are constructor arguments of their own and not part of the services, so
    // the loop does not reach them.
    EXPECT_THROW(std::make_unique<AgentTools>(settings, [](ModelSlot) { return true; }, grants, AgentTools::IsSecureRef(), kit.services()),
                 std::invalid_argument);
    EXPECT_THROW(std::make_unique<AgentTools>(settings, AgentTools::IsSlotConfigured(), grants, fine, kit.services()),
                 std::invalid_argument);
    // This is the counterpart to the throws above: with nothing emptied the same arguments build,
    // so each throw comes from the one missing function.
    EXPECT_NO_THROW(std::make_unique<AgentTools>(settings, [](ModelSlot) { return true; }, grants, fine, kit.services()));
}
