// The table of the sixteen one-step desktop tools, their bodies, the by-name entry of the voice commands and the
// argument readers the bodies share.
#include "agent/tools/MacToolRegistry.h"

#include "agent/tools/AXControl.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/AppSwitcher.h"
#include "agent/tools/PresentControl.h"
#include "agent/tools/ScreenVision.h"
#include "agent/tools/ScriptRunner.h"
#include "agent/tools/TextInputTools.h"
#include "agent/tools/ToolArguments.h"
#include "platform/DesktopServices.h"
#include "support/AppError.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QJsonDocument>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

using ToolResult = MacToolRegistry::ToolResult;
using Spec = MacToolRegistry::Spec;
using Risk = MacToolRegistry::Risk;

// runByName reads this key through isOnUnlessFalse. A false answer turns the call into a rehearsal
// that describes the tool call without running it.
const QString kTableExecuteKey = QStringLiteral("cmd.execute");
// Goes with a true third field of ToolResult, for a cancelled token as well as for a question the
// user declined. Ordinary failures go through tableFailure, which leaves that field false.
const QString kExecutionCancelled = QStringLiteral("已取消执行");
constexpr std::chrono::seconds kScriptDeadline{60};
// Counted in graphemes, and applied only to the text of the confirmation. The script handed to the
// runner keeps its full length.
constexpr qsizetype kScriptDetailLimit = 600;
// Upper bound for one next or previous call, so a misheard or invented number cannot send an
// endless run of page keys.
constexpr qint64 kMaxSlideSteps = 20;

// The false third field keeps a failure apart from a cancellation, which the tools here report
// with true.
ToolResult tableFailure(const QString &output)
{
    return ToolResult{false, output, false};
}

// A text argument that must be present: absent, not a text or empty counts as missing.
std::optional<QString> requiredText(const QJsonObject &args, const QString &name)
{
    // Nothing is trimmed here, so a text of blanks alone counts as present. openURL and
    // openSearchPage trim their text and do treat blanks as missing.
    const QJsonValue value = args.value(name);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QJsonObject stringSchema(const QString &description = {})
{
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("string")}};
    // An empty description leaves the key out altogether instead of sending an empty text to the
    // model.
    if (!description.isEmpty())
        schema.insert(QStringLiteral("description"), description);
    return schema;
}

QJsonObject enumSchema(const QStringList &values, const QString &description = {})
{
    // Starts from the string schema, so the allowed values are declared as texts and the optional
    // description follows the same rule as there.
    QJsonObject schema = stringSchema(description);
    schema.insert(QStringLiteral("enum"), QJsonArray::fromStringList(values));
    return schema;
}

// The schema asks for an integer, but a model may still send "3" or 3.0. intArgument accepts both
// when presentControl reads the value.
QJsonObject integerSchema(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")},
                       {QStringLiteral("description"), description}};
}

// The schema of the tools without arguments: no "required" key at all.
QJsonObject emptySchema()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), QJsonObject()}};
}

const QString kAppDescription = QStringLiteral("应用名, 省略则为前台 App");

// One row ties an engine to its three spellings. name is plain ASCII and is both offered to the
// model and matched against its answer, display goes into messages for the user, and prefix must
// end exactly where the encoded query begins.
struct EngineRow {
    MacToolRegistry::SearchEngine engine;
    const char *name;
    const char *display; // UTF-8
    const char *prefix;
};

// The order matters twice: searchEngineNames lists the engines in it, and engineRow falls back to
// the first row. A new engine needs a row here, otherwise it silently behaves like that first one.
const EngineRow kEngines[] = {
    {MacToolRegistry::SearchEngine::baidu, "baidu", "百度", "https://www.baidu.com/s?wd="},
    {MacToolRegistry::SearchEngine::google, "google", "Google", "https://www.google.com/search?q="},
    {MacToolRegistry::SearchEngine::bing, "bing", "必应", "https://www.bing.com/search?q="},
    {MacToolRegistry::SearchEngine::github, "github", "GitHub", "https://github.com/search?q="},
    {MacToolRegistry::SearchEngine::youtube, "youtube", "YouTube", "https://www.youtube.com/results?search_query="},
    {MacToolRegistry::SearchEngine::zhihu, "zhihu", "知乎", "https://www.zhihu.com/search?type=content&q="},
};

