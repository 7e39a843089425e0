/*
 * Turns a tool call into the short Chinese texts the user sees, and such a title into a spoken
 * sentence. forToolCall parses the argument text into an Arguments object, picks a title by the
 * tool's name, and falls back to a fixed table for names it has no branch for. narration sees the
 * title alone and recognises a tool by its exact wording, so the literals in both places have to
 * change together. condense shortens free text such as a query or a plan step. The lookup tables
 * are function-local constants, which C++ builds once even when threads race to the first call.
 */
#include "agent/AssistantActivity.h"

#include "agent/tools/AgentTools.h"
#include "support/Text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Used where a tool has no more specific waiting text.
const QString kReturnWait = QStringLiteral("正在等待操作返回");

// The full-width colon is the separator that narration splits at. An empty detail leaves the head
// alone, without a dangling colon: a search with no query is titled just "搜索".
QString withDetail(const QString &head, const QString &detail)
{
    return detail.isEmpty() ? head : head + QStringLiteral("：") + detail;
}

// Lenient reader of a tool's arguments: whatever is missing or of the wrong type comes out as an
// empty string, which withDetail then leaves out of the title. Callers therefore need no error
// handling.
class Arguments {
public:
    explicit Arguments(const QString &json)
    {
        // Malformed text gives a null document, and a valid JSON array is not an object either; in
        // both cases m_object stays empty and the lookups find nothing.
        const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
        if (document.isObject())
            m_object = document.object();
    }

    // toString does not convert: a number such as 5 yields an empty string, not "5".
    QString raw(const QString &key) const { return m_object.value(key).toString(); }

    // Serves comparisons as well as titles: condense also trims, so " click " still matches
    // "click" in actionLabel. Letter case is kept, so "Click" does not.
    QString text(const QString &key) const { return AssistantActivity::condense(raw(key), 48); }

    QString pathLabel() const
    {
        // The test looks at the end of the path, so an absolute path such as "/Users/a/Desktop"
        // counts as the desktop too.
        const QString path = raw(QStringLiteral("path"));
        if (path == QLatin1String("~/Desktop") || path.endsWith(QLatin1String("/Desktop")))
            return QStringLiteral("桌面");
        return AssistantActivity::condense(AgentTools::lastPathComponent(path), 40);
    }

    // Read from the raw text so that the host keeps the case it was written in.
    QString hostLabel() const
    {
        QString url = raw(QStringLiteral("url"));
        if (!url.contains(QLatin1String("://")))
            url.prepend(QStringLiteral("https://"));
        // QUrl serves only as a check here. Text that is no valid address gives no label, and the
        // title stays "打开网页".
        if (!QUrl(url, QUrl::StrictMode).isValid())
            return {};
        const qsizetype start = url.indexOf(QLatin1String("://")) + 3;
        qsizetype end = start;
        while (end < url.size() && url[end] != QLatin1Char('/') && url[end] != QLatin1Char('?') &&
               url[end] != QLatin1Char('#'))
            ++end;
        QString host = url.mid(start, end - start);
        // Drops a user name and password, so they don't appear in the title. Without an "@"
        // lastIndexOf gives -1, and mid(0) keeps the whole text.
        host = host.mid(host.lastIndexOf(QLatin1Char('@')) + 1);
        // A bracketed IPv6 address must be handled before the port is cut, since it contains
        // colons itself: "[::1]:8080" gives "::1".
        if (host.startsWith(QLatin1Char('[')))
            return host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
        // Cuts the port: "localhost:8080" becomes "localhost".
        if (const qsizetype colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0)
            host.truncate(colon);
        return host;
    }

    // The last element when the value is a non-empty list of texts.
    QString lastMenuItem() const
    {
        // menu_click passes "path" as a list of menu levels, whereas the file tools read the same
        // key as text. ["File", "Export"] gives "Export".
        const QJsonValue path = m_object.value(QStringLiteral("path"));
        const QJsonArray items = path.toArray();
        if (!path.isArray() || items.isEmpty())
            return {};
        // One entry that is not a text discards the whole list, even if the last entry is fine.
        for (const QJsonValue &item : items) {
            if (!item.isString())
                return {};
        }
        return items.last().toString();
    }

private:
    QJsonObject m_object;
};

