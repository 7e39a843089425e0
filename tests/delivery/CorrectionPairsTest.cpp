/*
 * Checks which corrections of a pasted text are small enough, and close enough in sound, to be
 * learned as a pair of words. extractPair gets the pasted and the edited text and returns the
 * changed stretch, widened to a word or a neighbouring Han character, or nothing. The other tests
 * take the helpers one by one: the phonetic key, the edit distance, the consonant skeleton and the
 * test for Han characters. Lengths and comparisons go by visible characters, so combining accents
 * and emoji with modifiers run through the cases.
 */
#include "delivery/CorrectionPairs.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

namespace {

// One pasted text and what the user made of it. An empty expected means that the change must not
// be learned.
struct PairCase {
    const char *name;
    QString pasted;
    QString edited;
    std::optional<CorrectionLearning::Pair> expected;
};

// Builds the long texts at the length limit. The count is in pieces, which for an emoji with a
// modifier isn't the number of UTF-16 units.
QString repeated(const QString &piece, int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Limits are tested from both sides. With 1994 letters and " Cloud" the pasted text has 2000
// characters, but " Claude" brings the edited one to 2001, so nothing is learned; 1993 emoji and "
// Claude" make exactly 2000 and pass. In the same way 12 letters are accepted and 13 are not.
TEST(CorrectionPairs, ExtractsOnlyShortSoundAlikeWordCorrections)
{
    const QString decomposedCafe = QStringLiteral("cafe\u0301");
    // Four UTF-16 units that count as one character. Counted in units, the case with 1993 of them
    // would come to nearly 8000 and be refused.
    const QString thumbsUp = QStringLiteral("\U0001F44D\U0001F3FD"); // thumbs up with a skin-tone modifier
    // In the homophone case only 汽 and 气 differ, which is too short alone, so 不 is taken along: 汽不
    // and 气不 share the key "qibu". At the end of a text there is no right neighbour and the left
    // one is used.
    const QList<PairCase> cases{
        {"a Latin word widened to its start", QStringLiteral("Cloud code"), QStringLiteral("Claude code"),
         CorrectionLearning::Pair{QStringLiteral("Cloud"), QStringLiteral("Claude")}},
        {"keys too short and too far apart", QStringLiteral("teh"), QStringLiteral("the"), std::nullopt},
        {"a Chinese homophone takes its right neighbour", QStringLiteral("今天天汽不错"),
         QStringLiteral("今天天气不错"), CorrectionLearning::Pair{QStringLiteral("汽不"), QStringLiteral("气不")}},
        {"at the end it takes the left neighbour", QStringLiteral("你好吗"), QStringLiteral("你好妈"),
         CorrectionLearning::Pair{QStringLiteral("好吗"), QStringLiteral("好妈")}},
        {"a single Han character is too short", QStringLiteral("吗"), QStringLiteral("妈"), std::nullopt},
        {"an insertion", QStringLiteral("hello world"), QStringLiteral("hello big world"), std::nullopt},
        {"a deletion", QStringLiteral("hello big world"), QStringLiteral("hello world"), std::nullopt},
        {"a change of case only", QStringLiteral("GitHub"), QStringLiteral("github"), std::nullopt},
        {"digits are not letters", QStringLiteral("A4"), QStringLiteral("B5"), std::nullopt},
        {"thirteen letters are too many", QStringLiteral("Supercalifrag"), QStringLiteral("Supercalifrog"),
         std::nullopt},
        {"twelve letters are accepted", QStringLiteral("Supercalifra"), QStringLiteral("Supercalifro"),
         CorrectionLearning::Pair{QStringLiteral("Supercalifra"), QStringLiteral("Supercalifro")}},
        {"a pasted text of 2001 characters", repeated(QStringLiteral("a"), 1995) + QStringLiteral(" Cloud"),
         repeated(QStringLiteral("a"), 1995) + QStringLiteral(" Claude"), std::nullopt},
        {"an edited text of 2001 characters", repeated(QStringLiteral("a"), 1994) + QStringLiteral(" Cloud"),
         repeated(QStringLiteral("a"), 1994) + QStringLiteral(" Claude"), std::nullopt},
        {"Chinese to Latin does not sound alike", QStringLiteral("扣子"), QStringLiteral("Coze"), std::nullopt},
        {"equal texts", QStringLiteral("Cloud code"), QStringLiteral("Cloud code"), std::nullopt},
        {"a decomposed accent equals the precomposed one", QStringLiteral("café Cloud"),
         decomposedCafe + QStringLiteral(" Claude"),
         CorrectionLearning::Pair{QStringLiteral("Cloud"), QStringLiteral("Claude")}},
        {"only an accent's form changed", QStringLiteral("café"), decomposedCafe, std::nullopt},
        {"an emoji with a skin tone is one character that is no letter",
         QStringLiteral("Cloud") + thumbsUp + QStringLiteral(" code"),
         QStringLiteral("Claude") + thumbsUp + QStringLiteral(" code"),
         CorrectionLearning::Pair{QStringLiteral("Cloud"), QStringLiteral("Claude")}},
        {"2000 characters edited: an emoji with its skin tone counts once",
         repeated(thumbsUp, 1993) + QStringLiteral(" Cloud"), repeated(thumbsUp, 1993) + QStringLiteral(" Claude"),
         CorrectionLearning::Pair{QStringLiteral("Cloud"), QStringLiteral("Claude")}},
        {"an emoji inside the stretch", QStringLiteral("ab") + thumbsUp, QStringLiteral("ac") + thumbsUp + thumbsUp,
         std::nullopt},
        {"CRLF is one character and no letter", QStringLiteral("Cloud\r\ncode"), QStringLiteral("Claude\r\ncode"),
         CorrectionLearning::Pair{QStringLiteral("Cloud"), QStringLiteral("Claude")}},
        {"punctuation in the stretch", QStringLiteral("Cloud, code"), QStringLiteral("Claude; code"), std::nullopt},
        {"one edit apart with keys of four letters", QStringLiteral("Jira ticket"), QStringLiteral("Jora ticket"),
         CorrectionLearning::Pair{QStringLiteral("Jira"), QStringLiteral("Jora")}},
        {"rewording", QStringLiteral("send the report"), QStringLiteral("mail a summary"), std::nullopt},
    };
    for (const PairCase &c : cases)
        EXPECT_EQ(CorrectionLearning::extractPair(c.pasted, c.edited), c.expected) << c.name;
}

// A key drops tones, case, spaces, digits and punctuation and writes Han characters in Latin
// letters. What has no ASCII form is left out, so "Ωmega" gives "mega", and a text of digits alone
// gives an empty key.
TEST(CorrectionPairs, PhoneticKeysAreFoldedAsciiLetters)
{
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("Nǐ Hǎo"), QStringLiteral("nihao")},
        {QStringLiteral("汽不"), QStringLiteral("qibu")},
        {QStringLiteral("气不"), QStringLiteral("qibu")},
        {QStringLiteral("扣子"), QStringLiteral("kouzi")},
        {QStringLiteral("Cloud-9, ok!"), QStringLiteral("cloudok")},
        {QStringLiteral("123"), QString()},
        {QStringLiteral("STRAẞE"), QStringLiteral("strasse")},
        {QStringLiteral("Ωmega"), QStringLiteral("mega")},
    };
    for (const auto &[text, key] : cases)
        EXPECT_EQ(CorrectionLearning::phoneticKey(text), key) << text.toStdString();
}

