/*
 * Checks the JSON helpers, the Unicode text helpers and the log formatter, mostly with tables of
 * inputs. Sample and decode() form a small record that goes through the same parse, read and
 * encode steps as a real one. Two tests hold a quicker route against a slower reference: a list
 * split into elements against a parse of the whole, and grapheme counts against
 * QTextBoundaryFinder. One test changes ICU's default locale, which the whole process shares, and
 * puts it back at its end.
 */
#include "support/Json.h"
#include "support/Log.h"
#include "support/Text.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cmath>

namespace {

// A record with one field of each kind the reader handles; note is the only one that may be
// absent.
struct Sample {
    QUuid id;
    QDateTime date;
    std::optional<QString> note;
    qint64 count = 0;

    // Every field is read before the reader is asked once whether all went well, so a bad field
    // does not stop the reads after it, and the partly filled record is dropped on failure. error
    // must not be null, because it is written without a check.
    static std::optional<Sample> fromJson(const QJsonValue &value, QString *error)
    {
        Json::ObjectReader r(value);
        Sample s;
        s.id = r.uuid("id");
        s.date = r.date("date");
        s.note = r.optString("note");
        s.count = r.integer("count");
        if (!r.ok()) {
            *error = r.error();
            return std::nullopt;
        }
        return s;
    }
    QJsonObject toJson() const
    {
        QJsonObject o{{"id", Json::uuidToJson(id)}, {"date", Json::dateToJson(date)}, {"count", count}};
        if (note)
            o.insert("note", *note);
        return o;
    }
};

// The caller may leave error out. Sample::fromJson cannot take a null pointer, so the local string
// stands in for it there.
std::optional<Sample> decode(const char *json, QString *error = nullptr)
{
    QString e;
    auto v = Json::parse(QByteArray(json), &e);
    if (!v) {
        if (error)
            *error = e;
        return std::nullopt;
    }
    return Sample::fromJson(*v, error ? error : &e);
}

} // namespace

TEST(JsonTest, DatesAreFractionalSecondsSince2001)
{
    // 978307200000 ms is the start of 2001 in UTC, counted from 1970. Adding 123456789 ms must
    // give 123456.789 s, and the way back must not lose a millisecond.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(978307200000 + 123456789, Qt::UTC);
    EXPECT_DOUBLE_EQ(Json::dateToJson(date), 123456.789);
    EXPECT_EQ(Json::dateFromJson(123456.789), date);
    EXPECT_EQ(Json::dateFromJson(0).toSecsSinceEpoch(), 978307200);
    // Negative values are dates before 2001: -1.5 s lies 1500 ms earlier.
    EXPECT_EQ(Json::dateFromJson(-1.5).toMSecsSinceEpoch(), 978307200000 - 1500);
    // Numbers that no date can hold, and NaN, give an invalid date instead of a wrapped or
    // arbitrary one.
    EXPECT_FALSE(Json::dateFromJson(1e300).isValid());
    EXPECT_FALSE(Json::dateFromJson(std::nan("")).isValid());
}

TEST(JsonTest, RecordDecodingTable)
{
    struct Case {
        const char *name;
        const char *json;
        bool ok;
        const char *errorFragment;
    };
    // Each refused record breaks one thing, and its fragment is the quoted key at fault, so a
    // refusal that blames the wrong field fails too. A value of 3.5 for an integer is refused, not
    // cut to 3, and null counts as absent for the optional note alone.
    const Case cases[] = {
        {"lower-case UUID", R"({"id":"a1b2c3d4-0000-4000-8000-00000000000f","date":1.5,"count":3})", true, ""},
        {"null optional is absent", R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,"count":3,"note":null})",
         true, ""},
        {"unknown key ignored", R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,"count":3,"x":[1]})", true,
         ""},
        {"missing required key", R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1})", false, "\"count\""},
        {"wrong type", R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":"today","count":3})", false, "\"date\""},
        {"absurd date", R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1e300,"count":3})", false, "\"date\""},
        {"fraction for an integer", R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,"count":3.5})", false,
         "\"count\""},
        {"null for a required key", R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,"count":null})", false,
         "\"count\""},
        {"braced UUID", R"({"id":"{A1B2C3D4-0000-4000-8000-00000000000F}","date":1,"count":3})", false, "\"id\""},
        {"not an object", R"([1])", false, "object"},
        {"truncated", R"({"id":"A1B2)", false, "invalid JSON"},
    };
    for (const auto &c : cases) {
        QString error;
        auto s = decode(c.json, &error);
        EXPECT_EQ(s.has_value(), c.ok) << c.name << ": " << error.toStdString();
        // Accepted rows carry an empty fragment, which any string contains, so checking it would
        // prove nothing.
        if (!c.ok) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.errorFragment))) << c.name << ": " << error.toStdString();
        }
    }
    auto s = decode(R"({"id":"a1b2c3d4-0000-4000-8000-00000000000f","date":1.5,"count":3,"note":null})");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->note.has_value());
    // The id was read in lower case and must be written in upper case.
    EXPECT_EQ(s->toJson().value("id").toString(), "A1B2C3D4-0000-4000-8000-00000000000F");
    EXPECT_FALSE(s->toJson().contains("note")) << "absent optional fields are left out";
}