// Shared by browser_act and ui_action. An unknown or missing action still gets a usable general
// title.
QString actionLabel(const QString &action)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("click"), QStringLiteral("点击页面控件")},
        {QStringLiteral("fill"), QStringLiteral("填写内容")},
        {QStringLiteral("type"), QStringLiteral("输入内容")},
        {QStringLiteral("scroll"), QStringLiteral("滚动页面")},
        {QStringLiteral("select"), QStringLiteral("选择选项")},
        {QStringLiteral("press"), QStringLiteral("按下按键")},
    };
    return labels.value(action, QStringLiteral("操作当前页面"));
}

// The titles for left and right are also keys in narration's fixed sentences; the other window
// titles go through its general rule, so "最大化窗口" is spoken as "我在最大化窗口。".
QString windowLabel(const QString &action)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("left"), QStringLiteral("窗口移到左半屏")},
        {QStringLiteral("right"), QStringLiteral("窗口移到右半屏")},
        {QStringLiteral("maximize"), QStringLiteral("最大化窗口")},
        {QStringLiteral("minimize"), QStringLiteral("最小化窗口")},
        {QStringLiteral("center"), QStringLiteral("居中窗口")},
    };
    return labels.value(action, QStringLiteral("调整窗口布局"));
}

// The tools whose activity does not depend on the arguments: title, waiting text, key action.
const QHash<QString, AssistantActivity> &fixedActivities()
{
    // Each entry fills title, waiting and isKeyAction in the order the struct declares them. Tools
    // handled by a branch in forToolCall never get here, so an entry for one of them would have no
    // effect.
    static const QHash<QString, AssistantActivity> table{
        {QStringLiteral("read_clipboard"), {QStringLiteral("读取剪贴板"), kReturnWait, false}},
        {QStringLiteral("browser_read"), {QStringLiteral("查看网页内容"), QStringLiteral("正在等待网页内容"), false}},
        {QStringLiteral("browser_snapshot"),
         {QStringLiteral("查看网页内容"), QStringLiteral("正在等待网页内容"), false}},
        {QStringLiteral("browser_screenshot"),
         {QStringLiteral("查看网页画面"), QStringLiteral("正在等待画面分析"), false}},
        {QStringLiteral("browser_wait"), {QStringLiteral("等待网页更新"), QStringLiteral("正在等待网页更新"), false}},
        {QStringLiteral("browser_upload"), {QStringLiteral("上传所选文件"), QStringLiteral("正在等待文件上传"), true}},
        {QStringLiteral("browser_handoff"), {QStringLiteral("将网页交给你操作"), kReturnWait, true}},
        {QStringLiteral("ui_snapshot"), {QStringLiteral("查看当前窗口"), QStringLiteral("正在等待窗口响应"), false}},
        {QStringLiteral("screen_look"), {QStringLiteral("查看屏幕内容"), QStringLiteral("正在等待画面分析"), false}},
        {QStringLiteral("close_window"), {QStringLiteral("关闭当前窗口"), kReturnWait, false}},
        {QStringLiteral("present_control"), {QStringLiteral("控制演示播放"), kReturnWait, false}},
        {QStringLiteral("type_text"), {QStringLiteral("输入文字"), kReturnWait, false}},
        {QStringLiteral("delete_text"), {QStringLiteral("清空输入框"), kReturnWait, false}},
        {QStringLiteral("request_file"), {QStringLiteral("等待你提供文件"), kReturnWait, false}},
        {QStringLiteral("ask_user"), {QStringLiteral("等待你的回答"), kReturnWait, false}},
        {QStringLiteral("finish"), {QStringLiteral("整理任务结果"), kReturnWait, false}},
    };
    return table;
}

} // namespace

