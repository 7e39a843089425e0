/*
 * Checks how a single accessibility element is described for screen reading: whether it is
 * excluded, its frame, its children, whether it clips them and a callback that reads its text. The
 * tests build elements in the fake tree, set focus, scope and browser flags in the shared read
 * state by hand and call FocusContext::describeNode directly. They also check the counters in that
 * state, which add up from call to call, so a test that describes several nodes must reset them or
 * allow for the earlier ones.
 */
#include "delivery/ScreenNodeDescription.h"

#include "ScreenTextFixture.h"

namespace {

class ScreenNodeDescriptionTest : public ScreenTextFixture {
protected:
    void SetUp() override
    {
        ScreenTextFixture::SetUp();
        win = window();
        field = tree.add(role("AXTextField"), win);
        state.targetPID = FakeAccessibilityTree::defaultPid;
        state.focusedElement = field;
        // The path runs from the focused element up to its window, and tests that replace it keep
        // this order.
        state.focusPath = {field, win};
        state.scope = win;
    }

    AxElement win;
    AxElement field;
};

TEST_F(ScreenNodeDescriptionTest, Exclusions)
{
    // Each case adds a fresh child to the window, changes it and expects it to be excluded.
    // excludedCount tells two kinds apart: 0 for nodes dropped because of their role or process, 1
    // for secure or hidden ones. The words are found inside a longer text, and "PassWord" and
    // "SECURE" show that letter case is ignored.
    struct Case {
        const char *name;
        std::function<void(const AxElement &)> setup;
        const char *role;
        int excludedCount;
    };
    const QList<Case> cases{
        {"no readable role", [&](const AxElement &e) { tree.fail(e, AxAttribute::role, AxError::cannotComplete); },
         "AXGroup", 0},
        {"no process", [&](const AxElement &e) { tree.setPid(e, std::nullopt); }, "AXGroup", 0},
        {"an application", [](const AxElement &) {}, "AXApplication", 0},
        {"a second window", [](const AxElement &) {}, "AXWindow", 0},
        {"a secure field", [](const AxElement &) {}, "AXSecureTextField", 1},
        {"a secure subrole",
         [&](const AxElement &e) { tree.set(e, AxAttribute::subrole, QStringLiteral("AXSecureTextField")); },
         "AXTextField", 1},
        {"password in the title",
         [&](const AxElement &e) { tree.set(e, AxAttribute::title, QStringLiteral("Your PassWord")); }, "AXGroup", 1},
        {"secure in the description",
         [&](const AxElement &e) { tree.set(e, AxAttribute::description, QStringLiteral("SECURE note")); },
         "AXStaticText", 1},
        {"密码 in the placeholder",
         [&](const AxElement &e) { tree.set(e, AxAttribute::placeholderValue, QStringLiteral("请输入密码")); },
         "AXTextField", 1},
        {"hidden", [&](const AxElement &e) { tree.set(e, AxAttribute::hidden, true); }, "AXGroup", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.excludedCount = 0;
        const AxElement e = tree.add(role(c.role), win);
        c.setup(e);
        const auto content = FocusContext::describeNode(state, e);
        EXPECT_TRUE(content.excluded);
        EXPECT_TRUE(content.children.isEmpty() && !content.frame && !content.readText && !content.clipsChildren);
        EXPECT_EQ(state.excludedCount, c.excludedCount);
    }
    // Excluded nodes count as visited too, and the loop does not reset this counter.
    EXPECT_EQ(state.visitedCount, cases.size());

    // Hidden false, and the scope window itself, are described.
    const AxElement shown = tree.add(role("AXGroup"), win);
    tree.set(shown, AxAttribute::hidden, false);
    EXPECT_FALSE(FocusContext::describeNode(state, shown).excluded);
    EXPECT_FALSE(FocusContext::describeNode(state, win).excluded);

    clock.advance(FocusContext::screenReadBudget);
    EXPECT_TRUE(FocusContext::describeNode(state, shown).excluded) << "after the deadline";
    // Two described nodes and the one refused after the deadline make the extra three.
    // excludedCount still holds the 1 from the "hidden" case, so a late node is not tallied as
    // excluded.
    EXPECT_EQ(state.visitedCount, cases.size() + 3);
    EXPECT_EQ(state.excludedCount, 1);
}

TEST_F(ScreenNodeDescriptionTest, RemoteNodesAreCountedAndStillDescribed)
{
    // The element belongs to process 4242 while the read targets defaultPid. The tally under a
    // skip reason does not mean that its content was dropped.
    const AxElement remote = tree.add(role("AXStaticText"), win, 4242);
    tree.setFrame(remote, {1, 2, 3, 4});
    const auto content = FocusContext::describeNode(state, remote);
    EXPECT_FALSE(content.excluded);
    EXPECT_EQ(content.frame, QRectF(1, 2, 3, 4));
    EXPECT_TRUE(content.readText);
    EXPECT_EQ(skips("remoteProcessNodes"), 1);
}

TEST_F(ScreenNodeDescriptionTest, BrowsersReadOnlyThePageThatHoldsTheFocus)
{
    const AxElement otherPage = tree.add(role("AXWebArea"), win);
    const AxElement page = tree.add(role("AXWebArea"), win);
    const AxElement frame = tree.add(role("AXWebArea"), page);
    // Written by hand, this path need not match the tree, where field sits directly under win.
    state.focusPath = {field, frame, page, win};

    state.isBrowser = true;
    EXPECT_TRUE(FocusContext::describeNode(state, otherPage).excluded);
    EXPECT_FALSE(FocusContext::describeNode(state, page).excluded);
    // Leaving out another page of a browser does not raise excludedCount, unlike a secure or
    // hidden node.
    EXPECT_EQ(state.excludedCount, 0);

    state.scope = page;
    state.scopeIsWebArea = true;
    EXPECT_FALSE(FocusContext::describeNode(state, otherPage).excluded) << "below a page, frames are not tested";

    state.isBrowser = false;
    state.scope = win;
    state.scopeIsWebArea = false;
    const auto embedded = FocusContext::describeNode(state, otherPage);
    EXPECT_FALSE(embedded.excluded) << "web views of other applications are read";
    EXPECT_TRUE(embedded.clipsChildren);
}

TEST_F(ScreenNodeDescriptionTest, ChildrenListTheLast1600PlusTheFocusBranch)
{
    const AxElement list = tree.add(role("AXList"), win);
    QList<AxElement> all;
    for (int i = 0; i < 5000; ++i)
        all.append(tree.add(role("AXStaticText"), list));
    state.focusPath = {all[10], list, win};
    tree.clearMessages();

    auto content = FocusContext::describeNode(state, list);
    // Of 5000 children the last 1600 are kept, indexes 3400 to 4999. Child 10 is on the focus path
    // but before that slice, so it is appended as entry 1601.
    EXPECT_EQ(content.children.size(), 1601);
    EXPECT_EQ(content.children.first(), all[3400]);
    EXPECT_EQ(content.children[1599], all[4999]);
    EXPECT_EQ(content.children.last(), all[10]);
    EXPECT_FALSE(content.childrenAreVisible);
    EXPECT_EQ(tree.messageCount(list, AxAttribute::children), 2) << "one count, one slice";

    state.focusPath = {all[4000], list, win};
    EXPECT_EQ(FocusContext::describeNode(state, list).children.size(), 1600) << "the focus child is listed already";

    // The focus path still names child 4000, so a failed count drops the focus branch as well.
    tree.fail(list, AxAttribute::children, AxError::cannotComplete);
    EXPECT_TRUE(FocusContext::describeNode(state, list).children.isEmpty()) << "no count, no children";

    // Reading children still fails here, so the result comes from visibleChildren alone. The given
    // order is kept, and child 4000 on the focus path is not added.
    tree.set(list, AxAttribute::visibleChildren, QList<AxElement>{all[7], all[3]});
    content = FocusContext::describeNode(state, list);
    EXPECT_EQ(content.children, (QList<AxElement>{all[7], all[3]}));
    EXPECT_TRUE(content.childrenAreVisible);

    tree.set(list, AxAttribute::visibleChildren, QList<AxElement>{});
    EXPECT_FALSE(FocusContext::describeNode(state, list).childrenAreVisible) << "an empty visible list means none";
}

TEST_F(ScreenNodeDescriptionTest, ReadersGoToTextRolesAndTheFocusedElement)
{
    struct Case {
        const char *role;
        bool focused;
        bool reader;
        bool clips;
    };
    const QList<Case> cases{
        {"AXStaticText", false, true, false}, {"AXTextArea", false, true, false}, {"AXTextField", false, true, false},
        {"AXHeading", false, true, false},    {"AXLink", false, true, false},     {"AXGroup", false, true, false},
        {"AXButton", false, false, false},    {"AXButton", true, true, false},    {"AXScrollArea", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.role) + (c.focused ? " focused" : ""));
        const AxElement e = tree.add(role(c.role), win);
        tree.set(e, AxAttribute::value, QStringLiteral("text"));
        tree.setFrame(e, {10, 10, 50, 20});
        tree.setTextLayout(e, QStringLiteral("text"), {10, 10});
        state.focusedElement = c.focused ? e : field;
        const auto content = FocusContext::describeNode(state, e);
        EXPECT_EQ(bool(content.readText), c.reader);
        EXPECT_EQ(content.clipsChildren, c.clips);
        // Describing a node does not fetch its text; that happens when readText is called with the
        // visible areas.
        EXPECT_FALSE(content.hasVisibleTextRange || content.text);
        if (content.readText) {
            EXPECT_EQ(content.readText({QRectF(0, 0, 100, 100)}), QStringLiteral("text"));
        }
    }
    EXPECT_TRUE(state.sawScrollArea);
    // Six text roles and the focused button get a reader; the unfocused button and the scroll area
    // do not.
    EXPECT_EQ(state.textNodeCount, 7);
}

} // namespace
