/*
 * Decides which agent tools the model may use and turns tool calls and their results into text
 * that can be shown, logged or sent back to the model. Availability combines a user setting with a
 * configured model slot, and unavailableText supplies the matching explanation once isAvailable
 * has said no. Call arguments arrive as JSON text, pass through parseToolArguments and then feed
 * either stepLabel, from which describeCall and readableCall build one short line, or
 * redactBrowserResult, which rewrites the JSON. Both paths ask the secure-reference callback
 * through isSecureValue before a ui_action value appears. Lengths are counted in characters as a
 * reader sees them, not in UTF-16 units.
 */
#include "agent/tools/AgentTools.h"

#include "agent/AssistantActivity.h"

#include <stdexcept>

#include "agent/tools/FileGrantIssuer.h"
#include "agent/tools/MacToolRegistry.h"
#include "agent/tools/ToolArguments.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTextBoundaryFinder>

namespace {

// Both switches are opt-in: isAvailable reads them with false as the default, so an absent setting
// keeps the tools off.
const QString kAllowComputerUseKey = QStringLiteral("agent.allowComputerUse");
const QString kAllowBrowserUseKey = QStringLiteral("agent.allowBrowserUse");

// The offsets (UTF-16 units) at which each character starts, and the text's end last.
QList<qsizetype> characterStarts(const QString &text)
{
    // The list has one entry more than the text has characters: "ab" gives 0, 1, 2 and empty text
    // gives just 0. Callers rely on this, taking size minus one as the count and indexing the list
    // by character number.
    QList<qsizetype> starts{0};
    // Grapheme boundaries keep a surrogate pair or an emoji with its modifiers in one piece, so a
    // cut at any of these offsets cannot leave half a character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) {
        // Offsets must rise strictly, or the character count would be too high; a boundary
        // reported at 0 would otherwise be listed twice.
        if (finder.position() > starts.last())
            starts.append(finder.position());
    }
    return starts;
}

// The count must not be negative, since it indexes the offsets directly.
QString leftCharacters(const QString &text, qsizetype count)
{
    const QList<qsizetype> starts = characterStarts(text);
    // With "abc" the offsets are 0, 1, 2, 3. A count of 2 cuts at offset 2 and gives "ab"; a count
    // of 3 reaches the size of the list, so the whole text is returned.
    return count + 1 >= starts.size() ? text : text.left(starts[count]);
}

QJsonObject parseToolArguments(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Malformed JSON and a top-level array both become an empty object, so callers see missing
    // arguments and need no error path of their own.
    return document.isObject() ? document.object() : QJsonObject();
}


// Keeps only the length, in visible characters, so a log still shows that something was entered
// and how much.
QString redactedValue(const QString &value)
{
    return QStringLiteral("<redacted ") + QString::number(Text::graphemeCount(value)) + QStringLiteral(" chars>");
}

// The URL rebuilt from scheme, host, port and path; empty when the text is no URL or nothing can be formed.
std::optional<QString> rebuiltURL(const QString &text)
{
    // Strict: tolerant parsing would "repair" text that is no URL into one.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // Starts from an empty URL and copies the wanted parts, so user name, password, query and
    // fragment are left out without having to be removed one by one.
    QUrl out;
    out.setScheme(url.scheme());
    if (!url.host().isEmpty() || url.scheme() == QLatin1String("file"))
        out.setHost(url.host());
    // A URL without a port reports -1, and setting -1 means no port, so this needs no check.
    out.setPort(url.port());
    // Taken in encoded form because the decoded path would turn an escaped slash (%2F) into a real
    // separator and change what the path means.
    out.setPath(url.path(QUrl::FullyEncoded));
    return out.isValid() ? out.toString() : QString();
}

// Maps a tool to the one argument that serves as its label. stepLabel looks here first, so a tool
// listed here never reaches the special cases further down.
const QHash<QString, QString> &singleArgumentLabels()
{
    static const QHash<QString, QString> keys{
        {QStringLiteral("bash"), QStringLiteral("command")},
        {QStringLiteral("read_file"), QStringLiteral("path")},
        {QStringLiteral("write_file"), QStringLiteral("path")},
        {QStringLiteral("list_dir"), QStringLiteral("path")},
        {QStringLiteral("switch_app"), QStringLiteral("app")},
        {QStringLiteral("open_url"), QStringLiteral("url")},
        {QStringLiteral("request_file"), QStringLiteral("purpose")},
        {QStringLiteral("ask_user"), QStringLiteral("question")},
        {QStringLiteral("browser_screenshot"), QStringLiteral("question")},
        {QStringLiteral("screen_look"), QStringLiteral("question")},
        {QStringLiteral("web_search"), QStringLiteral("query")},
        {QStringLiteral("open_search_page"), QStringLiteral("query")},
        {QStringLiteral("type_text"), QStringLiteral("text")},
        {QStringLiteral("hotkey"), QStringLiteral("combo")},
        {QStringLiteral("window_manage"), QStringLiteral("action")},
        {QStringLiteral("screen_click"), QStringLiteral("target")},
        {QStringLiteral("finish"), QStringLiteral("summary")},
        {QStringLiteral("browser_snapshot"), QStringLiteral("filter")},
        {QStringLiteral("browser_upload"), QStringLiteral("file_grant_id")},
    };
    return keys;
}