AssistantActivity AssistantActivity::forToolCall(const QString &toolName, const QString &argumentsJSON,
                                                 const std::optional<QString> &planStep)
{
    // Parsed before the tool is known; for tools from the fixed table the result goes unused.
    const Arguments args(argumentsJSON);
    const QString &name = toolName;
    if (name == QLatin1String("list_dir"))
        return {withDetail(QStringLiteral("查看文件"), args.pathLabel()), kReturnWait, false};
    if (name == QLatin1String("read_file"))
        return {withDetail(QStringLiteral("读取文件"), args.pathLabel()), kReturnWait, false};
    if (name == QLatin1String("write_file"))
        return {withDetail(QStringLiteral("保存文件"), args.pathLabel()), kReturnWait, true};
    if (name == QLatin1String("switch_app"))
        return {withDetail(QStringLiteral("打开应用"), args.text(QStringLiteral("app"))),
                QStringLiteral("正在等待应用响应"), false};
    if (name == QLatin1String("open_url") || name == QLatin1String("browser_open"))
        return {withDetail(QStringLiteral("打开网页"), args.hostLabel()), QStringLiteral("正在等待网页打开"), false};
    if (name == QLatin1String("web_search") || name == QLatin1String("open_search_page"))
        return {withDetail(QStringLiteral("搜索"), args.text(QStringLiteral("query"))),
                QStringLiteral("正在等待搜索结果"), false};
    if (name == QLatin1String("browser_act") || name == QLatin1String("ui_action"))
        return {actionLabel(args.text(QStringLiteral("action"))), QStringLiteral("正在等待页面响应"), false};
    if (name == QLatin1String("screen_click"))
        return {withDetail(QStringLiteral("点击"), args.text(QStringLiteral("target"))),
                QStringLiteral("正在等待应用响应"), false};
    if (name == QLatin1String("window_manage"))
        return {windowLabel(args.text(QStringLiteral("action"))), kReturnWait, false};
    // Any mode other than "speaker", a missing one included, reads as the return to the standard
    // mode.
    if (name == QLatin1String("set_input_mode"))
        return {args.text(QStringLiteral("mode")) == QLatin1String("speaker") ? QStringLiteral("进入演讲模式")
                                                                              : QStringLiteral("切回标准模式"),
                kReturnWait, false};
    if (name == QLatin1String("hotkey"))
        return {withDetail(QStringLiteral("按下快捷键"), args.text(QStringLiteral("combo"))), kReturnWait, false};
    if (name == QLatin1String("menu_click"))
        return {withDetail(QStringLiteral("选择菜单"), args.lastMenuItem()), kReturnWait, false};
    // A script's own text is not shown. The plan step, cut to 60 characters, becomes the title and
    // makes the call a key action; with an absent or blank step the title is general and the call
    // is no key action.
    if (name == QLatin1String("bash") || name == QLatin1String("applescript")) {
        const QString step = condense(planStep.value_or(QString()), 60);
        return {step.isEmpty() ? QStringLiteral("执行本机操作") : step, QStringLiteral("正在等待本机操作完成"),
                !step.isEmpty()};
    }
    // A name found nowhere still gets a title and a waiting text, so a new tool works before it
    // has an entry.
    return fixedActivities().value(name, {QStringLiteral("执行当前操作"), kReturnWait, false});
}

