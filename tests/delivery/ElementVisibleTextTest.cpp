/*
 * Checks which part of an element's text counts as visible on screen, and at what cost.
 * visibleText takes the text from the value, a range read or a fallback such as the title, then
 * judges it by the visible range, by the frame against the clips, or by bisection with probes for
 * the bounds of ranges. The fixture's state collects counters across calls, and the tests compare
 * them along with the text. The last tests hold the bisection to whole characters and to its
 * limits on probes and depth.
 */
#include "delivery/ElementVisibleText.h"
#include "support/Text.h"

#include "ScreenTextFixture.h"

#include <QSet>

#include <limits>

namespace {

using Skips = std::map<QString, int>;

QString repeatedUnit(const QString &unit, int times)
{
    return unit.repeated(times);
}

// Distinct characters, so that a wrong cut shows.
QString numbered(int length)
{
    QString s;
    for (int i = 0; s.size() < length; ++i)
        s += QString::number(i % 10);
    return s;
}

// The inside rectangle lies wholly within clip, so an element with that frame needs no closer look
// unless its role calls for one.
class ElementVisibleTextTest : public ScreenTextFixture {
protected:
    const QRectF clip{0, 0, 400, 200};
    const QRectF inside{10, 10, 100, 20};

    // Without a value the attribute is left unset, which sends the code under test to range reads
    // or to the title and description.
    AxElement element(const char *roleName, const std::optional<QString> &value = std::nullopt)
    {
        const AxElement e = tree.add(role(roleName));
        if (value)
            tree.set(e, AxAttribute::value, *value);
        return e;
    }
    // Counts the requests for bounds since the log was last cleared, over all elements of the
    // tree.
    int probes() const { return tree.messageCount(AxAttribute::boundsForRange); }
};

TEST_F(ElementVisibleTextTest, EdgeCases)
{
    const QString long1500 = repeatedUnit(QStringLiteral("字"), 1500);
    const QString text20 = QStringLiteral("abcdefghijklmnopqrst");
    const QString text4000 = numbered(4000);
    const QString text20000 = numbered(20000);

    // The frame is empty when it isn't known. The skips must match exactly, so an unexpected
    // counter fails the case too.
    struct Case {
        const char *name;
        std::function<AxElement()> setup;
        std::optional<QRectF> frame;
        QList<QRectF> clips;
        std::optional<QString> result;
        Skips skips;
        int probes;
    };
    // The first two cases differ in role. Static text within a clip is taken whole on the word of
    // its frame, without a probe; a text area may scroll, so its text is probed and cut to the
    // last 1200 characters.
    const QList<Case> cases{
        {"static text inside a clip is taken whole past 1200",
         [&] { return element("AXStaticText", long1500); },
         inside,
         {clip},
         long1500,
         {{"rawChars", 1500}},
         0},
        {"a text area is bisected even inside a clip",
         [&] {
             const AxElement e = element("AXTextArea", long1500);
             // All 1500 characters fit into the clip at this size, so the first probe, over the
             // whole text, already settles it. The counter rawChars still shows the length before
             // the cut.
             tree.setTextLayout(e, long1500, {10, 10}, {0.2, 0.1});
             return e;
         },
         inside,
         {clip},
         long1500.right(1200),
         {{"rawChars", 1500}},
         1},
        {"a visible range inside the value",
         [&] {
             const AxElement e = element("AXTextArea", QStringLiteral("0123456789"));
             // The element itself says what it shows, so neither a frame nor a probe is needed: 3
             // units from offset 2 are "234".
             tree.set(e, AxAttribute::visibleCharacterRange, AxRange{2, 3});
             return e;
         },
         std::nullopt,
         {clip},
         QStringLiteral("234"),
         {{"rawChars", 10}},
         0},
        {"an empty visible range falls back to the frame",
         [&] {
             const AxElement e = element("AXStaticText", QStringLiteral("hello"));
             // An empty range isn't taken as proof that nothing shows. It is counted, and the
             // frame decides instead.
             tree.set(e, AxAttribute::visibleCharacterRange, AxRange{0, 0});
             return e;
         },
         inside,
         {clip},
         QStringLiteral("hello"),
         {{"emptyVisibleRange", 1}, {"rawChars", 5}},
         0},
        {"a straddling element gives its visible pieces in order",
         [&] {
             const AxElement e = element("AXStaticText", text20);
             // Rows of 8 characters, 20 high. The clip shows two rows, so 16 of the 20 characters.
             // Halving needs 9 probes: 0-20, 0-10, 10-20, 10-15, 15-20, 15-17, 17-20, 15-16 and
             // 16-17, each range split only when it lies across the edge.
             tree.setTextLayout(e, text20, {0, 0}, {10, 20}, 8);
             return e;
         },
         QRectF(0, 0, 80, 60),
         {QRectF(0, 0, 400, 40)},
         text20.left(16),
         {{"rawChars", 20}},
         9},
        {"more than 1200 visible characters keep their end",
         [&] {
             const AxElement e = element("AXTextArea", text4000);
             // Lines of 100 characters, 2 high, under a clip of 60: 30 lines or 3000 characters
             // are visible. The last 1200 of those start at 1800. Five probes do it: 0-4000,
             // 0-2000, 2000-4000, 2000-3000 and 3000-4000.
             tree.setTextLayout(e, text4000, {0, 0}, {1, 2}, 100);
             return e;
         },
         std::nullopt,
         {QRectF(0, 0, 400, 60)},
         text4000.mid(1800, 1200),
         {{"rawChars", 4000}},
         5},
        {"the first probe failing",
         [&] {
             const AxElement e = element("AXTextArea", QStringLiteral("abc"));
             // With no bounds for the whole text nothing can be shown to be visible, so the text
             // is dropped after this one probe. The counter's name carries the accessibility error
             // code.
             tree.fail(e, AxAttribute::boundsForRange, AxError::cannotComplete);
             return e;
         },
         inside,
         {clip},
         std::nullopt,
         {{"boundsError.-25204", 1}, {"rawChars", 3}, {"visibilityRejected.AXTextArea", 1}},
         1},
        {"bounds without a rectangle",
         [&] {
             const AxElement e = element("AXTextArea", QStringLiteral("abc"));
             // The call succeeds but the answer is a point, so it counts as an error with the
             // success code 0.
             tree.answer(e, AxAttribute::boundsForRange, {AxError::success, QPointF(1, 1)});
             return e;
         },
         inside,
         {clip},
         std::nullopt,
         {{"boundsError.0", 1}, {"rawChars", 3}, {"visibilityRejected.AXTextArea", 1}},
         1},
        {"a group reads no title",
         [&] {
             const AxElement e = element("AXGroup", QString());
             // The title is there but must not be used: for a group it isn't text on the screen
             // that was read as such.
             tree.set(e, AxAttribute::title, QStringLiteral("title"));
             return e;
         },
         inside,
         {clip},
         std::nullopt,
         {{"noText.AXGroup", 1}},
         0},
        {"a link falls back to its description",
         [&] {
             const AxElement e = element("AXLink");
             // An empty title doesn't stop the search, which goes on to the description.
             tree.set(e, AxAttribute::title, QString());
             tree.set(e, AxAttribute::description, QStringLiteral("more"));
             return e;
         },
         inside,
         {clip},
         QStringLiteral("more"),
         {{"rawChars", 4}},
         0},
        {"a range read longer than asked",
         [&] {
             const AxElement e = element("AXTextArea");
             tree.set(e, AxAttribute::numberOfCharacters, qint64(5));
             // Eight characters for a range of five can't be right, so the answer is refused and
             // counted as error 0. The attributed read is tried next and gives "hello" from the
             // layout.
             tree.answer(e, AxAttribute::stringForRange, {AxError::success, QStringLiteral("abcdefgh")});
             tree.setTextLayout(e, QStringLiteral("hello"), {10, 10});
             return e;
         },
         inside,
         {clip},
         QStringLiteral("hello"),
         {{"rangeError.0", 1}, {"rangeTextRead", 1}, {"rawChars", 5}},
         1},
        {"both range reads failing",
         [&] {
             const AxElement e = element("AXStaticText");
             // The count comes as a floating-point number and is still used, as the two failed
             // range reads show.
             tree.set(e, AxAttribute::numberOfCharacters, 5.0);
             tree.fail(e, AxAttribute::stringForRange, AxError::noValue);
             tree.fail(e, AxAttribute::attributedStringForRange, AxError::parameterizedAttributeUnsupported);
             return e;
         },
         inside,
         {clip},
         std::nullopt,
         {{"noText.AXStaticText", 1}, {"rangeError.-25212", 1}, {"rangeError.-25213", 1}},
         0},
        {"a visible range of 20000 units reads the first 16000, all visible",
         [&] {
             const AxElement e = element("AXTextArea");
             // The read stops at 16000 units. The limit of 1200 doesn't apply, because the element
             // reported the whole range as visible.
             tree.set(e, AxAttribute::visibleCharacterRange, AxRange{0, 20000});
             tree.setTextLayout(e, text20000, {0, 0});
             return e;
         },
         std::nullopt,
         {clip},
         text20000.left(16000),
         {{"rangeTextRead", 1}, {"rawChars", 16000}},
         0},
        {"a visible range beyond the count reads the count and judges by frame",
         [&] {
             const AxElement e = element("AXStaticText");
             tree.set(e, AxAttribute::numberOfCharacters, qint64(10));
             // The range would end at 15 in a text of 10, so it is ignored and characters 0 to 10
             // are read. The layout lies outside the clip, yet the text is kept: static text is
             // judged by its frame.
             tree.set(e, AxAttribute::visibleCharacterRange, AxRange{5, 10});
             tree.setTextLayout(e, QStringLiteral("0123456789"), {500, 500});
             return e;
         },
         inside,
         {clip},
         QStringLiteral("0123456789"),
         {{"rangeTextRead", 1}, {"rawChars", 10}},
         0},
        {"the focused field showing its own text",
         [&] {
             // The surrounding white space shows that the comparison with the field's text ignores
             // it. The field's text is already known, so it isn't given a second time.
             state.fieldText = QStringLiteral(" hello\n");
             const AxElement e = element("AXTextField", QStringLiteral("hello"));
             tree.focused = std::pair{e, FakeAccessibilityTree::defaultPid};
             tree.set(e, AxAttribute::visibleCharacterRange, AxRange{0, 5});
             return e;
         },
         inside,
         {clip},
         std::nullopt,
         {{"duplicateField", 1}, {"rawChars", 5}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // State and focus are reset before the setup, because a setup may fill them for its own
        // case.
        state.skipReasons.clear();
        state.fieldText.reset();
        tree.focused.reset();
        tree.clearMessages();
        const AxElement e = c.setup();
        const bool focused = tree.focused && tree.focused->first == e;
        EXPECT_EQ(FocusContext::visibleText(state, e, *FocusContext::copyString(state, e, AxAttribute::role), c.frame,
                                            focused, c.clips),
                  c.result);
        EXPECT_EQ(state.skipReasons, c.skips);
        EXPECT_EQ(probes(), c.probes);
    }
}

// A count that is zero, negative or above 16000 must not start a range read, and the title is used
// instead.
TEST_F(ElementVisibleTextTest, CountsOutOfRangeReadNoRangeText)
{
    for (qint64 count : {qint64(0), qint64(-1), qint64(16001)}) {
        SCOPED_TRACE(count);
        const AxElement e = element("AXStaticText");
        tree.set(e, AxAttribute::numberOfCharacters, count);
        tree.setTextLayout(e, numbered(16001), {0, 0});
        tree.set(e, AxAttribute::title, QStringLiteral("fallback"));
        EXPECT_EQ(FocusContext::visibleText(state, e, role("AXStaticText"), inside, false, {clip}),
                  QStringLiteral("fallback"));
        EXPECT_EQ(tree.messageCount(e, AxAttribute::stringForRange), 0);
    }
    EXPECT_EQ(FocusContext::textReadRange(16000, std::nullopt), (AxRange{0, 16000}));
    // Location plus length would overflow 64 bits here. The answer has to be no range, not one
    // with a wrapped end.
    EXPECT_EQ(FocusContext::textReadRange(std::nullopt, AxRange{std::numeric_limits<qint64>::max(), 1}), std::nullopt);
    EXPECT_EQ(FocusContext::textReadRange(std::nullopt, AxRange{7, 1}), (AxRange{7, 1}));
}

TEST_F(ElementVisibleTextTest, CountersTallyEachOutcome)
{
    // Five characters: two accented letters, a "t", a space and an emoji with its skin tone. With
    // the 3 of "far", which is read but not visible, rawChars comes to 8.
    const AxElement shown = element("AXStaticText", QString::fromUtf8("e\u0301té 👍🏽"));
    const AxElement empty = element("AXHeading");
    const AxElement offscreen = element("AXTextArea", QStringLiteral("far"));
    tree.setTextLayout(offscreen, QStringLiteral("far"), {900, 900});
    EXPECT_TRUE(FocusContext::visibleText(state, shown, role("AXStaticText"), inside, false, {clip}));
    EXPECT_FALSE(FocusContext::visibleText(state, empty, role("AXHeading"), inside, false, {clip}));
    EXPECT_FALSE(FocusContext::visibleText(state, offscreen, role("AXTextArea"), inside, false, {clip}));
    EXPECT_EQ(state.textNodeCount, 3);
    EXPECT_EQ(state.readableCharCount, 5) << "characters, not UTF-16 units";
    EXPECT_EQ(state.emptyTextCount, 2);
    EXPECT_EQ(state.skipReasons,
              (Skips{{"noText.AXHeading", 1}, {"rawChars", 8}, {"visibilityRejected.AXTextArea", 1}}));
}

TEST_F(ElementVisibleTextTest, BisectionSplitsOnlyBetweenCharacters)
{
    const QString text = QString::fromUtf8("ab👍🏽cde\u0301fg👨‍👩‍👧h🇨🇳").repeated(12);
    QSet<qint64> boundaries{0};
    qint64 at = 0;
    // Collects the offset after each character, so the set holds all places where a range may
    // start or end, with 0 for the start of the text.
    for (const QString &g : Text::graphemes(text))
        boundaries.insert(at += g.size());

    const AxElement e = element("AXTextArea", text);
    tree.setTextLayout(e, text, {0, 0}, {10, 20}, 7);
    const std::optional<QString> result =
        FocusContext::visibleText(state, e, role("AXTextArea"), std::nullopt, false, {QRectF(0, 0, 45, 400)});
    ASSERT_TRUE(result);
    // Makes sure that the search really went deep; with few probes the checks below would prove
    // little.
    EXPECT_GT(probes(), 10);
    for (const auto &m : tree.messages()) {
        if (m.name != AxAttribute::boundsForRange)
            continue;
        const AxRange r = std::get<AxRange>(m.parameter);
        EXPECT_TRUE(boundaries.contains(r.location)) << r.location;
        EXPECT_TRUE(boundaries.contains(r.location + r.length)) << r.location + r.length;
    }
    EXPECT_FALSE(result->front().isLowSurrogate());
    EXPECT_FALSE(result->back().isHighSurrogate());
}

TEST_F(ElementVisibleTextTest, BisectionStopsAt64ProbesAndDepth23)
{
    // One character a line, every other line visible: every character needs probes of its own.
    const QString text = numbered(2000);
    QList<QRectF> everyOtherLine;
    for (int line = 0; line < 2000; line += 2)
        everyOtherLine.append(QRectF(0, line, 100, 1));
    const AxElement e = element("AXTextArea", text);
    tree.setTextLayout(e, text, {0, 0}, {10, 1}, 1);
    // The pieces found before the probes ran out are still returned, so reaching the limit gives
    // less text, not none.
    EXPECT_TRUE(FocusContext::visibleText(state, e, role("AXTextArea"), std::nullopt, false, everyOtherLine));
    EXPECT_EQ(probes(), 64);

    // Bounds that always meet the clip without lying inside it: two levels from depth 22, none below 23.
    FocusContext::PieceSearch search;
    const QString digits = numbered(64);
    int calls = 0;
    // These bounds reach past the clip on all sides, so they never settle a range and the search
    // would go on splitting.
    const FocusContext::BoundsProbe straddling = [&](qint64, qint64) {
        ++calls;
        return std::optional<QRectF>(QRectF(-10, -10, 50, 50));
    };
    // One probe at depth 22 and one for each half at depth 23 make three. The 64 characters would
    // allow more splits, so it is the depth that stops the search.
    FocusContext::collectVisiblePieces(
        0, 64, 22, search, [] { return true; }, straddling, {QRectF(0, 0, 10, 10)}, digits);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(search.probes, 3);
    // Ranges that stay undecided at the limit are left out, not taken as visible.
    EXPECT_TRUE(search.pieces.isEmpty());

    calls = 0;
    // One probe is left of the 64. It is used for the whole range, and the halves get none
    // although the depth would allow them.
    search.probes = 63;
    FocusContext::collectVisiblePieces(
        0, 64, 1, search, [] { return true; }, straddling, {QRectF(0, 0, 10, 10)}, digits);
    EXPECT_EQ(calls, 1);
}

} // namespace
