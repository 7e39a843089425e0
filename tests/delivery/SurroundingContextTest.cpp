/*
 * Checks which nodes SurroundingContext::collect visits and in what order, which texts it gathers,
 * and which reasons it reports when it ends a branch. The fixture holds the tree as a map from
 * integers to Content; the walk's callbacks look nodes up there and log what happened. A test
 * builds nodes, calls run() and compares walk.visited, walk.out, walk.budget, skipped or
 * clipsSeen. The Walk object carries its state from one run to the next, so a test that runs again
 * clears visited first.
 */
#include "delivery/SurroundingContext.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QMap>

// The walk is generic over its child type: these tests walk plain integers.
namespace {

using Content = SurroundingContext::Content<int>;
using Clips = std::optional<QList<QRectF>>;

// Covers the default frame (10, 10, 10, 10), so nodes are visible unless a test says otherwise.
const QRectF kScreen(0, 0, 1000, 1000);

class WalkTest : public ::testing::Test {
protected:
    WalkTest()
    {
        walk.shouldContinue = [this] { return !stopped; };
        walk.onSkip = [this](const QString &reason) { skipped.append(reason); };
        walk.describe = [this](const int &id) {
            ++described[id];
            // value() gives an empty Content for an unknown id, where operator[] would add one to
            // the tree.
            return nodes.value(id);
        };
    }

    // A node with children whose text is read through readText (which sees its clips).
    Content &node(int id, QList<int> children = {}, std::optional<QString> text = std::nullopt,
                  std::optional<QRectF> frame = QRectF(10, 10, 10, 10))
    {
        // Calling this again for an id replaces children and frame, and the reader if a text is
        // given. Flags and a static text set earlier stay.
        Content &c = nodes[id];
        c.children = std::move(children);
        c.frame = frame;
        if (text)
            c.readText = [this, id, text](const QList<QRectF> &clips) {
                clipsSeen[id] = clips;
                return text;
            };
        return c;
    }

    void run(int root = 0, Clips clips = QList<QRectF>{kScreen}) { SurroundingContext::collect(root, 0, clips, walk); }