// Labels that do not depend on the call's arguments.
const QHash<QString, QString> &fixedLabels()
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("browser_read"), QStringLiteral("当前网页")},
        {QStringLiteral("browser_wait"), QStringLiteral("等待页面")},
        {QStringLiteral("browser_handoff"), QStringLiteral("交给用户")},
    };
    return labels;
}

} // namespace

// Throws std::invalid_argument when a required callback or tool table is missing, so a wiring
// mistake shows at construction and not in the middle of a task.
AgentTools::AgentTools(Settings &settings, IsSlotConfigured isConfigured, FileGrantIssuer &grants,
                       IsSecureRef isSecureRef, Services services)
    : m_settings(settings)
    , m_isConfigured(std::move(isConfigured))
    , m_grants(grants)
    , m_isSecureRef(std::move(isSecureRef))
    , m_services(std::move(services))
{
    // The checks below look at the members, because the parameters have already been moved from.
    const auto require = [](bool present, const char *name) {
        if (!present)
            throw std::invalid_argument(std::string("AgentTools needs ") + name);
    };
    require(bool(m_isConfigured), "isConfigured");
    // Without it a password typed into a field would reach the session log in clear.
    require(bool(m_isSecureRef), "isSecureRef");
    require(m_services.search.isManaged && m_services.search.resolve && m_services.search.accessToken &&
                m_services.search.serviceBaseURL,
            "the search access");
    require(bool(m_services.readClipboard), "readClipboard");
    require(bool(m_services.credentialsFilePath), "credentialsFilePath");
    require(m_services.desktopTools && m_services.browserTools, "the desktop and browser tool tables");
}

// These tools need a configured vision model in addition to the user's permission.
const QSet<QString> &AgentTools::visionToolNames()
{
    static const QSet<QString> names{QStringLiteral("screen_look"), QStringLiteral("screen_click"),
                                     QStringLiteral("browser_screenshot")};
    return names;
}

QJsonObject AgentTools::objectSchema(const QJsonObject &properties, const QStringList &required)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("required"), QJsonArray::fromStringList(required)}};
}

// web_search depends on its model slot alone, and a tool that is neither a computer-use tool nor
// named browser_* is available without conditions. The rest need their setting first and, for
// vision tools, the vision slot too: browser_screenshot with browser use allowed but no vision
// model is still unavailable.
bool AgentTools::isAvailable(const QString &name) const
{
    const auto configured = [this](ModelSlot slot) { return m_isConfigured(slot); };
    if (name == QLatin1String("web_search"))
        return configured(ModelSlot::search);
    QString allowKey;
    if (MacToolRegistry::computerUseToolNames().contains(name))
        allowKey = kAllowComputerUseKey;
    else if (name.startsWith(QLatin1String("browser_")))
        allowKey = kAllowBrowserUseKey;
    else
        return true;
    if (!m_settings.boolOr(allowKey, false))
        return false;
    return !visionToolNames().contains(name) || configured(ModelSlot::vision);
}

// Meant for a name that isAvailable has refused; a name that matches no earlier case gets the
// browser text. The vision slot is tested before the permission, so when both are missing the
// model is told about the vision model.
QString AgentTools::unavailableText(const QString &name) const
{
    if (name == QLatin1String("web_search"))
        return QStringLiteral("联网搜索未配置 (设置 › Agent 里选一个搜索服务商), 这个工具不可用。可以用 "
                              "open_search_page 把搜索页打开给用户, 或在 finish 里告诉用户去配置。");
    if (visionToolNames().contains(name) && !m_isConfigured(ModelSlot::vision))
        return QStringLiteral("视觉模型未配置 (设置 › Agent), ") + name +
               QStringLiteral(" 不可用。读屏请用 ui_snapshot / ui_action, 或在 finish 里告诉用户去配置。");
    if (MacToolRegistry::computerUseToolNames().contains(name))
        return QStringLiteral("用户未开启「允许读取屏幕」, 这个工具不可用。请改用菜单/快捷键/脚本等方式, 或在 finish "
                              "里告诉用户去 设置 › Agent 打开它。");
    return QStringLiteral("用户未开启「允许操作浏览器」, browser_* 不可用。可以用 open_search_page / open_url "
                          "把网页打开给用户, 或在 finish 里提示他去 设置 › Agent 打开它。");
}

