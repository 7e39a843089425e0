/*
 * Checks which dictation texts are sent to the model for keyword extraction, what the request
 * holds, and how the reply becomes candidates or an error. Some tests run extractKeywordCandidates
 * against a scripted server and then read the request it recorded; others hand a message object
 * straight to parseKeywordReply. A reply is scripted before the call that uses it, and
 * sentUserText reads the last recorded request, so one must have been sent first.
 */
#include "PostProcessEnvironment.h"
#include "TestUtil.h"

#include "llm/KeywordCandidate.h"
#include "stores/DictationRecord.h"
#include "support/Text.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

class KeywordCandidateTest : public ::testing::Test, public PostProcessEnvironment {
protected:
    // Fills renderText alone and keeps the order of the list, so a text's index is also its
    // record's index.
    static QList<DictationRecord> records(const QStringList &texts)
    {
        QList<DictationRecord> out;
        for (const QString &text : texts) {
            DictationRecord record;
            record.renderText = text;
            out << record;
        }
        return out;
    }
    TaskOutcome<QList<KeywordCandidate>> extract(const QStringList &texts, const QSet<QString> &existing = {})
    {
        return runToEnd(extractKeywordCandidates(client, records(texts), existing, 30));
    }
    QString sentUserText() const
    {
        // Element 0 of messages is the system prompt and element 1 the joined texts. Calling
        // last() on an empty list is invalid, so this is no use after a call that sends nothing.
        return server.requests().last().json()["messages"].toArray()[1].toObject()["content"].toString();
    }
};

// Holds no id, because the parsing table compares just the text and the hint of each candidate.
struct Expected {
    QString text;
    QString hint;
};

} // namespace

TEST_F(KeywordCandidateTest, SendsTheNewestTextsToThePolishModel)
{
    QStringList texts;
    for (int i = 0; i < 40; ++i)
        texts << QStringLiteral("记录%1").arg(i);
    // An empty text inside the first thirty shows whether blanks are dropped before or after the
    // thirty are taken.
    texts[3].clear();
    server.script(FakeChatServer::assistant(QStringLiteral("[{\"text\":\"Quillon\",\"hint\":\"产品名\"}]")));
    const auto out = extract(texts);
    ASSERT_TRUE(out.value) << message(out.error).toStdString();
    ASSERT_EQ(out.value->size(), 1);
    EXPECT_EQ(out.value->first().text, "Quillon");
    EXPECT_EQ(out.value->first().hint, "产品名");
    EXPECT_FALSE(out.value->first().id.isNull());

    // Records 0 to 29 are taken first and the blank at 3 is dropped afterwards, so 29 lines are
    // sent and record 30 does not move up to fill the gap.
    QStringList sent = texts.mid(0, 30);
    sent.removeAt(3);
    EXPECT_EQ(sentUserText(), sent.join('\n'));
    const QJsonObject body = server.requests().last().json();
    const QJsonObject system = body["messages"].toArray()[0].toObject();
    EXPECT_EQ(system["role"], "system");
    EXPECT_TRUE(system["content"].toString().startsWith("你是词典整理助手。"));
    EXPECT_TRUE(system["content"].toString().endsWith(
        "\n3. 只输出 JSON 数组，格式：[{\"text\":\"词条\",\"hint\":\"类别，如 人名/产品名/术语\"}]，不要任何解释。"));
    EXPECT_EQ(body["temperature"], 0.1);
    EXPECT_EQ(body["max_tokens"], 8192);
    EXPECT_EQ(body["thinking"], (QJsonObject{{"type", "disabled"}}));
    // The parsed value was compared above as a number; the raw bytes show that it is also written
    // as 0.1, not with a long tail of digits.
    EXPECT_TRUE(server.requests().last().body.contains("\"temperature\":0.1"));
}

