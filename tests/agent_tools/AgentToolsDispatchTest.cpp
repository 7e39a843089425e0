/*
 * Checks how AgentTools lists its tools and dispatches a call, with echo tools in place of the
 * desktop and browser tables. The fixture wires AgentTools to a settings file in a temporary
 * directory, a registry, a shell runner and fakes. A test changes the settings or the set of
 * configured models, then reads the listing or sends a call through run. An echo tool answers with
 * its name and arguments, so the expected text shows both which handler ran and what it received.
 */
#include "FakeAlertPresenter.h"
#include "AgentToolsTestKit.h"
#include "FakeFileGrantIssuer.h"
#include "TestClock.h"
#include "ToolTestSupport.h"

#include "agent/tools/AgentTools.h"
#include "agent/tools/MacToolRegistry.h"
#include "agent/tools/ShellRunner.h"
#include "support/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Spec = MacToolRegistry::Spec;
using ToolResult = MacToolRegistry::ToolResult;

// A stand-in tool that answers with its name and the arguments it was given.
Spec echoSpec(const QString &name)
{
    // The lambda keeps its own copy of name, so the spec may outlive the caller's string. That
    // copy lives in the closure and not in the coroutine frame: with a co_await ahead of its use,
    // the spec would have to outlive the task.
    return {name, "desc " + name, AgentTools::objectSchema({}, {}),
            [name](QJsonObject args, const AgentToolContext &) -> QCoro::Task<ToolResult> {
                co_return ToolResult{
                    true, name + " " + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), false};
            }};
}

QStringList names(const QList<Spec> &specs)
{
    QStringList out;
    for (const Spec &spec : specs)
        out.append(spec.name);
    return out;
}

// Member order matters: settings needs dir, the registry needs settings, clock and alerts, and
// tools comes last because its initializer calls make(), which uses the members above it.
class AgentToolsDispatchTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestClock clock;
    Settings settings{dir.filePath("settings.json")};
    FakeAlertPresenter alerts;
    MacToolRegistry registry{settings, clock, alerts, {}, {}};
    ShellRunner shell{clock, QStringLiteral("/bin/sh")};
    QNetworkAccessManager network;
    FakeFileGrantIssuer grants;
    // Looked up through a lambda on each query, so a test can fill it after tools has been built.
    QSet<ModelSlot> configured;
    QStringList desktop{"set_input_mode",   "close_window",  "switch_app",      "open_url",
                        "open_search_page", "delete_text",   "type_text",       "hotkey",
                        "menu_click",       "window_manage", "present_control", "ui_snapshot",
                        "ui_action",        "screen_look",   "screen_click",    "applescript"};
    QStringList browserTools{"browser_open",       "browser_read", "browser_snapshot", "browser_act",
                             "browser_screenshot", "browser_wait", "browser_upload",   "browser_handoff"};
    std::unique_ptr<AgentTools> tools = make();

    // With withTables false, the two table callbacks stay as inertAgentToolServices left them. The
    // callbacks capture this, which holds because the fixture owns the AgentTools that uses them.
    std::unique_ptr<AgentTools> make(bool withTables = true)
    {
        AgentToolServices services = inertAgentToolServices(registry, shell, network, clock);
        if (withTables) {
            services.desktopTools = [this] {
                QList<Spec> specs;
                for (const QString &name : desktop)
                    specs.append(echoSpec(name));
                return specs;
            };
            services.browserTools = [this] {
                QList<Spec> specs;
                for (const QString &name : browserTools)
                    specs.append(echoSpec(name));
                return specs;
            };
        }
        return std::make_unique<AgentTools>(
            settings, [this](ModelSlot slot) { return configured.contains(slot); }, grants, noSecureRefs, services);
    }

    ToolResult run(const QString &name, const QString &arguments, bool rehearsal = false)
    {
        // The temporary context lasts until finish has returned, so a task may hold a reference to
        // it while it runs.
        return finish(tools->execute(name, arguments, rehearsal, AgentToolContext{}));
    }
};

} // namespace