TEST(JsonTest, OneBadElementFailsTheWholeList)
{
    QString error;
    // The first element is good and the second lacks id and count, so the message must start with
    // the index of the second, counted from 0.
    auto v = Json::parse(R"([{"id":"A1B2C3D4-0000-4000-8000-00000000000F","date":1,"count":3},{"date":1}])", &error);
    ASSERT_TRUE(v);
    EXPECT_FALSE(Json::decodeList<Sample>(*v, &error));
    EXPECT_TRUE(error.startsWith("[1]"));
}

// A long list read one element at a time takes exactly the texts that a parse of the whole takes as an array of
// objects, with the same elements; truncated, mistyped and garbled lists are refused.
TEST(JsonTest, ArraysOfObjectsSplitExactlyAsTheWholeParses)
{
    // An element nested to the parser's limit of 1024 levels on its own is one level too deep inside the list.
    const auto nested = [](int depth) -> QByteArray {
        // The list itself adds a level: nested(1023) is 1024 levels deep and passes, while
        // nested(1024) is 1025 deep. Its element would pass when parsed alone, so the splitter has
        // to count the list's own level to refuse it as the whole parse does.
        return "[" + QByteArray("{\"a\":").repeated(depth) + "1" + QByteArray("}").repeated(depth) + "]";
    };
    QList<QByteArray> texts = {
        nested(1023),
        nested(1024),
        nested(1025),
        "[]",
        " [ ] ",
        "\xEF\xBB\xBF[{\"a\":1}]",
        "[{}]",
        "[{\"a\":1},{\"b\":[1,{\"c\":2}]}]",
        " \n[ {\"a\" : \"}]{[\\\"\"} ,\t{ } ]\r\n",
        "[{\"a\":\"\\\\\"},{\"b\":\"\\/\"}]",
        "[{\"a\":\"中文\"}]",
        // refused
        "",
        " ",
        "{}",
        "[",
        "[{}",
        "[{},]",
        "[,{}]",
        "[{} {}]",
        "[{}]]",
        "[{}] x",
        "[{}],",
        "[1]",
        "[{},2]",
        "[\"x\"]",
        "[[]]",
        "[{\"a\":1]",
        "[{\"a\":]}",
        "[{\"a\":1}}]",
        "[{\"a\":\"x}]",
        "[{\"a\" 1}]",
        "[{\"a\":1,}]",
        "[{\"a\":\"\\\"}]",
        "[{\"a\":\"\\",
        "[{\"a\":tru}]",
        "[{\"a\":\"\xFF\"}]",
        "[{\"a\":[}]]",
    };
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.left(80).toStdString());
        QString error;
        std::optional<QJsonArray> whole;
        if (const auto value = Json::parse(text, &error); value && value->isArray()) {
            whole = value->toArray();
            for (const QJsonValue &item : *whole)
                if (!item.isObject())
                    whole.reset();
        }
        // Starts as an empty array and is reset when the splitter refuses the list or an element
        // fails its own parse. "[]" therefore ends as an empty array, which is not the same as a
        // refusal.
        std::optional<QJsonArray> split = QJsonArray();
        // The items are views that own no bytes, so they are parsed here while text is alive and
        // unchanged.
        const auto items = Json::splitArrayOfObjects(text, &error);
        if (!items)
            split.reset();
        for (const QByteArrayView item : items.value_or(QList<QByteArrayView>{})) {
            const auto object = Json::parseObject(item, &error);
            if (!object) {
                split.reset();
                break;
            }
            split->append(*object);
        }
        EXPECT_EQ(split.has_value(), whole.has_value()) << error.toStdString();
        // The check above does not stop the test when it fails, so both must hold a value before
        // they are dereferenced.
        if (split && whole) {
            EXPECT_EQ(*split, *whole);
        }
        if (!split) {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(JsonTest, EncodingIsCompactWithEscapedSlashAndRawUnicode)
{
    EXPECT_EQ(Json::encode(QJsonObject{{"p", QStringLiteral("a/b 中")}}), QByteArray(R"({"p":"a\/b 中"})"));
    EXPECT_EQ(Json::encode(QJsonArray{1, 2}), "[1,2]");
}

TEST(TextTest, GraphemesAndCanonicalEquality)
{
    // A thumb and a skin tone, each a surrogate pair: four UTF-16 units that count as one
    // character.
    const QString thumbs = QString::fromUtf8("👍🏽");
    const QString precomposed = QString::fromUtf8("é");
    const QString combining = QStringLiteral("e\u0301");
    EXPECT_EQ(Text::graphemeCount(thumbs), 1);
    EXPECT_EQ(Text::graphemeCount(combining), 1);
    EXPECT_EQ(Text::graphemeCount(QString::fromUtf8("中文ab\r\n")), 5) << "CRLF is one character";
    EXPECT_EQ(Text::graphemeCount(QString()), 0);
    EXPECT_EQ(Text::graphemes(QString::fromUtf8("a👍🏽b")), (QStringList{"a", thumbs, "b"}));
    // The two spellings differ in their code units and match only after normalization to NFC.
    EXPECT_TRUE(Text::nfcEquals(precomposed, combining));
    EXPECT_FALSE(Text::nfcEquals(precomposed, QStringLiteral("e")));
}

TEST(TextTest, CharacterTailsAndStarts)
{
    const QString text = QString::fromUtf8("a👍🏽e\u0301b"); // UTF-16: a=0, thumbs=1..4, e=5, mark=6, b=7
    EXPECT_EQ(Text::lastGraphemes(text, 3), QString::fromUtf8("👍🏽e\u0301b"));
    // The text has four characters, so asking for nine gives all of it; zero and negative counts
    // give an empty string.
    EXPECT_EQ(Text::lastGraphemes(text, 9), text);
    EXPECT_EQ(Text::lastGraphemes(text, 0), QString());
    EXPECT_EQ(Text::lastGraphemes(text, -1), QString());
    EXPECT_EQ(Text::graphemeStarts(text), (QList<qsizetype>{0, 1, 5, 7}));
    EXPECT_EQ(Text::graphemeStarts(QString()), QList<qsizetype>{});
}

// Plain dictated text is counted and cut without the boundary finder, which costs a long text a hundred times as
// much: the counts and heads agree with the finder's where a mark, a joiner or a CR LF follows a unit that stands
// alone, and where one starts the text.
TEST(TextTest, CountsAndHeadsAgreeWithTheBoundaryFinder)
{
    // The reference count. toNextBoundary() returns -1 when no boundary is left, which ends the
    // loop, so an empty text counts as 0.
    const auto finderCount = [](const QString &text) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype count = 0;
        while (finder.toNextBoundary() > 0)
            ++count;
        return count;
    };
    const QString sentence = QStringLiteral("我们在会议上讨论了 Linux 桌面上的语音输入，以及它和输入法之间的配合；");
    const QStringList texts{
        sentence,
        sentence + QStringLiteral("\n\t“引号”、《书名》…… Ａ０ é ¿"),
        sentence + QStringLiteral("e\u0301"),          // a combining mark
        QStringLiteral("中\u0301文"),                    // a mark after an ideograph
        QStringLiteral("中文\r\nab"),                    // CR LF is one character
        QStringLiteral("中\u302A文"),                    // an ideographic tone mark
        QStringLiteral("ｶﾞｷﾞ"),                          // half-width voiced marks
        QStringLiteral("a\u200Db 中\uFE0F"),             // a joiner and a variation selector
        QString::fromUtf8("👍🏽中文"),                      // surrogates first
        QStringLiteral("\u0301中文"),                    // a mark first
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(Text::graphemeCount(text), finderCount(text));
        // A character takes at least one UTF-16 unit, so size + 1 is always more than the text
        // holds and the case of asking for too many is covered.
        for (qsizetype n = 1; n <= text.size() + 1; ++n) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
            qsizetype end = 0;
            // Stops at the end of the text, where another call would return -1 instead of a
            // position.
            for (qsizetype i = 0; i < n && end < text.size(); ++i)
                end = finder.toNextBoundary();
            EXPECT_EQ(Text::firstGraphemes(text, n), text.left(end)) << n;
        }
    }
    // Whole copies of the sentence are added until the text reaches 340000 units. The combining
    // mark put at its far end below must not change the first three characters, which are one unit
    // each.
    QString huge;
    while (huge.size() < 340000)
        huge += sentence;
    EXPECT_EQ(Text::graphemeCount(huge), finderCount(huge));
    EXPECT_EQ(Text::firstGraphemes(huge + QStringLiteral("e\u0301"), 3), sentence.left(3));
}