const EngineRow &engineRow(MacToolRegistry::SearchEngine engine)
{
    for (const EngineRow &row : kEngines)
        if (row.engine == engine)
            return row;
    // Reached only by an enum value without a row. Returning a real row keeps the reference valid
    // for callers that read it at once.
    return kEngines[0];
}

// Letters, marks and digits of every script count, not only ASCII. So 中 stays as it is, while a
// blank, & and + do not.
bool staysUnencoded(char32_t c)
{
    return QChar::isLetter(c) || QChar::isMark(c) || QChar::isNumber(c) || c == U'-' || c == U'.' || c == U'_' ||
           c == U'~';
}

// Percent-encodes everything outside the unreserved set of any script; none for text that is not valid UTF-16.
std::optional<QString> percentEncoded(const QString &text)
{
    // Works by code point and not by UTF-16 unit. "C++ 教程" becomes "C%2B%2B%20教程": C and the two
    // Chinese letters pass, each + is the byte 2B and the blank is the byte 20.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A character beyond U+FFFF takes two units. They are joined before the test, because half
        // a pair has neither a category nor a UTF-8 form.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return std::nullopt;
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            // The low half is already part of c. Without this step the next round would meet it
            // alone and reject valid text.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            // A low half met here had no high half before it, so the text is malformed and the
            // whole query is refused.
            return std::nullopt;
        }
        const QString character = QString::fromUcs4(&c, 1);
        if (staysUnencoded(c)) {
            out += character;
            continue;
        }
        // The cast to quint8 comes first because char may be signed: byte E4 would otherwise widen
        // to FFFFFFE4. The width of 2 with a zero as fill keeps small bytes at two digits, and
        // toUpper touches only this triplet, not the text around it.
        for (const char byte : character.toUtf8())
            out += QStringLiteral("%%1").arg(uint(quint8(byte)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// The vision model's answer, or the sentence of its failure.
QCoro::Task<ToolResult> visionAnswer(QCoro::Task<QString> answer)
{
    // Only AppError is turned into a failed result whose output is its message. An exception of
    // another type passes through to whoever awaits this task.
    try {
        // Named first: GCC 12 frees the awaited text of an aggregate built around the co_await, and the result
        // would keep a copy that no longer owns its characters.
        QString text = co_await std::move(answer);
        co_return ToolResult{true, std::move(text), false};
    } catch (const AppError &error) {
        co_return tableFailure(error.message());
    }
}

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

// Has to run before table() can offer anything. It does not reset a table that is already built,
// so entries made earlier keep the references they captured then.
void MacToolRegistry::attachTools(DesktopTools tools)
{
    std::lock_guard lock(m_tableMutex);
    m_tools.emplace(tools);
}

// Builds the table on the first call that finds tools attached and hands out the same list
// afterwards. The lock covers only the building: callers walk the returned reference without it,
// so the list must not be replaced while they may still hold it.
const QList<MacToolRegistry::Spec> &MacToolRegistry::table() const
{
    // Static, so that a reference to it stays valid after the return. Nothing is stored in m_table
    // in this case, and a later call tries again once tools are attached.
    static const QList<Spec> none;
    std::lock_guard lock(m_tableMutex);
    if (!m_table) {
        if (!m_tools)
            return none;
        // buildTable needs a non-const registry because its entries capture this and call
        // non-const methods. It runs with m_tableMutex held and therefore reads m_tools directly.
        m_table = const_cast<MacToolRegistry *>(this)->buildTable();
    }
    return *m_table;
}

// The part of the table that voice commands always get. present_control is left out on purpose of
// this set and joins in voiceToolsJSON only while a presentation is in play. Each name must match
// a Spec name in buildTable, or the tool is silently not offered.
const QSet<QString> &MacToolRegistry::voiceToolNames()
{
    static const QSet<QString> names{QStringLiteral("switch_app"),       QStringLiteral("window_manage"),
                                     QStringLiteral("hotkey"),           QStringLiteral("menu_click"),
                                     QStringLiteral("close_window"),     QStringLiteral("type_text"),
                                     QStringLiteral("delete_text"),      QStringLiteral("open_url"),
                                     QStringLiteral("open_search_page"), QStringLiteral("set_input_mode")};
    return names;
}

// Requires m_tools to be set, which table() checks first. The entries capture either this or a
// reference to the text input tools, so both must outlive the table and the registry must stay at
// its address.
QList<MacToolRegistry::Spec> MacToolRegistry::buildTable()
{
    DesktopTools &tools = *m_tools;
    TextInputTools &text = tools.textInput;
    // The accessibility tools come with ready specs. Indexing them by name lets four of them be
    // placed at chosen positions in the list below.
    QHash<QString, Spec> accessibility;
    for (const Spec &spec : tools.accessibility.makeSpecs())
        accessibility.insert(spec.name, spec);

    // Only a hint to the model: searchEngine also copes with free wording and with an absent
    // value.
    QJsonObject searchEngine = enumSchema(searchEngineNames(), QStringLiteral("搜索引擎, 省略为百度"));

    QList<Spec> specs;
    // The two mode words in this schema are the literals setInputMode compares with, so both
    // places have to change together.
    specs.append(Spec{
        QStringLiteral("set_input_mode"),
        QStringLiteral(
            "切换 Quillon 自身的演讲模式或标准模式。进入/开启演讲模式用 speaker；退出演讲模式、切回标准/普通模式用 "
            "standard。只切模式，不开始或停止录音，不控制 PPT "
            "放映。录音中、断线等待续录、保存中禁止退出；被拒后告知用户先结束录音，不得自动停止录音或用其他工具"
            "绕过。"),
        AgentTools::objectSchema(
            {{QStringLiteral("mode"), enumSchema({QStringLiteral("speaker"), QStringLiteral("standard")})}},
            {QStringLiteral("mode")}),
        [this](QJsonObject args, const AgentToolContext &ctx) { return setInputMode(std::move(args), ctx); },
        Risk::write});
    specs.append(Spec{QStringLiteral("close_window"), QStringLiteral("关闭当前前台窗口 (等效 Ctrl+W)。"), emptySchema(),
                      // No scripting host here: the shortcut itself, as the hotkey tool sends it.
                      [&text](QJsonObject, const AgentToolContext &ctx) {
                          // The combination is fixed and the arguments of the call are dropped, so
                          // this entry can press nothing else, while hotkey takes its combination
                          // from the model.
                          return text.hotkey(QJsonObject{{QStringLiteral("combo"), QStringLiteral("command+w")}}, ctx);
                      },
                      Risk::safe});
    specs.append(Spec{
        QStringLiteral("switch_app"),
        QStringLiteral("切换/激活某个 Linux 应用。直接填用户说的名字即可, 中英文都支持 "
                       "(微信、飞书、Chrome、Cursor...), 不必翻译成英文。"),
        AgentTools::objectSchema({{QStringLiteral("app"), stringSchema(QStringLiteral("应用名, 用户怎么说就怎么填"))}},
                                 {QStringLiteral("app")}),
        [this](QJsonObject args, const AgentToolContext &) { return switchApp(std::move(args)); }, Risk::safe});
    specs.append(Spec{
        QStringLiteral("open_url"),
        QStringLiteral("用系统默认浏览器打开一个网址 (你自己的浏览器、你的标签和登录态)。只要是「打开某个网页」就用它, "
                       "不要去点浏览器界面。"),
        AgentTools::objectSchema({{QStringLiteral("url"), stringSchema(QStringLiteral("网址, 省略 https:// 也可以"))}},
                                 {QStringLiteral("url")}),
        [this](QJsonObject args, const AgentToolContext &ctx) { return openURL(std::move(args), ctx); }, Risk::safe});
    specs.append(Spec{
        QStringLiteral("open_search_page"),
        QStringLiteral(
            "把搜索结果页在用户的默认浏览器里打开给**用户**看 —— 用户说「帮我搜一下 X」「百度一下 X」「谷歌一下 "
            "X」时用它, 一步到位, 不要去点网页里的搜索框。注意它不会把搜索结果返回给你: 你自己要查资料请用 "
            "web_search。"),
        AgentTools::objectSchema({{QStringLiteral("query"), stringSchema(QStringLiteral("要搜的词"))},
                                  {QStringLiteral("engine"), searchEngine}},
                                 {QStringLiteral("query")}),
        [this](QJsonObject args, const AgentToolContext &) { return openSearchPage(std::move(args)); }, Risk::safe});
    specs.append(
        Spec{QStringLiteral("delete_text"), QStringLiteral("清空当前输入框 (全选后删除)。"), emptySchema(),
             [&text](QJsonObject args, const AgentToolContext &ctx) { return text.deleteText(std::move(args), ctx); },
             Risk::dangerous});
    specs.append(
        Spec{QStringLiteral("type_text"), QStringLiteral("在当前光标处输入一段文字。"),
             AgentTools::objectSchema({{QStringLiteral("text"), stringSchema(QStringLiteral("要输入的文字"))}},
                                      {QStringLiteral("text")}),
             [&text](QJsonObject args, const AgentToolContext &ctx) { return text.typeText(std::move(args), ctx); },
             Risk::write});
    specs.append(
        Spec{QStringLiteral("hotkey"),
             QStringLiteral("按一个快捷键。combo 用 + 连接, 修饰键写 command/shift/option/control, 例如 "
                            "\"command+w\"、\"command+shift+4\"。"),
             AgentTools::objectSchema({{QStringLiteral("combo"), stringSchema(QStringLiteral("如 command+shift+t"))}},
                                      {QStringLiteral("combo")}),
             [&text](QJsonObject args, const AgentToolContext &ctx) { return text.hotkey(std::move(args), ctx); },
             Risk::write});
    // QHash::value returns a default Spec for an unknown name, so renaming a tool in makeSpecs
    // without changing it here would put an entry with an empty name and no body into the table.
    specs.append(accessibility.value(QStringLiteral("menu_click")));
    specs.append(accessibility.value(QStringLiteral("window_manage")));
    // The action values come from PresentControl::actionNames, built from the same rows that
    // actionFromString searches, so each value offered here can be parsed. slide and count are
    // optional because they matter only to some actions.
    specs.append(Spec{
        QStringLiteral("present_control"),
        QStringLiteral(
            "演示翻页笔: 控制幻灯片 (Keynote / PowerPoint / WPS 演示 / 浏览器里的在线幻灯片 / "
            "PDF)。用户说「下一页」「翻页」「上一页」「回到第一页」「最后一页」「跳到第 12 页」「开始放映」「播放 / "
            "开始播放 PPT / 开始演示 / 开始讲 / 全屏」「结束放映」「黑屏」「白屏」「回到 PPT / 切回演示」时用它, "
            "一步到位, 别去点界面、别用 hotkey、别用 "
            "switch_app。在编辑视图里说「播放/放映/演示」就是 start (放映当前打开的这一份)。「往后翻三页」这类连翻用 "
            "count。注意「窗口最大化 / 把窗口全屏」那种是 window_manage, 不是这个。"),
        AgentTools::objectSchema(
            {{QStringLiteral("action"),
              enumSchema(PresentControl::actionNames(),
                         QStringLiteral("next 下一页 / previous 上一页 / first 第一页 / last 最后一页 / goto 跳到第 N "
                                        "页 (配 slide) / start 从当前页开始放映 (「播放/演示/全屏」都是它) / "
                                        "start_first 从头开始放映 / end 结束放映 / black 黑屏 / white 白屏 / focus "
                                        "把演示软件切回前台 (「回到 PPT」)"))},
             {QStringLiteral("slide"), integerSchema(QStringLiteral("goto 用: 第几页"))},
             {QStringLiteral("count"), integerSchema(QStringLiteral("next/previous 连翻几页, 省略为 1"))}},
            {QStringLiteral("action")}),
        [this](QJsonObject args, const AgentToolContext &) { return presentControl(std::move(args)); }, Risk::write});
    specs.append(accessibility.value(QStringLiteral("ui_snapshot")));
    specs.append(accessibility.value(QStringLiteral("ui_action")));
    specs.append(Spec{
        QStringLiteral("screen_look"),
        QStringLiteral("截取窗口画面并用视觉模型 (Qwen-VL) 回答问题 —— ui_snapshot 读不到界面 (自绘控件/画布/图表) "
                       "时的兜底。可以问界面上有什么、某段文字内容、某个状态。较慢且有成本, 优先用 ui_snapshot。"),
        AgentTools::objectSchema({{QStringLiteral("question"), stringSchema(QStringLiteral("要对画面提的问题"))},
                                  {QStringLiteral("app"), stringSchema(kAppDescription)}},
                                 {QStringLiteral("question")}),
        [this](QJsonObject args, const AgentToolContext &) { return screenLook(std::move(args)); }, Risk::safe});
    specs.append(Spec{
        QStringLiteral("screen_click"),
        QStringLiteral("看图点击: 截图 → 视觉模型定位目标元素中心 → 真实鼠标点击。仅当 ui_snapshot/ui_action 无法操作 "
                       "(元素不在 AX 树里) 时使用。target 描述要具体, 如「工具栏上的蓝色插入按钮」。"),
        AgentTools::objectSchema({{QStringLiteral("target"), stringSchema(QStringLiteral("要点击的目标的具体描述"))},
                                  {QStringLiteral("app"), stringSchema(kAppDescription)}},
                                 {QStringLiteral("target")}),
        [this](QJsonObject args, const AgentToolContext &) { return screenClick(std::move(args)); }, Risk::safe});
    specs.append(
        Spec{QStringLiteral("applescript"),
             QStringLiteral(
                 "执行一段 AppleScript。本机是 Linux, 没有 AppleScript (调用会失败); 操作应用界面请改用 menu_click "
                 "/ ui_snapshot + ui_action / hotkey。绝不执行删文件、清空磁盘、关机等破坏性操作。"),
             AgentTools::objectSchema({{QStringLiteral("script"), stringSchema(QStringLiteral("AppleScript 源码"))}},
                                      {QStringLiteral("script")}),
             [this](QJsonObject args, const AgentToolContext &ctx) { return appleScript(std::move(args), ctx); },
             Risk::dangerous});
    return specs;
}

// The arguments are taken by value, as in the other coroutines here: the frame then owns them
// across a suspension, where a reference could outlive the object of the caller.
QCoro::Task<ToolResult> MacToolRegistry::setInputMode(QJsonObject args, AgentToolContext ctx)
{
    // Checked before the arguments and the controller, so a call cancelled early never touches the
    // mode.
    if (ctx.cancel.isCancelled())
        co_return ToolResult{false, kExecutionCancelled, true};
    const QJsonValue mode = args.value(QStringLiteral("mode"));
    // Compares whole JSON values, so type and case must both match. "Speaker", true or a missing
    // mode fall through to the refusal below.
    const bool speaker = mode == QJsonValue(QStringLiteral("speaker"));
    if (!speaker && mode != QJsonValue(QStringLiteral("standard")))
        co_return tableFailure(QStringLiteral("缺少 mode（speaker / standard） 参数"));
    // m_inputMode is a callback that may be unset, and calling an empty one would throw.
    if (!m_inputMode)
        co_return tableFailure(QStringLiteral("模式控制器不可用"));
    co_return m_inputMode(speaker);
}

QCoro::Task<ToolResult> MacToolRegistry::switchApp(QJsonObject args)
{
    const std::optional<QString> app = requiredText(args, QStringLiteral("app"));
    if (!app)
        co_return missingArgument(QStringLiteral("app"));
    const AppSwitcher::Answer answer = co_await m_tools->switcher.switchTo(*app);
    co_return ToolResult{answer.ok, answer.message, false};
}

QCoro::Task<ToolResult> MacToolRegistry::openURL(QJsonObject args, AgentToolContext ctx)
{
    // An absent url and one made of blanks both end as empty text and get the same answer about a
    // missing argument.
    const QString text = Text::trimmed(textArgument(args, QStringLiteral("url")).value_or(QString()));
    if (text.isEmpty())
        co_return missingArgument(QStringLiteral("url"));
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text);
    if (!url.isValid() || url.host().isEmpty())
        co_return tableFailure(QStringLiteral("网址无法解析: ") + text);
    const QString address = url.toString();
    // Any other scheme hands the address to whatever program the desktop keeps for it: the user decides first.
    if (!isWebScheme(url.scheme())) {
        const bool go = co_await confirmIfDangerous(QStringLiteral("打开非网页地址？"),
                                                    QStringLiteral("将用系统默认程序打开: ") + address, ctx);
        // Declining is reported as a cancellation, with the third field true, and not as a tool
        // that failed.
        if (!go)
            co_return ToolResult{false, kExecutionCancelled, true};
    }
    const bool opened = m_tools->desktop.openURL(url);
    co_return ToolResult{opened, QStringLiteral("已打开 ") + address, false};
}

QCoro::Task<ToolResult> MacToolRegistry::openSearchPage(QJsonObject args)
{
    const QString query = Text::trimmed(textArgument(args, QStringLiteral("query")).value_or(QString()));
    if (query.isEmpty())
        co_return missingArgument(QStringLiteral("query"));
    // Never fails: an absent or unknown engine becomes Baidu, so only the query can make this tool
    // refuse its arguments.
    const SearchEngine engine = searchEngine(textArgument(args, QStringLiteral("engine")));
    const std::optional<QUrl> url = searchURL(query, engine);
    // Empty when the query holds half a surrogate pair or the finished address is not a valid
    // QUrl. Nothing is opened then.
    if (!url)
        co_return tableFailure(QStringLiteral("搜索词无法编码: ") + query);
    const bool opened = m_tools->desktop.openURL(*url);
    co_return ToolResult{
        opened, QStringLiteral("已在") + displayName(engine) + QStringLiteral("搜索「") + query + QStringLiteral("」"),
        false};
}

QCoro::Task<ToolResult> MacToolRegistry::presentControl(QJsonObject args)
{
    // A value that is no text, or a text that names no action, takes the same path as an absent
    // one and is answered as a missing action.
    const QJsonValue actionText = args.value(QStringLiteral("action"));
    const std::optional<PresentControl::Action> action =
        actionText.isString() ? PresentControl::actionFromString(actionText.toString()) : std::nullopt;
    if (!action)
        co_return missingArgument(QStringLiteral("action"));
    const std::optional<qint64> count = intArgument(args.value(QStringLiteral("count")));
    // Absent or unreadable counts become 1, and 0 or -3 are raised to 1, while 50 is cut to 20.
    // Clamping in 64 bits comes before the cast, so a huge number cannot wrap when narrowed to
    // int.
    const int steps = int(std::clamp<qint64>(count.value_or(1), 1, kMaxSlideSteps));
    // Passed on unchecked. PresentControl refuses an absent slide or one below 1, and only when
    // the action is goto.
    const std::optional<qint64> slide = intArgument(args.value(QStringLiteral("slide")));
    co_return co_await m_tools->present.run(*action, slide, steps);
}

QCoro::Task<ToolResult> MacToolRegistry::screenLook(QJsonObject args)
{
    const std::optional<QString> question = requiredText(args, QStringLiteral("question"));
    if (!question)
        co_return missingArgument(QStringLiteral("question"));
    // The question and the arguments stay in this coroutine's frame until the answer arrives.
    // visionAnswer turns an AppError of the model into a failed result.
    co_return co_await visionAnswer(m_tools->vision.look(*question, textArgument(args, QStringLiteral("app"))));
}

QCoro::Task<ToolResult> MacToolRegistry::screenClick(QJsonObject args)
{
    const std::optional<QString> target = requiredText(args, QStringLiteral("target"));
    if (!target)
        co_return missingArgument(QStringLiteral("target"));
    co_return co_await visionAnswer(m_tools->vision.click(*target, textArgument(args, QStringLiteral("app"))));
}

QCoro::Task<ToolResult> MacToolRegistry::appleScript(QJsonObject args, AgentToolContext ctx)
{
    const std::optional<QString> script = requiredText(args, QStringLiteral("script"));
    if (!script)
        co_return missingArgument(QStringLiteral("script"));
    // Only a script in which dangerousWordMatch finds something leads to a question. The others go
    // straight to the runner.
    if (dangerousWordMatch(*script)) {
        // A script of 600 graphemes is shown whole, and one of 601 is shown as its first 600 and a
        // note that it was cut. Cutting by grapheme avoids splitting a visible character.
        const QString detail = Text::graphemeCount(*script) > kScriptDetailLimit
                                   ? Text::firstGraphemes(*script, kScriptDetailLimit) + QStringLiteral("\n…(已截断)")
                                   : *script;
        const bool go = co_await confirmIfDangerous(QStringLiteral("执行 AppleScript？"), detail, ctx);
        if (!go)
            co_return ToolResult{false, kExecutionCancelled, true};
    }
    // The runner gets both limits, the deadline of 60 seconds and the token of the call, so a long
    // script can be stopped either way.
    const ScriptRunner::Result result = co_await m_tools->scripts.run(*script, kScriptDeadline, ctx.cancel);
    co_return ToolResult{result.ok, result.output, false};
}

bool MacToolRegistry::presentationInPlay(const std::optional<QString> &frontBundleID) const
{
    // Needs no attached tools, so a known presentation program or browser in front counts even
    // before attachTools has run.
    if (PresentControl::profile(frontBundleID))
        return true;
    // Otherwise the program used last counts, as long as it still runs. lastApp forgets a program
    // that has quit, so this query can change the state of PresentControl.
    return m_tools && m_tools->present.lastApp().has_value();
}

// Walks the table and not the name set, so the tools come out in table order. Before tools are
// attached the table is empty and so is the result.
QJsonArray MacToolRegistry::voiceToolsJSON(const std::optional<QString> &frontBundleID) const
{
    // A copy, because present_control may be added below and the shared static set must stay as it
    // is.
    QSet<QString> names = voiceToolNames();
    if (presentationInPlay(frontBundleID))
        names.insert(QStringLiteral("present_control"));
    QJsonArray tools;
    for (const Spec &spec : table()) {
        if (!names.contains(spec.name))
            continue;
        tools.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                        {QStringLiteral("function"), QJsonObject{{QStringLiteral("name"), spec.name},
                                                                 {QStringLiteral("description"), spec.description},
                                                                 {QStringLiteral("parameters"), spec.parameters}}}});
    }
    return tools;
}