    SurroundingContext::Walk<int> walk;
    QMap<int, Content> nodes;
    QMap<int, int> described;
    QMap<int, QList<QRectF>> clipsSeen;
    QStringList skipped;
    bool stopped = false;
};

TEST_F(WalkTest, VisitsTheFocusBranchFirstThenAlternatesAroundIt)
{
    node(0, {1, 2, 3, 4, 5});
    for (int id = 1; id <= 5; ++id)
        node(id);
    // The path runs from the focused node up to the root. At node 0 the child on it comes first,
    // then its neighbours in turn, the earlier one before the later: 3, 2, 4, 1, 5.
    walk.focusPath = {3, 0};
    run();
    EXPECT_EQ(walk.visited, (QList<int>{0, 3, 2, 4, 1, 5}));

    walk.visited.clear();
    // No child of 0 is on this path, so the children are taken from last to first.
    walk.focusPath = {9};
    run();
    EXPECT_EQ(walk.visited, (QList<int>{0, 5, 4, 3, 2, 1}));

    walk.visited.clear();
    node(0, {1, 2, 3, 4, 5});
    walk.focusPath = {5, 0};
    run();
    EXPECT_EQ(walk.visited, (QList<int>{0, 5, 4, 3, 2, 1})) << "the last child on the path";
    EXPECT_TRUE(skipped.isEmpty());
}

TEST_F(WalkTest, RootPrefersTheOutermostWebAreaOnlyInBrowsers)
{
    // Roles run from the inside out. In a browser the outer of the two web areas wins, 3 rather
    // than 1; elsewhere only the window at 4 counts.
    const QStringList roles{"AXStaticText", "AXWebArea", "AXGroup", "AXWebArea", "AXWindow"};
    EXPECT_EQ(SurroundingContext::root(roles, true), 3);
    EXPECT_EQ(SurroundingContext::root(roles, false), 4);
    // Without a web area a browser falls back to a window, and the inner of the two is taken.
    EXPECT_EQ(SurroundingContext::root({"AXTextField", "AXWindow", "AXWindow"}, true), 1);
    EXPECT_EQ(SurroundingContext::root({"AXTextField", "AXGroup"}, false), std::nullopt);
    EXPECT_EQ(SurroundingContext::root({}, true), std::nullopt);
}

TEST_F(WalkTest, TakesEachTrimmedTextOnceAndKeepsTheTailOfALongOne)
{
    // The order is 0, 3, 2, 1. Node 3 repeats the trimmed title and node 2 is blank once trimmed,
    // so neither adds a line or costs budget.
    node(0, {1, 2, 3}, QStringLiteral("  title \n"));
    node(3, {}, QStringLiteral("title"));
    node(2, {}, QStringLiteral("\t"));
    node(1, {}, QStringLiteral("last"));
    run();
    EXPECT_EQ(walk.out, (QStringList{"title", "last"}));
    // Each text costs its length plus one for the line break: 5 + 1 and 4 + 1.
    EXPECT_EQ(walk.budget, 1200 - 6 - 5);

    // Seven characters of budget: "👍🏽xyz" and its line break leave two, then the tail of the next text.
    walk.visited.clear();
    walk.seen.clear();
    walk.out.clear();
    // The emoji with its skin tone takes four UTF-16 units but is charged as one character;
    // counted in units, the first text alone would use up all seven.
    walk.budget = 7;
    node(0, {1, 2, 3}, QString::fromUtf8("👍🏽xyz"));
    node(3, {}, QStringLiteral("abcdef"));
    node(2, {}, QStringLiteral("never"));
    node(1, {}, QStringLiteral("never"));
    run();
    EXPECT_EQ(walk.out, (QStringList{QString::fromUtf8("👍🏽xyz"), "ef"}));
    // "ef" costs 2 + 1 with only 2 left, so the budget can end below zero.
    EXPECT_EQ(walk.budget, -1);
    EXPECT_EQ(walk.visited, (QList<int>{0, 3})) << "an exhausted budget ends the walk silently";
    EXPECT_TRUE(skipped.isEmpty());
}

TEST_F(WalkTest, AnElementReachedTwiceIsWalkedOnce)
{
    // Node 3 hangs under both parents. It is reached through 2 first; arriving again through 1
    // neither describes it nor reports a reason.
    node(0, {1, 2});
    node(1, {3});
    node(2, {3});
    node(3, {}, QStringLiteral("shared"));
    run();
    EXPECT_EQ(described.value(3), 1);
    EXPECT_EQ(walk.out, QStringList{"shared"});
    EXPECT_TRUE(skipped.isEmpty());
}

TEST_F(WalkTest, ClipDecisionsAndTheirReasons)
{
    struct Case {
        const char *name;
        std::optional<QRectF> frame;
        bool clipsChildren;
        bool childrenAreVisible;
        // No value means nothing clips; an empty list means that clips are in force and leave
        // nothing visible.
        Clips clips;
        QStringList skipped; // for the parent, then its child at (10, 10, 10, 10)
    };
    const QRectF left(0, 0, 100, 100);
    // A frame has to share some area with a clip: one starting at x = 100 only touches the clip
    // that ends there. A frame of zero width is treated like a missing one, hence emptyViewport
    // and not offscreen. The scroll area at (50, 50) is itself visible but narrows the clip to
    // (50, 50, 50, 50), which the child ending at (20, 20) misses, so that reason is the child's.
    const QList<Case> cases{
        {"no frame, nothing clips", std::nullopt, true, false, std::nullopt, {}},
        {"clipping without bounds", std::nullopt, true, false, QList<QRectF>{left}, {"missingClipBounds"}},
        {"clipping, children listed visible", std::nullopt, true, true, QList<QRectF>{left}, {}},
        {"no frame, no viewport", std::nullopt, false, false, QList<QRectF>{}, {"emptyViewport"}},
        {"frame outside every clip", QRectF(200, 0, 50, 50), false, false, QList<QRectF>{left}, {"offscreen"}},
        {"frame touching a clip's edge", QRectF(100, 0, 50, 50), false, false, QList<QRectF>{left}, {"offscreen"}},
        {"frame with no clip", QRectF(200, 0, 50, 50), false, false, QList<QRectF>{}, {"offscreen"}},
        {"zero-size frame", QRectF(5, 5, 0, 50), false, false, QList<QRectF>{}, {"emptyViewport"}},
        {"scroll area cutting its child away",
         QRectF(50, 50, 100, 100),
         true,
         false,
         QList<QRectF>{left},
         {"offscreen"}},
        {"scroll area holding its child", QRectF(0, 0, 50, 50), true, false, QList<QRectF>{left}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        skipped.clear();
        // Nodes 0 and 1 serve every case, and a node still listed as visited would not be walked
        // again.
        walk.visited.clear();
        Content &parent = node(0, {1}, std::nullopt, c.frame);
        parent.clipsChildren = c.clipsChildren;
        parent.childrenAreVisible = c.childrenAreVisible;
        node(1);
        run(0, c.clips);
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST_F(WalkTest, TextSeesTheClipsInForceAndStaticTextNeedsWholeVisibility)
{
    const QRectF viewport(0, 0, 100, 100);
    Content &scroll = node(0, {1, 2, 3}, QStringLiteral("scroll"), QRectF(50, 50, 200, 200));
    scroll.clipsChildren = true;
    node(1, {}, QStringLiteral("reader"), QRectF(60, 60, 100, 10));
    // Nodes 1 and 2 both run to x = 160, past the clip's edge at 100. The reader of 1 is still
    // called, with the clips, but a static text is taken whole or not at all, so 2 is dropped.
    nodes[2].text = QStringLiteral("partly shown");
    nodes[2].frame = QRectF(60, 70, 100, 10);
    nodes[3].text = QStringLiteral("wholly shown");
    nodes[3].frame = QRectF(60, 80, 10, 10);
    // The scroll area narrows the viewport to (50, 50, 50, 50); the second clip does not meet it
    // and drops out of the list.
    run(0, QList<QRectF>{viewport, QRectF(500, 500, 10, 10)});
    EXPECT_EQ(clipsSeen.value(0), QList<QRectF>{QRectF(50, 50, 50, 50)}) << "a clipping element reads inside itself";
    EXPECT_EQ(clipsSeen.value(1), QList<QRectF>{QRectF(50, 50, 50, 50)});
    EXPECT_EQ(walk.out, (QStringList{"scroll", "wholly shown", "reader"}));

    walk.out.clear();
    walk.seen.clear();
    walk.visited.clear();
    // For the walk an empty list hides everything, yet a reader is handed one when nothing clips.
    run(1, std::nullopt);
    EXPECT_EQ(clipsSeen.value(1), QList<QRectF>{}) << "no clips: an empty list";
}

TEST_F(WalkTest, BudgetsEndBranchesByName)
{
    // A chain 0 -> 1 -> ... -> 60: depth 60 is not entered.
    for (int id = 0; id < 61; ++id)
        node(id, {id + 1});
    nodes.remove(61);
    run();
    EXPECT_EQ(walk.visited.size(), 60);
    EXPECT_EQ(skipped, QStringList{"depthBudget"});

    skipped.clear();
    walk.visited.clear();
    walk.maxNodes = 3;
    node(0, {1, 2, 3, 4});
    // Replaces the chain's links, so that nodes 1 to 4 are leaves.
    for (int id = 1; id <= 4; ++id)
        node(id);
    run();
    EXPECT_EQ(walk.visited, (QList<int>{0, 4, 3}));
    // Nodes 0, 4 and 3 use up the budget; 2 and 1 are still tried and report one reason each.
    EXPECT_EQ(skipped, (QStringList{"nodeBudget", "nodeBudget"}));

    skipped.clear();
    walk.visited.clear();
    walk.maxNodes = 1600;
    int calls = 0;
    // Asked once per node: true for 0 and 4, then false for 3, 2 and 1.
    walk.shouldContinue = [&] { return ++calls <= 2; };
    run();
    EXPECT_EQ(walk.visited, (QList<int>{0, 4}));
    EXPECT_EQ(skipped, (QStringList{"timeBudget", "timeBudget", "timeBudget"}));

    skipped.clear();
    walk.visited.clear();
    walk.shouldContinue = [] { return true; };
    // An excluded node counts as visited, but its text is not read and its children are not
    // walked.
    nodes[0].excluded = true;
    nodes[0].readText = [](const QList<QRectF> &) { return std::optional<QString>(QStringLiteral("hidden")); };
    run();
    EXPECT_EQ(skipped, QStringList{"excluded"});
    EXPECT_TRUE(walk.out.isEmpty());
    EXPECT_EQ(walk.visited, QList<int>{0});
}

} // namespace