TEST_F(AgentToolsDispatchTest, TheToolsArrayListsEveryAvailableToolInOrder)
{
    // Both switches and both model slots are set, since a tool lacking its switch or model would
    // drop out and shift the indexes used below.
    settings.setValue("agent.allowComputerUse", true);
    settings.setValue("agent.allowBrowserUse", true);
    configured = {ModelSlot::search, ModelSlot::vision};
    const QStringList core{"bash",     "web_search",     "read_file", "write_file", "request_file",
                           "ask_user", "read_clipboard", "list_dir",  "plan",       "finish"};

    const QJsonArray array = QJsonDocument::fromJson(tools->toolsJSON()).array();
    QStringList listed;
    for (const QJsonValue &entry : array) {
        EXPECT_EQ(entry.toObject().value("type"), "function");
        listed.append(entry.toObject().value("function").toObject().value("name").toString());
    }
    EXPECT_EQ(listed, desktop + browserTools + core);
    EXPECT_FALSE(tools->toolsJSON().contains("\n")) << "compact";

    // bash is the first core tool, after 16 desktop and 8 browser tools, so its index is 24. Of 34
    // entries, plan is then at 32 and list_dir at 31, which are counted from the end below.
    const QJsonObject bash = array[desktop.size() + browserTools.size()].toObject().value("function").toObject();
    EXPECT_EQ(bash.value("description").toString(),
              "在这台 Linux 电脑上执行一条 shell 命令 (zsh, 工作目录为用户主目录, 60 秒超时)。适合查文件、装软件 "
              "(apt)、批处理。输出过长会截断中段。绝不执行删除用户数据、清盘、关机等破坏性命令。");
    // Compared as parsed objects, so key order and spacing in the schema text do not matter.
    EXPECT_EQ(bash.value("parameters").toObject(),
              QJsonDocument::fromJson(R"({"type":"object","properties":{"command":{"type":"string",
                  "description":"要执行的命令"}},"required":["command"]})")
                  .object());
    const QJsonObject plan = array[array.size() - 2].toObject().value("function").toObject();
    EXPECT_EQ(plan.value("parameters")
                  .toObject()
                  .value("properties")
                  .toObject()
                  .value("steps")
                  .toObject()
                  .value("items")
                  .toObject()
                  .value("properties")
                  .toObject()
                  .value("status")
                  .toObject()
                  .value("enum")
                  .toArray(),
              (QJsonArray{"pending", "doing", "done", "skipped"}));
    const QJsonObject listDir = array[array.size() - 3].toObject().value("function").toObject();
    // toArray() gives an empty array for a missing key too, so this holds whether "required" is
    // absent or empty.
    EXPECT_EQ(listDir.value("parameters").toObject().value("required").toArray(), QJsonArray());
}

TEST_F(AgentToolsDispatchTest, SwitchedOffToolsLeaveTheArrayButStayKnown)
{
    // Nothing allowed, no search or vision model; the desktop and browser tables do not exist yet.
    tools = make(false);
    EXPECT_EQ(names(tools->availableSpecs()),
              (QStringList{"bash", "read_file", "write_file", "request_file", "ask_user", "read_clipboard", "list_dir",
                           "plan", "finish"}));
    // web_search is missing from the list above for want of a search model, yet lookup finds it:
    // lookup does not filter by availability. It does respect case, so "Bash" finds nothing.
    EXPECT_EQ(tools->lookup("web_search")->name, "web_search");
    EXPECT_EQ(tools->lookup("Bash"), nullptr);
}

TEST_F(AgentToolsDispatchTest, DispatchRefusesUnknownAndUnavailableToolsAndRunsTheRest)
{
    struct Case {
        QString name;
        QString arguments;
        bool rehearsal;
        ToolResult result;
    };
    // The refusals come before the rehearsal branch: "Bash" and ui_snapshot give the same kind of
    // error with rehearsal set. No setting is changed here, so switch_app runs without a switch
    // while ui_snapshot does not. Arguments that are an array or no JSON at all reach the handler
    // as an empty object, which the echo prints as {}.
    const QList<Case> cases = {
        {"Bash", "{}", false, {false, "未知工具: Bash", false}},
        {"Bash", "{}", true, {false, "未知工具: Bash", false}},
        {"ui_snapshot", "{}", true, {false, tools->unavailableText("ui_snapshot"), false}},
        {"plan", R"({"steps":[]})", false, {true, "计划已更新", false}},
        {"finish", R"({"summary":"好"})", false, {true, "", false}},
        {"switch_app", R"({"app":"终端"})", false, {true, R"(switch_app {"app":"终端"})", false}},
        {"switch_app", "[1,2]", false, {true, "switch_app {}", false}},
        {"switch_app", "not json", false, {true, "switch_app {}", false}},
        {"bash", "{}", false, {false, "缺少 command 参数", false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString(c.name + " " + c.arguments).toStdString());
        EXPECT_EQ(run(c.name, c.arguments, c.rehearsal), c.result);
    }
    // The table compares unavailableText with itself, so this line pins part of its wording
    // separately.
    EXPECT_TRUE(tools->unavailableText("ui_snapshot").contains("允许读取屏幕"));
}

TEST_F(AgentToolsDispatchTest, RehearsalRunsNothingAndShowsTheStartOfTheArguments)
{
    const QString marker = dir.filePath("ran");
    // The padding follows a #, which the shell reads as a comment, so the arguments grow well past
    // the 200 characters shown without changing what the command would do.
    const QString command = "touch " + marker + " #" + QString(500, u'x');
    const QString arguments =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"command", command}}).toJson(QJsonDocument::Compact));
    ASSERT_GT(arguments.size(), 500);
    const ToolResult result = run("bash", arguments, true);
    EXPECT_EQ(result, (ToolResult{true, "(演练) bash " + arguments.left(200), false}));
    // The condition never holds, so the event loop gets its full time and a command started by
    // mistake could still create the marker.
    pumpUntil([] { return false; }, 50);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(AgentToolsDispatchTest, RehearsalNeverShowsATypedBrowserValue)
{
    // Without this switch the call would be refused before it reached the rehearsal text.
    settings.setValue("agent.allowBrowserUse", true);
    // These arguments are far shorter than 200 characters, so cutting the text cannot be what
    // hides the value; it has to be left out or replaced.
    const ToolResult result = run("browser_act", R"({"action":"type","ref":"e1","value":"hunter2"})", true);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.output.startsWith("(演练) browser_act ")) << result.output.toStdString();
    EXPECT_FALSE(result.output.contains("hunter2")) << result.output.toStdString();
}