QCoro::Task<ToolResult> MacToolRegistry::runByName(QString name, QString arguments, QSet<QString> offered,
                                                   CancelToken cancel)
{
    // Only replaces the run itself. A tool that was not offered is refused in a rehearsal too.
    const bool rehearsal = !m_settings.isOnUnlessFalse(kTableExecuteKey);
    // The model may name only what it was given: the other entries of the table are the agent's.
    const Spec *entry = nullptr;
    if (offered.contains(name)) {
        for (const Spec &spec : table()) {
            if (spec.name == name) {
                entry = &spec;
                break;
            }
        }
    }
    if (!entry)
        co_return tableFailure(QStringLiteral("未知工具: ") + name);
    // Broken JSON, or JSON that is no object, becomes an empty object. The tool is still called
    // and answers with its own message about the missing argument.
    const QJsonDocument document = QJsonDocument::fromJson(arguments.toUtf8());
    QJsonObject args = document.isObject() ? document.object() : QJsonObject();
    // Reported as a success, with the call written out by describeCall, so the caller can go on as
    // if the tool had run.
    if (rehearsal)
        co_return ToolResult{true, QStringLiteral("(演练) ") + describeCall(name, args), false};
    AgentToolContext ctx;
    ctx.cancel = std::move(cancel);
    // The table lives as long as the registry; the run is copied so the call owns what it awaits.
    const Run run = entry->run;
    const ToolResult result = co_await run(std::move(args), ctx);
    // Copies only the outcome and the text. A cancelled tool thus reaches this caller as a plain
    // failure whose third field is false.
    co_return ToolResult{result.ok, result.output, false};
}

