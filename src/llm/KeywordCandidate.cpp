/*
 * Asks a chat model to pick personal dictionary terms out of recent dictation texts and turns its
 * reply into candidates. The request joins the texts under a length limit and uses the
 * configuration of the polish slot; the reply then goes through a parser that also works on its
 * own. Structural faults in the reply throw an LLMError, while single unsuitable terms are
 * skipped.
 */
#include "llm/KeywordCandidate.h"

#include "llm/LLMClient.h"
#include "llm/PostProcess.h"
#include "stores/DictationRecord.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The parser depends on the array shape and on the "text" and "hint" keys requested here, so both
// sides must change together. The limit of 20 terms is a request to the model; the parser does not
// enforce it.
const QStringList kKeywordPrompt = {
    QStringLiteral("你是词典整理助手。下面是用户最近的语音听写记录。请提取其中值得加入个人词典的词条：专有名词、人名、"
                   "产品名、公司名、技术术语、行业黑话 —— 尤其是语音识别容易写错的词。"),
    QStringLiteral("要求："),
    QStringLiteral("1. 只选在记录中真实出现、且对该用户有复用价值的词，宁缺毋滥，最多 20 个。"),
    QStringLiteral("2. 不要收录常见通用词汇。"),
    QStringLiteral(
        "3. 只输出 JSON 数组，格式：[{\"text\":\"词条\",\"hint\":\"类别，如 人名/产品名/术语\"}]，不要任何解释。"),
};

constexpr qsizetype kMaxJoinedLength = 6000;
constexpr qsizetype kMaxTermLength = 30;

// The existing set must already be lowercased, since the term is lowercased before the lookup. A
// term enters taken only once accepted, so of "Redis" and "redis" in one reply the first spelling
// stays.
std::optional<KeywordCandidate> makeKeywordCandidate(const QJsonObject &object, const QSet<QString> &existing,
                                                     QSet<QString> &taken)
{
    const QJsonValue textValue = object.value(QStringLiteral("text"));
    if (!textValue.isString())
        return std::nullopt;
    const QString term = Text::trimmed(textValue.toString());
    // Counted in graphemes after trimming, so a character made of several code points counts once.
    const qsizetype length = Text::graphemeCount(term);
    if (length == 0 || length > kMaxTermLength)
        return std::nullopt;
    const QString lower = Text::lowercased(term);
    if (existing.contains(lower) || taken.contains(lower))
        return std::nullopt;
    taken.insert(lower);
    // A hint that is missing or not a string becomes empty text; the term is still kept.
    const QJsonValue hint = object.value(QStringLiteral("hint"));
    return KeywordCandidate{QUuid::createUuid(), term, hint.isString() ? hint.toString() : QString()};
}

} // namespace

QList<KeywordCandidate> parseKeywordReply(const QJsonObject &message, const QSet<QString> &existingLowercased)
{
    const QJsonValue content = message.value(QStringLiteral("content"));
    if (!content.isString())
        throw LLMError::badResponse(QStringLiteral("响应缺少 content"));
    const QString text = content.toString();
    const auto unparsable = [] { return LLMError::badResponse(QStringLiteral("关键字解析失败")); };
    // Cutting from the first "[" to the last "]" tolerates text around the array: in Result:
    // [{"text":"A"}] done, open is 8 and close is 21, so 14 characters are parsed.
    const qsizetype open = text.indexOf(u'[');
    const qsizetype close = text.lastIndexOf(u']');
    if (open < 0 || close < 0 || open > close)
        throw unparsable();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw unparsable();
    const QJsonArray array = document.array();
    // Checked before any candidate is built: one element that is not an object rejects the whole
    // reply.
    for (const QJsonValue &element : array)
        if (!element.isObject())
            throw unparsable();

    QList<KeywordCandidate> candidates;
    QSet<QString> taken;
    for (const QJsonValue &element : array)
        if (auto candidate = makeKeywordCandidate(element.toObject(), existingLowercased, taken))
            candidates << *candidate;
    return candidates;
}

QCoro::Task<QList<KeywordCandidate>> extractKeywordCandidates(LLMClient &client, QList<DictationRecord> records,
                                                              QSet<QString> existingLowercased, int limit,
                                                              CancelToken token)
{
    QStringList texts;
    // The limit counts the records looked at, not the texts kept: with a limit of 3 and one empty
    // text among the first three, two are sent.
    for (qsizetype i = 0; i < records.size() && i < limit; ++i)
        if (!records[i].renderText.isEmpty())
            texts << records[i].renderText;
    // Without any text no request is made.
    if (texts.isEmpty())
        co_return QList<KeywordCandidate>();

    QString joined = texts.join(u'\n');
    // Cutting by graphemes keeps a combined character or surrogate pair from being split at the
    // limit.
    if (Text::graphemeCount(joined) > kMaxJoinedLength)
        joined = Text::graphemes(joined).mid(0, kMaxJoinedLength).join(QString());

    const LLMClient::Config config = client.config(ModelSlot::polish);
    QJsonObject body{
        {QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                                            {QStringLiteral("content"), kKeywordPrompt.join(u'\n')}},
                                                QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                            {QStringLiteral("content"), joined}}}},
        {QStringLiteral("temperature"), 0.1},
        {QStringLiteral("max_tokens"), 8192},
    };
    LLMClient::applyThinking(config.thinking, config.kind, body);
    // The length is measured after the cut, so the timeout fits the text that is really sent.
    const double timeout = PostProcess::requestTimeout(config.timeout, Text::graphemeCount(joined));
    const QJsonObject message = co_await client.chat(body, config, true, timeout, token);
    // A cancellation during the wait ends here, before the reply is parsed.
    token.throwIfCancelled();
    co_return parseKeywordReply(message, existingLowercased);
}