TEST(TextTest, TrimmingAndCaseRules)
{
    // The ideographic space and the line separator go along with the ASCII ones; the space inside
    // the text stays.
    EXPECT_EQ(Text::trimmed(QStringLiteral("\u3000 \n\u2028词 条\t\r\n")), QStringLiteral("词 条"));
    // İ becomes two code points, i and a combining dot, so the result is longer than the input and
    // a mapping of one character to one would fail.
    EXPECT_EQ(Text::lowercased(QStringLiteral("K8S İ")), QStringLiteral("k8s i\u0307"));
    // ß folds to ss, so two texts of different length are equal.
    EXPECT_TRUE(Text::caseInsensitiveEquals(QStringLiteral("Straße"), QStringLiteral("STRASSE")));
    EXPECT_FALSE(Text::caseInsensitiveEquals(QStringLiteral("K8s"), QStringLiteral("K9s")));
    EXPECT_TRUE(Text::caseInsensitiveContains(QStringLiteral("部署到 k8s 集群"), QStringLiteral("K8S")));
    EXPECT_FALSE(Text::caseInsensitiveContains(QStringLiteral("部署"), QStringLiteral("K8S")));
}

TEST(TextTest, LocalizedContainsFollowsTheUserLocale)
{
    // The default locale outlives this test, so it is kept here and restored below for the tests
    // that follow.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale::getUS(), status);
    EXPECT_TRUE(Text::localizedCaseInsensitiveContains(QStringLiteral("Repo · github 首页"), QStringLiteral("GitHub")));
    EXPECT_TRUE(Text::localizedCaseInsensitiveContains(QStringLiteral("STRASSE"), QStringLiteral("straße")));
    EXPECT_FALSE(Text::localizedCaseInsensitiveContains(QStringLiteral("GitLab"), QStringLiteral("GitHub")));
    // Turkish lower-cases a dotless I, so "API" no longer matches a title in plain "api".
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    EXPECT_FALSE(Text::localizedCaseInsensitiveContains(QStringLiteral("open api docs"), QStringLiteral("API")));
    EXPECT_TRUE(Text::localizedCaseInsensitiveContains(QStringLiteral("OPEN API"), QStringLiteral("API")));
    icu::Locale::setDefault(saved, status);
}