TEST(CorrectionPairs, HelpersCountCharactersAndHanBlocks)
{
    // Replace "o" with "a" and append "e": two edits.
    EXPECT_EQ(CorrectionLearning::editDistance(QStringLiteral("cloud"), QStringLiteral("claude")), 2);
    EXPECT_EQ(CorrectionLearning::editDistance(QString(), QStringLiteral("汽不")), 2);
    // Both spellings of the accented letter are the same character, so no edit is needed, although
    // the second text is one unit longer.
    EXPECT_EQ(CorrectionLearning::editDistance(QStringLiteral("café"), QStringLiteral("cafe\u0301")), 0);
    // The vowels go, and so does the "y". "cloud" and "claude" therefore come down to the same
    // three letters.
    EXPECT_EQ(CorrectionLearning::consonantSkeleton(QStringLiteral("claudey")), QStringLiteral("cld"));
    EXPECT_TRUE(CorrectionLearning::containsHan(QStringLiteral("汽")));
    // The first character of CJK Extension A counts as Han. The next check takes the first one
    // after the main CJK block, where the Yi syllables start, and kana don't count either.
    EXPECT_TRUE(CorrectionLearning::containsHan(QStringLiteral("\u3400")));
    EXPECT_FALSE(CorrectionLearning::containsHan(QStringLiteral("\uA000")));
    EXPECT_FALSE(CorrectionLearning::containsHan(QStringLiteral("か")));
}

} // namespace