TEST_F(KeywordCandidateTest, NoTextsNoRequest)
{
    // The thirty blanks fill the whole window, so the text at index 30 is not considered. The
    // outcome is an empty list, not an error.
    QStringList texts(30, QString());
    texts << QStringLiteral("第31条不算");
    const auto out = extract(texts);
    ASSERT_TRUE(out.value);
    EXPECT_TRUE(out.value->isEmpty());
    EXPECT_TRUE(extract({}).value->isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(KeywordCandidateTest, JoinedTextIsCutAtSixThousandCharacters)
{
    // One visible character made of two code points and four UTF-16 units. 6,000 of them are
    // 24,000 units, so a limit counted in units would cut this text.
    const QString emoji = QStringLiteral("👍🏽");
    server.defaultReply = FakeChatServer::assistant(QStringLiteral("[]"));
    ASSERT_TRUE(extract({emoji.repeated(6000)}).value);
    EXPECT_EQ(sentUserText(), emoji.repeated(6000));
    ASSERT_TRUE(extract({emoji.repeated(5000), emoji.repeated(1000)}).value);
    EXPECT_EQ(Text::graphemeCount(sentUserText()), 6000);
    // The joining newline counts as a character: 5000 + 1 + 999 = 6000, so the second text loses
    // its last emoji.
    EXPECT_EQ(sentUserText(), emoji.repeated(5000) + "\n" + emoji.repeated(999));
}

TEST_F(KeywordCandidateTest, ReplyParsing)
{
    const QString thirty = QString(u'词').repeated(30);
    struct Case {
        const char *name;
        QString content;
        QList<Expected> expected;
    };
    // In "lengths and blanks", 31 characters are one too many, and a text of nothing but white
    // space, the wide space included, is dropped. The third text passes because it is trimmed to
    // 30 before it is measured, while its hint keeps its spaces.
    const Case cases[] = {
        {"sentence, array, word", "好的，结果如下：[{\"text\":\"张三\"}] 完毕", {{"张三", ""}}},
        {"empty array", "[]", {}},
        {"case repeats keep the first",
         "[{\"text\":\"OpenAI\",\"hint\":\"公司\"},{\"text\":\"openai\",\"hint\":\"别的\"}]",
         {{"OpenAI", "公司"}}},
        {"known term skipped", "[{\"text\":\"KUBERNETES\"},{\"text\":\"Helm\"}]", {{"Helm", ""}}},
        {"lengths and blanks",
         "[{\"text\":\"" + thirty + "词\"},{\"text\":\" \\n　\"},{\"text\":\" " + thirty + " \",\"hint\":\" 术语 \"}]",
         {{thirty, " 术语 "}}},
        {"unusable objects skipped", "[{\"hint\":\"无词\"},{\"text\":5},{\"text\":\"Qt\",\"hint\":7}]", {{"Qt", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The known term is passed in lower case to each row, so dropping KUBERNETES shows that
        // the comparison ignores case.
        const QList<KeywordCandidate> got =
            parseKeywordReply(QJsonObject{{"content", c.content}}, {QStringLiteral("kubernetes")});
        // Stops the test on a size mismatch, since the loop below indexes both lists by the size
        // of one.
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.expected[i].text);
            EXPECT_EQ(got[i].hint, c.expected[i].hint);
        }
    }
}

TEST_F(KeywordCandidateTest, UnparsableRepliesFail)
{
    struct Case {
        const char *name;
        QJsonObject message;
        QString error;
    };
    // Two messages are told apart: content that is missing or not a string, and content without a
    // readable array. An element that is not an object fails the whole reply, whereas an object
    // with an unusable text is merely skipped.
    const Case cases[] = {
        {"no content", {{"role", "assistant"}}, "响应格式异常：响应缺少 content"},
        {"content not text", {{"content", QJsonArray{}}}, "响应格式异常：响应缺少 content"},
        {"closing before opening", {{"content", "] 没有 ["}}, "响应格式异常：关键字解析失败"},
        {"no brackets", {{"content", "没有词条"}}, "响应格式异常：关键字解析失败"},
        {"not JSON", {{"content", "[{\"text\":\"a\"},]"}}, "响应格式异常：关键字解析失败"},
        {"element not an object", {{"content", "[{\"text\":\"a\"}, \"b\"]"}}, "响应格式异常：关键字解析失败"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseKeywordReply(c.message, {});
            // Without this line, a call that returned normally would let the row pass.
            ADD_FAILURE() << "no error";
        } catch (const LLMError &e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
    // Through the chat call, and a chat failure passes unchanged.
    server.script(FakeChatServer::assistant(QStringLiteral("] [")));
    EXPECT_EQ(message(extract({"记录"}).error), "响应格式异常：关键字解析失败");
    server.script(FakeHttpServer::Reply::raw(500, "boom"));
    const auto failed = extract({"记录"});
    EXPECT_TRUE(failed.is<LLMError>());
    EXPECT_EQ(message(failed.error), "服务返回 HTTP 500：boom");
}
