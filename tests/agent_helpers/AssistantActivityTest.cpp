/*
 * Checks the texts that tell the user what the agent is doing. forToolCall turns a tool name, its
 * raw JSON arguments and an optional plan step into a title, a waiting text and a flag for key
 * actions. narration turns such a title into a spoken sentence by looking at its wording, so a
 * changed title can silently fall back to the general sentence and both tables have to be kept in
 * step. condense is the shortening rule for free text. None of this keeps state between calls.
 */
#include "agent/AssistantActivity.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The waiting text for tools that have no more specific one.
const QString kReturn = "正在等待操作返回";

} // namespace

TEST(AssistantActivityTest, ToolCallsGiveTitleWaitingAndKeyAction)
{
    struct Case {
        QString tool;
        QString arguments;
        // The plan step matters only to bash and applescript, where the arguments would tell a
        // user little.
        std::optional<QString> planStep;
        AssistantActivity expected;
    };
    // The name has 49 characters, so it is cut to 40 plus an ellipsis and loses its ending too.
    const QString longName = QString("n").repeated(45) + ".txt";
    // A missing, empty or wrongly typed argument leaves the bare title, and broken JSON does the
    // same. A Desktop path gets its Chinese name unless it ends in a slash. Web titles show only
    // the host, so login, port and query stay out, and a file address has no host to show. The
    // search text is condensed to 48 characters: 18 for "line one line two " and 30 of the q's. A
    // menu shows the last entry of its path untouched, but only if all entries are strings.
    const QList<Case> cases{
        {"switch_app", "not json", {}, {"打开应用", "正在等待应用响应", false}},
        {"switch_app", R"({"app":"微信"})", {}, {"打开应用：微信", "正在等待应用响应", false}},
        {"read_file", R"({"path":"~/Desktop"})", {}, {"读取文件：桌面", kReturn, false}},
        {"read_file", R"({"path":"/home/u/Desktop"})", {}, {"读取文件：桌面", kReturn, false}},
        {"read_file", R"({"path":"~/Desktop/"})", {}, {"读取文件：Desktop", kReturn, false}},
        {"read_file",
         R"({"path":"/tmp/)" + longName + R"("})",
         {},
         {"读取文件：" + QString("n").repeated(40) + "…", kReturn, false}},
        {"read_file", R"({"path":7})", {}, {"读取文件", kReturn, false}},
        {"list_dir", R"({"path":"/home/u/Projects"})", {}, {"查看文件：Projects", kReturn, false}},
        {"write_file", R"({"path":"/tmp/a.txt"})", {}, {"保存文件：a.txt", kReturn, true}},
        {"read_clipboard", "{}", {}, {"读取剪贴板", kReturn, false}},
        {"open_url", R"({"url":"example.com/path?q=1"})", {}, {"打开网页：example.com", "正在等待网页打开", false}},
        {"open_url",
         R"({"url":"https://me@Docs.Example.com:8080/x"})",
         {},
         {"打开网页：Docs.Example.com", "正在等待网页打开", false}},
        {"open_url", R"({"url":"file:///tmp/x.html"})", {}, {"打开网页", "正在等待网页打开", false}},
        {"browser_open", R"({"url":""})", {}, {"打开网页", "正在等待网页打开", false}},
        {"web_search",
         R"({"query":"  line one\n\n  line   two )" + QString("q").repeated(50) + R"("})",
         {},
         {"搜索：line one line two " + QString("q").repeated(30) + "…", "正在等待搜索结果", false}},
        {"open_search_page", R"({"query":"天气"})", {}, {"搜索：天气", "正在等待搜索结果", false}},
        {"browser_read", "{}", {}, {"查看网页内容", "正在等待网页内容", false}},
        {"browser_snapshot", "{}", {}, {"查看网页内容", "正在等待网页内容", false}},
        {"browser_screenshot", "{}", {}, {"查看网页画面", "正在等待画面分析", false}},
        {"browser_wait", "{}", {}, {"等待网页更新", "正在等待网页更新", false}},
        {"browser_upload", "{}", {}, {"上传所选文件", "正在等待文件上传", true}},
        {"browser_handoff", "{}", {}, {"将网页交给你操作", kReturn, true}},
        {"browser_act", R"({"action":"click"})", {}, {"点击页面控件", "正在等待页面响应", false}},
        {"browser_act", R"({"action":"fill"})", {}, {"填写内容", "正在等待页面响应", false}},
        {"ui_action", R"({"action":"type"})", {}, {"输入内容", "正在等待页面响应", false}},
        {"ui_action", R"({"action":"scroll"})", {}, {"滚动页面", "正在等待页面响应", false}},
        {"browser_act", R"({"action":"select"})", {}, {"选择选项", "正在等待页面响应", false}},
        {"browser_act", R"({"action":"press"})", {}, {"按下按键", "正在等待页面响应", false}},
        {"ui_action", R"({"action":"drag"})", {}, {"操作当前页面", "正在等待页面响应", false}},
        {"browser_act", "{}", {}, {"操作当前页面", "正在等待页面响应", false}},
        {"ui_snapshot", "{}", {}, {"查看当前窗口", "正在等待窗口响应", false}},
        {"screen_look", "{}", {}, {"查看屏幕内容", "正在等待画面分析", false}},
        {"screen_click", R"({"target":"确定按钮"})", {}, {"点击：确定按钮", "正在等待应用响应", false}},
        {"close_window", "{}", {}, {"关闭当前窗口", kReturn, false}},
        {"window_manage", R"({"action":"left"})", {}, {"窗口移到左半屏", kReturn, false}},
        {"window_manage", R"({"action":"right"})", {}, {"窗口移到右半屏", kReturn, false}},
        {"window_manage", R"({"action":"maximize"})", {}, {"最大化窗口", kReturn, false}},
        {"window_manage", R"({"action":"minimize"})", {}, {"最小化窗口", kReturn, false}},
        {"window_manage", R"({"action":"center"})", {}, {"居中窗口", kReturn, false}},
        {"window_manage", R"({"action":"fullscreen"})", {}, {"调整窗口布局", kReturn, false}},
        {"set_input_mode", R"({"mode":"speaker"})", {}, {"进入演讲模式", kReturn, false}},
        {"set_input_mode", R"({"mode":"standard"})", {}, {"切回标准模式", kReturn, false}},
        {"present_control", R"({"action":"next"})", {}, {"控制演示播放", kReturn, false}},
        {"hotkey", R"({"combo":"cmd+q"})", {}, {"按下快捷键：cmd+q", kReturn, false}},
        {"menu_click", R"({"path":["文件","导出","  PDF…"]})", {}, {"选择菜单：  PDF…", kReturn, false}},
        {"menu_click", R"({"path":[]})", {}, {"选择菜单", kReturn, false}},
        {"menu_click", R"({"path":["文件",1]})", {}, {"选择菜单", kReturn, false}},
        {"type_text", "{}", {}, {"输入文字", kReturn, false}},
        {"delete_text", "{}", {}, {"清空输入框", kReturn, false}},
        {"request_file", "{}", {}, {"等待你提供文件", kReturn, false}},
        {"ask_user", "{}", {}, {"等待你的回答", kReturn, false}},
        {"finish", "{}", {}, {"整理任务结果", kReturn, false}},
        {"bash", R"({"command":"ls"})", "  整理\n下载  文件夹 ", {"整理 下载 文件夹", "正在等待本机操作完成", true}},
        {"bash",
         R"({"command":"ls"})",
         QString("步").repeated(70),
         {QString("步").repeated(60) + "…", "正在等待本机操作完成", true}},
        {"bash", R"({"command":"ls"})", {}, {"执行本机操作", "正在等待本机操作完成", false}},
        {"applescript", "{}", " \n ", {"执行本机操作", "正在等待本机操作完成", false}},
        {"frobnicate", "{}", "步骤", {"执行当前操作", kReturn, false}},
    };
    // A plan step replaces the title of bash, condensed to 60 characters, and makes it a key
    // action. Without a step, or with a blank one as in the applescript case, the general title is
    // used and the flag stays off. An unknown tool ignores its step.
    for (const Case &c : cases) {
        // The three fields are compared one by one, so that a failure says which part is wrong.
        const AssistantActivity activity = AssistantActivity::forToolCall(c.tool, c.arguments, c.planStep);
        EXPECT_EQ(activity.title, c.expected.title) << qPrintable(c.tool) << " " << qPrintable(c.arguments);
        EXPECT_EQ(activity.waiting, c.expected.waiting) << qPrintable(c.tool);
        EXPECT_EQ(activity.isKeyAction, c.expected.isKeyAction) << qPrintable(c.tool);
    }
}

TEST(AssistantActivityTest, Narration)
{
    // Known titles with one colon put the part after it into a fixed sentence. A second colon, as
    // in "搜索：a：b", leads to the general form, and so does "打开网页" with nothing after it. The
    // general form strips a leading "正在" and the dots and full stops at the ends, then adds "我在"
    // and one full stop. Text that already begins with "我" gets no second one, so "。…我想想。。"
    // becomes "我想想。". An empty title still gives a sentence.
    const QList<std::pair<QString, QString>> cases{
        {"查看文件：Projects", "我在看看Projects里的文件。"},
        {"读取文件：a.txt", "我在读「a.txt」。"},
        {"保存文件：a.txt", "我在保存「a.txt」。"},
        {"打开应用：微信", "我来打开微信。"},
        {"打开网页：example.com", "我来打开 example.com。"},
        {"搜索：天气", "我在查「天气」。"},
        {"查看屏幕内容", "我在看看屏幕上的内容。"},
        {"查看当前窗口", "我在看看当前窗口。"},
        {"查看网页内容", "我在看看这个页面。"},
        {"查看网页画面", "我在看看这个页面。"},
        {"执行本机操作", "我在处理这一步。"},
        {"执行当前操作", "我在处理这一步。"},
        {"整理任务结果", "我来整理一下结果。"},
        {"等待你的回答", "你说，我在听。"},
        {"等待你提供文件", "把要处理的文件给我吧。"},
        {"窗口移到左半屏", "我把窗口移到左边。"},
        {"窗口移到右半屏", "我把窗口移到右边。"},
        {"将网页交给你操作", "接下来这个页面交给你。"},
        {"按下快捷键：cmd+q", "我在按下快捷键：cmd+q。"},
        {"搜索：a：b", "我在搜索：a：b。"},
        {"正在整理文件…", "我在整理文件。"},
        {"。…我想想。。", "我想想。"},
        {"打开网页", "我在打开网页。"},
        {"", "我在。"},
    };
    // The sentence depends on the title text alone, so this test needs no tool call.
    for (const auto &[title, sentence] : cases)
        EXPECT_EQ(AssistantActivity::narration(title), sentence) << qPrintable(title);
}

TEST(AssistantActivityTest, CondenseCollapsesWhiteSpaceAndClipsByCharacters)
{
    const QString thumbs = QStringLiteral("👍🏽");
    struct Case {
        QString text;
        qsizetype limit;
        QString expected;
    };
    // Any run of white space becomes one plain space and the ends are trimmed, also for the wide
    // space U+3000. The ellipsis is added on top of the limit: "abcdef" at 5 gives five letters
    // and "…", while "abcde" fits and gets none. Six thumbs at 5 keep five whole ones, so an emoji
    // of four UTF-16 units counts as one and is not split. White space alone gives an empty text,
    // which forToolCall treats like a missing plan step.
    const QList<Case> cases{
        {"  a \n\t b  ", 10, "a b"}, {"\u3000全角\u3000空格\n", 10, "全角 空格"},       {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcde…"},     {thumbs.repeated(6), 5, thumbs.repeated(5) + "…"}, {" \n ", 5, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AssistantActivity::condense(c.text, c.limit), c.expected) << qPrintable(c.text);
}