TEST(TextTest, SpacesTrimKeepsLineBreaksAndLinesSplitAtEveryBreak)
{
    // Every Unicode space goes (tab, no-break, ideographic); no line break does.
    EXPECT_EQ(Text::trimmedSpaces(QStringLiteral("\t\u00a0\u3000 词 条\u2003 ")), QStringLiteral("词 条"));
    // Trimming stops at the first line break from either end: the outer spaces go, and \n and \r
    // stay.
    EXPECT_EQ(Text::trimmedSpaces(QStringLiteral(" \n词\r ")), QStringLiteral("\n词\r"));
    // U+2028 and U+0085 are line breaks here too, so they are kept although they are white space.
    EXPECT_EQ(Text::trimmedSpaces(QStringLiteral("\u2028词\u0085")), QStringLiteral("\u2028词\u0085"));
    EXPECT_EQ(Text::trimmedSpaces(QStringLiteral(" \t ")), QString());

    // Pieces left empty, as between the two \n, are dropped. Lines are not trimmed: " h " keeps
    // its spaces.
    EXPECT_EQ(Text::nonEmptyLines(QStringLiteral("a\r\nb\vc\fd\u0085e\u2028f\u2029g\n\n h ")),
              (QStringList{"a", "b", "c", "d", "e", "f", "g", " h "}));
    EXPECT_EQ(Text::nonEmptyLines(QStringLiteral("\n\r\n")), QStringList{});
    EXPECT_EQ(Text::nonEmptyLines(QString::fromUtf8("😀\n")), QStringList{QString::fromUtf8("😀")});
}

TEST(LogTest, FormatFillsPlaceholdersInOrder)
{
    EXPECT_EQ(Log::format("[%@] %@ 写盘失败: %@", {"A", "b.json", "err"}), "[A] b.json 写盘失败: err");
    // Only %@ is a placeholder; the percent sign before the space is copied as it is and uses up
    // no argument.
    EXPECT_EQ(Log::format("100% %@", {"x"}), "100% x");
}