QString AgentTools::truncateMiddle(const QString &text, qsizetype limit)
{
    const QList<qsizetype> starts = characterStarts(text);
    // The last offset is the end of the text and not a character, hence the minus one.
    const qsizetype count = starts.size() - 1;
    limit = std::max<qsizetype>(limit, 0);
    if (count <= limit)
        return text;
    // Half the limit is kept at each end. Ten characters with a limit of 4 keep the first two and
    // the last two (from offset entry 8), and the note between them reports 6 left out. The note
    // comes on top of the limit, so the result can be longer than the limit.
    const qsizetype half = limit / 2;
    return text.left(starts[half]) + QStringLiteral("\n…[中间省略 ") + QString::number(count - limit) +
           QStringLiteral(" 字]…\n") + text.mid(starts[count - half]);
}

// Only ui_action references are looked up; without a ref there is no element to ask about and the
// answer is false.
bool AgentTools::isSecureValue(const QString &name, const QJsonObject &arguments) const
{
    if (name != QLatin1String("ui_action"))
        return false;
    const std::optional<QString> ref = textArgument(arguments, QStringLiteral("ref"));
    return ref && m_isSecureRef(*ref);
}

// No value means the call has nothing worth showing; callers then fall back to the bare tool name
// or title. The tables are tried first, then the tools whose label is put together from several
// arguments.
std::optional<QString> AgentTools::stepLabel(const QString &name, const QJsonObject &arguments) const
{
    if (const auto key = singleArgumentLabels().constFind(name); key != singleArgumentLabels().constEnd())
        return textArgument(arguments, *key);
    if (const auto label = fixedLabels().constFind(name); label != fixedLabels().constEnd())
        return *label;
    if (name == QLatin1String("browser_open")) {
        const std::optional<QString> url = textArgument(arguments, QStringLiteral("url"));
        return url ? std::optional(sanitizeURL(*url)) : std::nullopt;
    }
    if (name == QLatin1String("browser_act") || name == QLatin1String("ui_action")) {
        const bool secure = isSecureValue(name, arguments);
        QStringList parts;
        // The order of this list is the order in the label; arguments that are absent leave no
        // gap.
        for (const QString &key : {QStringLiteral("action"), QStringLiteral("ref"), QStringLiteral("value")}) {
            if (const std::optional<QString> value = textArgument(arguments, key))
                parts.append(secure && key == QLatin1String("value") ? redactedValue(*value) : *value);
        }
        return parts.join(QLatin1Char(' '));
    }
    if (name == QLatin1String("present_control")) {
        QStringList parts;
        for (const QString &key : {QStringLiteral("action"), QStringLiteral("slide")}) {
            // The check matters because plainText writes an undefined value as the word "null".
            // Going through plainText also lets a slide given as a number appear, 3 as "3".
            if (arguments.contains(key))
                parts.append(plainText(arguments.value(key)));
        }
        return parts.join(QLatin1Char(' '));
    }
    if (name == QLatin1String("menu_click")) {
        const QJsonValue path = arguments.value(QStringLiteral("path"));
        if (!path.isArray())
            return std::nullopt;
        // An empty path joins to an empty label, which describeCall treats like a missing one.
        QStringList items;
        for (const QJsonValue &item : path.toArray())
            items.append(plainText(item));
        return items.join(QStringLiteral(" → "));
    }
    if (name == QLatin1String("applescript")) {
        const std::optional<QString> script = textArgument(arguments, QStringLiteral("script"));
        if (!script)
            return std::nullopt;
        // Returns on the first pass: the label is the first non-empty line, and a script made of
        // line breaks alone falls through to no label.
        for (const QString &line : script->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            return line;
        return std::nullopt;
    }
    return std::nullopt;
}

// The label is cut to 80 characters without an ellipsis, and its line breaks are kept;
// readableCall folds them.
QString AgentTools::describeCall(const QString &name, const QString &arguments) const
{
    const std::optional<QString> label = stepLabel(name, parseToolArguments(arguments));
    if (!label || label->isEmpty())
        return name;
    return name + QStringLiteral(" · ") + leftCharacters(*label, 80);
}

QString AgentTools::readableCall(const QString &name, const QString &arguments) const
{
    const QString title = AssistantActivity::forToolCall(name, arguments, std::nullopt).title;
    // Only these tools' labels are words a person wrote or reads; the others' are references and raw values.
    static const QSet<QString> worded{QStringLiteral("bash"),      QStringLiteral("applescript"),
                                      QStringLiteral("type_text"), QStringLiteral("ask_user"),
                                      QStringLiteral("request_file"), QStringLiteral("screen_look"),
                                      QStringLiteral("browser_screenshot")};
    // A title that already contains the full-width colon carries its own detail, so adding the
    // label would give it two.
    if (title.contains(QStringLiteral("：")) || !worded.contains(name))
        return title;
    const std::optional<QString> label = stepLabel(name, parseToolArguments(arguments));
    // Folding comes before the cut, so runs of spaces and line breaks in a script do not use up
    // the 80 characters.
    const QString folded = label ? label->simplified() : QString();
    return folded.isEmpty() ? title : title + QStringLiteral("：") + leftCharacters(folded, 80);
}

QString AgentTools::sanitizeURL(const QString &text)
{
    const std::optional<QString> rebuilt = rebuiltURL(text);
    return rebuilt && !rebuilt->isEmpty() ? *rebuilt : text;
}

// Calls with nothing to hide return their text untouched. The others are parsed and written again,
// so spacing and key order may change, and arguments that do not parse come out as an empty
// object.
QString AgentTools::redactBrowserResult(const QString &name, const QString &arguments) const
{
    const bool browserAct = name == QLatin1String("browser_act");
    const bool browserOpen = name == QLatin1String("browser_open");
    QJsonObject object = parseToolArguments(arguments);
    const bool secure = isSecureValue(name, object);
    if (!browserAct && !browserOpen && !secure)
        return arguments;
    if (browserAct || secure) {
        if (const std::optional<QString> value = textArgument(object, QStringLiteral("value")))
            object.insert(QStringLiteral("value"), redactedValue(*value));
    } else if (const std::optional<QString> url = textArgument(object, QStringLiteral("url"))) {
        // Text that is only a query, such as "?q=1", is a valid URL but rebuilds to nothing; the
        // placeholder then replaces it, so the query is not written out.
        if (const std::optional<QString> rebuilt = rebuiltURL(*url))
            object.insert(QStringLiteral("url"), rebuilt->isEmpty() ? QStringLiteral("<redacted URL>") : *rebuilt);
    }
    // A QJsonObject keeps its keys sorted, so the text comes out with sorted keys.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Replaces page content and search results with a short note that keeps the original length. Other
// tools' output, browser_act included, passes through whole.
QString AgentTools::compactOldResults(const QString &name, const QString &output)
{
    static const QSet<QString> browserContent{QStringLiteral("browser_open"),     QStringLiteral("browser_read"),
                                              QStringLiteral("browser_snapshot"), QStringLiteral("browser_wait"),
                                              QStringLiteral("browser_handoff"),  QStringLiteral("browser_screenshot")};
    const QString length = QString::number(Text::graphemeCount(output));
    if (browserContent.contains(name))
        return QStringLiteral("<browser content omitted; ") + length + QStringLiteral(" chars>");
    if (name == QLatin1String("web_search"))
        return QStringLiteral("<search results omitted; ") + length + QStringLiteral(" chars>");
    return output;
}

// Building the text also issues the upload grants for this task, so calling it is more than
// formatting.
QString AgentTools::describeProvidedFiles(const QList<QUrl> &files, const QString &taskID) const
{
    QStringList lines;
    for (const QUrl &file : files)
        lines.append(QStringLiteral("- path: ") + (file.isLocalFile() ? file.toLocalFile() : file.path()));
    const QList<FileGrant> grants = m_grants.issue(files, taskID);
    // Without grants the upload section is dropped and only the paths are listed.
    if (!grants.isEmpty()) {
        lines.append(QStringLiteral(
            "\n如需上传到网页，只能使用下面的一次性 file_grant_id（不要把 path 传给 browser_upload）："));
        for (const FileGrant &grant : grants) {
            const QString path = grant.url.isLocalFile() ? grant.url.toLocalFile() : grant.url.path();
            lines.append(QStringLiteral("- ") + lastPathComponent(path) + QStringLiteral(": ") + grant.id);
        }
    }
    return QStringLiteral("用户给了这些文件:\n") + lines.join(QLatin1Char('\n'));
}

QString AgentTools::lastPathComponent(const QString &path)
{
    QString trimmedPath = path;
    // Trailing slashes go first, so "/a/b/" gives "b" and not an empty name. The size check stops
    // at a single slash, which is then returned as the name of the root.
    while (trimmedPath.size() > 1 && trimmedPath.endsWith(QLatin1Char('/')))
        trimmedPath.chop(1);
    if (trimmedPath == QLatin1String("/"))
        return trimmedPath;
    // Without a slash the index is -1, and adding one starts at 0, so a bare file name comes back
    // whole.
    return trimmedPath.mid(trimmedPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString AgentTools::plainText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // The shortest form that reads back as the same number, so 3.0 appears as "3" and 0.1
        // without rounding noise.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Covers both null and undefined, the latter being what a missing key yields.
    default:
        return QStringLiteral("null");
    }
}