QString AssistantActivity::narration(const QString &title)
{
    // Keyed by the heads that forToolCall passes to withDetail; the detail goes between the two
    // halves. "查看文件：桌面" becomes "我在看看桌面里的文件。". A head reworded in one place alone drops to the
    // general rule without an error.
    static const QHash<QString, std::pair<QString, QString>> withDetailSentences{
        {QStringLiteral("查看文件"), {QStringLiteral("我在看看"), QStringLiteral("里的文件。")}},
        {QStringLiteral("读取文件"), {QStringLiteral("我在读「"), QStringLiteral("」。")}},
        {QStringLiteral("保存文件"), {QStringLiteral("我在保存「"), QStringLiteral("」。")}},
        {QStringLiteral("打开应用"), {QStringLiteral("我来打开"), QStringLiteral("。")}},
        {QStringLiteral("打开网页"), {QStringLiteral("我来打开 "), QStringLiteral("。")}},
        {QStringLiteral("搜索"), {QStringLiteral("我在查「"), QStringLiteral("」。")}},
    };
    // Keyed by whole titles. The two web page titles share one sentence, as do the two general
    // ones.
    static const QHash<QString, QString> fixedSentences{
        {QStringLiteral("查看屏幕内容"), QStringLiteral("我在看看屏幕上的内容。")},
        {QStringLiteral("查看当前窗口"), QStringLiteral("我在看看当前窗口。")},
        {QStringLiteral("查看网页内容"), QStringLiteral("我在看看这个页面。")},
        {QStringLiteral("查看网页画面"), QStringLiteral("我在看看这个页面。")},
        {QStringLiteral("执行本机操作"), QStringLiteral("我在处理这一步。")},
        {QStringLiteral("执行当前操作"), QStringLiteral("我在处理这一步。")},
        {QStringLiteral("整理任务结果"), QStringLiteral("我来整理一下结果。")},
        {QStringLiteral("等待你的回答"), QStringLiteral("你说，我在听。")},
        {QStringLiteral("等待你提供文件"), QStringLiteral("把要处理的文件给我吧。")},
        {QStringLiteral("窗口移到左半屏"), QStringLiteral("我把窗口移到左边。")},
        {QStringLiteral("窗口移到右半屏"), QStringLiteral("我把窗口移到右边。")},
        {QStringLiteral("将网页交给你操作"), QStringLiteral("接下来这个页面交给你。")},
    };
    // Exactly two parts are required. A detail with a full-width colon of its own makes three, and
    // the title then goes through the general rule: "搜索：甲：乙" becomes "我在搜索：甲：乙。".
    const QStringList parts = title.split(QStringLiteral("："), Qt::SkipEmptyParts);
    if (parts.size() == 2) {
        if (const auto sentence = withDetailSentences.constFind(parts[0]); sentence != withDetailSentences.constEnd())
            return sentence->first + parts[1] + sentence->second;
    }
    if (const auto sentence = fixedSentences.constFind(title); sentence != fixedSentences.constEnd())
        return *sentence;
    // General rule for the remaining titles, plan steps among them. Stops and ellipses at both
    // ends go first, including the "…" that condense adds, because each return below appends its
    // own full stop.
    QString t = title;
    const auto isEdge = [](QChar c) { return c == QChar(u'。') || c == QChar(u'…'); };
    while (!t.isEmpty() && isEdge(t.front()))
        t.remove(0, 1);
    while (!t.isEmpty() && isEdge(t.back()))
        t.chop(1);
    // Already in the first person, so another "我在" would double the subject.
    if (t.startsWith(QStringLiteral("我")))
        return t + QStringLiteral("。");
    // The two characters of "正在" give way to "我在": "正在下载" becomes "我在下载。", not "我在正在下载。".
    if (t.startsWith(QStringLiteral("正在")))
        return QStringLiteral("我在") + t.mid(2) + QStringLiteral("。");
    return QStringLiteral("我在") + t + QStringLiteral("。");
}

QString AssistantActivity::condense(const QString &text, qsizetype limit)
{
    QString out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            // White space is only remembered here. At the start out is still empty, so leading
            // blanks are forgotten, and trailing ones are never written because no character
            // follows: "  a \n b " becomes "a b".
            pendingBlank = !out.isEmpty();
            continue;
        }
        if (pendingBlank)
            out += QLatin1Char(' ');
        pendingBlank = false;
        out += c;
    }
    // The limit applies to the collapsed text and counts graphemes, not QChars; text of exactly
    // the limit is returned whole.
    if (Text::graphemeCount(out) <= limit)
        return out;
    const QStringList characters = Text::graphemes(out);
    // Cuts between list entries, so a character made of several QChars is not split. The "…" comes
    // on top: a limit of 48 gives up to 49 characters.
    return QStringList(characters.mid(0, limit)).join(QString()) + QStringLiteral("…");
}