// Gives the bare name without arguments, otherwise "name { a=…, b=… }". QJsonObject keeps its keys
// sorted, so engine comes before query whatever order the model used.
QString MacToolRegistry::describeCall(const QString &name, const QJsonObject &arguments)
{
    if (arguments.isEmpty())
        return name;
    QStringList pairs;
    for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it)
        pairs.append(it.key() + u'=' + AgentTools::plainText(it.value()));
    return name + QStringLiteral(" { ") + pairs.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

std::optional<QStringList> MacToolRegistry::stringList(const QJsonValue &value)
{
    // A single text counts as a list of one, even when it is empty. An empty array gives an empty
    // list, which callers can tell from the nullopt of any other type.
    if (value.isString())
        return QStringList{value.toString()};
    if (!value.isArray())
        return std::nullopt;
    QStringList items;
    // Items that are no texts are converted and not rejected, so the list keeps the length of the
    // array.
    for (const QJsonValue &item : value.toArray())
        items.append(AgentTools::plainText(item));
    return items;
}

std::optional<qint64> MacToolRegistry::intArgument(const QJsonValue &value)
{
    if (value.isDouble()) {
        // A JSON integer arrives as LongLong and is taken without passing through double, which
        // would round 9007199254740993 to 9007199254740992.
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return number.toLongLong();
        // Fractions are cut towards zero: 3.9 gives 3 and -3.9 gives -3.
        const double truncated = std::trunc(value.toDouble());
        // 2^63 itself is already out of range; every double below it converts exactly.
        if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(truncated);
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = trimSpacesAndTabs(value.toString());
    // One leading sign is allowed. The size check below then refuses an empty text as well as a
    // lone "+" or "-".
    qsizetype digitsFrom = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (digitsFrom >= text.size())
        return std::nullopt;
    // Only ASCII digits pass, so "12.0", "1e3" and "0x1F" are refused as a whole and not read up
    // to the first odd character.
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    // With the form already checked, a failure here means that the digits exceed the range of
    // qint64.
    return ok ? std::optional(number) : std::nullopt;
}

QString MacToolRegistry::toString(SearchEngine engine)
{
    return QString::fromLatin1(engineRow(engine).name);
}

const QStringList &MacToolRegistry::searchEngineNames()
{
    // Filled once from the engine rows, so the names offered in the schema cannot drift from those
    // searchEngine matches.
    static const QStringList names = [] {
        QStringList list;
        for (const EngineRow &row : kEngines)
            list.append(QString::fromLatin1(row.name));
        return list;
    }();
    return names;
}

QString MacToolRegistry::displayName(SearchEngine engine)
{
    return QString::fromUtf8(engineRow(engine).display);
}

// Tries an exact engine name first, then a known word anywhere in the text, then settles on Baidu.
// " Google " matches exactly after trimming and lowering, "谷歌搜索" matches by its word, and an
// unknown engine ends at the default.
MacToolRegistry::SearchEngine MacToolRegistry::searchEngine(const std::optional<QString> &text)
{
    const QString name = trimSpacesAndTabs(Text::lowercased(text.value_or(QString())));
    if (name.isEmpty())
        return SearchEngine::baidu;
    for (const EngineRow &row : kEngines)
        if (name == QLatin1String(row.name))
            return row.engine;
    // Searched from the front, so the order decides when a text holds several words: "百度或谷歌" gives
    // Baidu. The Latin words are in lower case because the text was lowered before.
    static const struct {
        const char *word; // UTF-8
        SearchEngine engine;
    } words[] = {
        {"百度", SearchEngine::baidu},   {"谷歌", SearchEngine::google},     {"google", SearchEngine::google},
        {"必应", SearchEngine::bing},    {"bing", SearchEngine::bing},       {"知乎", SearchEngine::zhihu},
        {"油管", SearchEngine::youtube}, {"youtube", SearchEngine::youtube}, {"github", SearchEngine::github},
    };
    for (const auto &w : words)
        if (name.contains(QString::fromUtf8(w.word)))
            return w.engine;
    return SearchEngine::baidu;
}

std::optional<QUrl> MacToolRegistry::searchURL(const QString &query, SearchEngine engine)
{
    const std::optional<QString> encoded = percentEncoded(query);
    if (!encoded)
        return std::nullopt;
    // The query is encoded before it is joined, so "a & b" arrives as "a%20%26%20b" and its &
    // cannot start another parameter.
    const QUrl url(QString::fromLatin1(engineRow(engine).prefix) + *encoded);
    if (!url.isValid())
        return std::nullopt;
    return url;
}
