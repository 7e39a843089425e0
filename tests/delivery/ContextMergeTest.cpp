#include "delivery/DictationContextAbsorb.h"
#include "delivery/ScreenTextScrubber.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using FocusContext::Snapshot;

namespace {

std::optional<QString> clean(const char *text, qsizetype limit = 1200)
{
    return ScreenTextScrubber::clean(QString::fromUtf8(text), limit, limit);
}

TEST(ContextMerge, ScrubberRemovesNoiseLineByLine)
{
    const struct {
        const char *name;
        const char *input;
        std::optional<const char *> expected;
    } cases[] = {
        {"link between words", "see https://example.com/a?b=1 there", "see there"},
        {"word and e-mail", "mail a.b+c@example.co.uk", "mail"},
        {"box drawing only", "┌──────┐\n│ ok │\n└──────┘", "ok"},
        {"equals rule only", "title\n=========", "title"},
        {"four hyphens go, three stay", "a ---- b --- c", "a b --- c"},
        {"time of day stays", "12:30", "12:30"},
        {"one Greek letter stays", "λ", "λ"},
        {"arrows, stars and bangs go", "→ ★ !!!\nkept", "kept"},
        {"spaces collapse, repeats go", "  two   words \ntwo words\n\ttwo words", "two words"},
        {"CR LF stays one line", "first\r\nsecond\rthird\u2028fourth", "first second\nthird\nfourth"},
        {"nothing left", "---- ====\n   \n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> expected =
            c.expected ? std::optional(QString::fromUtf8(*c.expected)) : std::nullopt;
        EXPECT_EQ(clean(c.input), expected);
    }
    EXPECT_EQ(ScreenTextScrubber::clean(std::nullopt, 10, 10), std::nullopt);
}

TEST(ContextMerge, ScrubberCutsLinesAndTheWholeToCharacters)
{
    // Line limit cuts each line; the overall limit cuts the joined text and trims what the cut leaves at its edge.
    EXPECT_EQ(ScreenTextScrubber::clean(QStringLiteral("abcdef\n世界你好世界"), 100, 4),
              QStringLiteral("abcd\n世界你好"));
    EXPECT_EQ(clean("abc\ndef", 4), QStringLiteral("abc"));
    // Characters are user-perceived: a flag is one.
    EXPECT_EQ(clean("🇨🇳🇨🇳🇨🇳x", 2), QStringLiteral("🇨🇳🇨🇳"));
    EXPECT_EQ(clean("a🇨🇳🇨🇳🇨🇳", 2), QStringLiteral("a🇨🇳"));
}

DictationContext baseContext()
{
    DictationContext c;
    c.frontAppName = QStringLiteral("Editor");
    c.frontAppBundleID = QStringLiteral("org.example.Editor");
    c.windowTitle = QStringLiteral("old title");
    c.targetPID = 7;
    c.fieldText = QStringLiteral("old");
    c.codingTool = QStringLiteral("tool");
    c.startedAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    return c;
}

Snapshot richSnapshot()
{
    Snapshot s;
    s.fieldText = QStringLiteral("field");
    s.screenText = QStringLiteral("see https://x.y now\n=====\nnext");
    s.selectedText = QStringLiteral("sel");
    s.windowTitle = QStringLiteral("Window");
    s.targetPID = 99;
    s.subrole = QStringLiteral("AXSearchField");
    s.label = QStringLiteral("Name");
    s.placeholder = QStringLiteral("Type");
    s.identifier = QStringLiteral("id");
    s.selectionLocation = 2;
    s.selectionLength = 1;
    return s;
}

TEST(ContextMerge, AbsorbCopiesTheFieldAndScrubsTheScreenText)
{
    EXPECT_EQ(DictationContextAbsorb::absorb(std::nullopt, richSnapshot()), std::nullopt);

    const std::optional<DictationContext> c = DictationContextAbsorb::absorb(baseContext(), richSnapshot());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->frontAppName, QStringLiteral("Editor"));
    EXPECT_EQ(c->codingTool, QStringLiteral("tool"));
    EXPECT_EQ(c->startedAt, baseContext().startedAt);
    EXPECT_EQ(c->windowTitle, QStringLiteral("Window"));
    EXPECT_EQ(c->targetPID, 99);
    EXPECT_EQ(c->fieldRole, QStringLiteral("AXSearchField")); // subrole when there is no role
    EXPECT_EQ(c->fieldLabel, QStringLiteral("Name"));
    EXPECT_EQ(c->fieldPlaceholder, QStringLiteral("Type"));
    EXPECT_EQ(c->fieldIdentifier, QStringLiteral("id"));
    EXPECT_EQ(c->selectionLocation, 2);
    EXPECT_EQ(c->selectionLength, 1);
    EXPECT_EQ(c->fieldText, QStringLiteral("field"));
    EXPECT_EQ(c->selectedText, QStringLiteral("sel"));
    EXPECT_EQ(c->screenText, QStringLiteral("see now\nnext"));
    EXPECT_FALSE(c->isSecureField);

    // No pid keeps the context's; no title clears it.
    Snapshot bare;
    const std::optional<DictationContext> kept = DictationContextAbsorb::absorb(baseContext(), bare);
    EXPECT_EQ(kept->targetPID, 7);
    EXPECT_EQ(kept->windowTitle, std::nullopt);
    EXPECT_EQ(kept->fieldText, std::nullopt);
}

TEST(ContextMerge, AbsorbDropsSecureTextsAndSharesTheBudget)
{
    Snapshot secure = richSnapshot();
    secure.isSecure = true;
    secure.role = QStringLiteral("AXSecureTextField");
    const std::optional<DictationContext> s = DictationContextAbsorb::absorb(baseContext(), secure);
    EXPECT_TRUE(s->isSecureField);
    EXPECT_FALSE(s->fieldText || s->screenText || s->selectedText);
    EXPECT_EQ(s->fieldRole, QStringLiteral("AXSecureTextField"));
    EXPECT_EQ(s->fieldLabel, QStringLiteral("Name"));
    EXPECT_EQ(s->selectionLocation, 2);

    // 800 field characters keep 500; 400 selected keep 300; the screen gets the remaining 400.
    Snapshot big;
    big.fieldText = QString(800, QChar(u'字'));
    big.selectedText = QString(400, QLatin1Char('s'));
    big.screenText = QString(1000, QLatin1Char('w')) + QStringLiteral("   tail");
    const std::optional<DictationContext> b = DictationContextAbsorb::absorb(baseContext(), big);
    EXPECT_EQ(b->fieldText, QString(500, QChar(u'字')));
    EXPECT_EQ(b->selectedText, QString(300, QLatin1Char('s')));
    EXPECT_EQ(b->screenText, QString(400, QLatin1Char('w')));
}

} // namespace
