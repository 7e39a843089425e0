/*
 * Checks what is read from the focused accessibility element: the snapshot of a field and its
 * window, the cut of a long value around the caret, the withholding of text from password fields,
 * and the target accepted for learning from edits. The tests set attributes on a fake tree, then
 * call FocusContext directly or go through AccessibilityFocusContextSource, which searches for the
 * focus before it takes the snapshot. The tree and the sources share one test clock, so limits and
 * waits are exact numbers. Table tests that need a tree build a new one for each case while the
 * clock runs on, so the timed ones measure from a start read in the loop.
 */
#include "delivery/FocusContext.h"
#include "delivery/FocusContextSource.h"

#include "LogCapture.h"
#include "ScreenTextFixture.h"

namespace {

class FocusContextTest : public ScreenTextFixture {
protected:
    // A text field in a titled window, focused.
    AxElement focusedField(const QString &fieldRole = QStringLiteral("AXTextField"))
    {
        // Kept in win so that a test can change the window's title later. Both handles belong to
        // the current tree: a test that replaces the tree has to call this again before it uses
        // them.
        win = window();
        tree.set(win, AxAttribute::title, QStringLiteral("Notes"));
        const AxElement field = tree.add(fieldRole, win);
        tree.setFrame(field, {10, 10, 300, 30});
        tree.focused = std::make_pair(field, FakeAccessibilityTree::defaultPid);
        return field;
    }
    // The selection is a location and a length in the units of the value, so {5, 0} on "hello" is
    // a caret after the last letter.
    void setValue(const AxElement &field, const QString &value, AxRange selection)
    {
        tree.set(field, AxAttribute::value, value);
        tree.set(field, AxAttribute::selectedTextRange, selection);
    }

    AxElement win;
    // The test of the screen read's time limit learns from these lines whether the read was cut
    // off.
    LogCapture log;
};

// Covers three ways in: the focus lookup, the edit target and the source's snapshot. The field is
// focused and has a value and a selection, so the missing permission is what empties the results.
TEST_F(FocusContextTest, WithoutThePermissionNothingIsReadAndNoMessageIsSent)
{
    const AxElement field = focusedField();
    setValue(field, QStringLiteral("hello"), {5, 0});
    tree.trusted = false;
    // Drops whatever the set-up may have recorded, so that the empty list at the end speaks for
    // the calls below alone.
    tree.clearMessages();

    EXPECT_FALSE(FocusContext::focusedElement(tree));
    EXPECT_FALSE(FocusContext::editTarget(services, 1));
    // The window title comes from a callback and not from the tree, so the message list would not
    // show that it was read. The counter does.
    int titleReads = 0;
    const auto title = [&] {
        ++titleReads;
        return std::optional<QString>(QStringLiteral("xterm"));
    };
    AccessibilityFocusContextSource source(
        {tree, clock, services.applicationIdentifier, title, services.displays, services.sleep, 1});
    EXPECT_EQ(source.snapshotNow(), FocusContext::Snapshot{});
    EXPECT_EQ(titleReads, 0);
    EXPECT_TRUE(tree.messages().isEmpty());
}

// A field counts as secure by its role, its subrole, or a password word in its label or
// placeholder. The stored value and selection are the same in every case, so what the snapshot
// lacks is lacking because of that verdict and not because there was nothing to read.
TEST_F(FocusContextTest, SecureFieldsKeepTheirDescriptionAndWindowButNoText)
{
    struct Case {
        const char *name;
        const char *role;
        const char *subrole;
        const char *title;
        const char *description;
        const char *placeholder;
        bool secure;
    };
    // A null pointer leaves the attribute unset, while "" sets an empty title, which counts as no
    // title and lets the description decide. The words match inside longer text and in different
    // cases, as "PASSWORDBox" and "Your Password" show. A title that is not empty hides the
    // description, so "Name" with the description "password" is a plain field.
    const Case cases[] = {
        {"secure role", "AXSecureTextField", nullptr, nullptr, nullptr, nullptr, true},
        {"subrole Secure", "AXTextField", "AXSecureField", nullptr, nullptr, nullptr, true},
        {"subrole PASSWORD", "AXTextField", "PASSWORDBox", nullptr, nullptr, nullptr, true},
        {"title Password", "AXTextField", nullptr, "Your Password", nullptr, nullptr, true},
        {"description when no title", "AXTextField", nullptr, "", "password", nullptr, true},
        {"placeholder 密码", "AXTextField", nullptr, nullptr, nullptr, "输入密码", true},
        {"title wins over description", "AXTextField", nullptr, "Name", "password", nullptr, false},
        {"plain field", "AXTextField", nullptr, "Name", nullptr, "Search", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree drops the attributes of the previous case and its message counts. The check
        // for zero reads of the value depends on that, because plain fields do read it.
        tree = FakeAccessibilityTree(&clock);
        const AxElement field = focusedField(QString::fromLatin1(c.role));
        setValue(field, QStringLiteral("secret words"), {3, 2});
        tree.set(field, AxAttribute::selectedText, QStringLiteral("cr"));
        tree.set(field, AxAttribute::identifier, QStringLiteral("pw-1"));
        // UTF-8 is needed for the Chinese placeholder, which Latin-1 would turn into other
        // characters.
        const auto setIf = [&](const QString &name, const char *value) {
            if (value)
                tree.set(field, name, QString::fromUtf8(value));
        };
        setIf(AxAttribute::subrole, c.subrole);
        setIf(AxAttribute::title, c.title);
        setIf(AxAttribute::description, c.description);
        setIf(AxAttribute::placeholderValue, c.placeholder);

        const FocusContext::Snapshot s = FocusContext::snapshot(services, field, FakeAccessibilityTree::defaultPid);
        EXPECT_EQ(s.isSecure, c.secure);
        EXPECT_EQ(s.windowTitle, QStringLiteral("Notes"));
        EXPECT_EQ(s.role, QString::fromLatin1(c.role));
        EXPECT_EQ(s.identifier, QStringLiteral("pw-1"));
        EXPECT_EQ(s.targetPID, FakeAccessibilityTree::defaultPid);
        if (c.secure) {
            // The subrole and the placeholder stay, present or absent as they were set: they
            // describe the field and hold nothing that was typed.
            EXPECT_EQ(s.subrole, c.subrole ? std::optional(QString::fromLatin1(c.subrole)) : std::nullopt);
            EXPECT_EQ(s.placeholder, c.placeholder ? std::optional(QString::fromUtf8(c.placeholder)) : std::nullopt);
            // Tests whether the optionals are present, so an empty string or a location of 0 would
            // fail here as well.
            EXPECT_FALSE(s.fieldText || s.screenText || s.selectedText || s.selectionLocation || s.selectionLength);
            // The value must not even be asked for. Reading it and dropping it afterwards would
            // give the same snapshot but leave a message here.
            EXPECT_EQ(tree.messageCount(AxAttribute::value), 0);
        } else {
            EXPECT_EQ(s.fieldText, QStringLiteral("secret words"));
            EXPECT_EQ(s.selectedText, QStringLiteral("cr"));
            EXPECT_EQ(s.selectionLocation, 3);
            EXPECT_EQ(s.selectionLength, 2);
        }
    }
}

// Up to 600 units are kept whole. A longer value is cut to at most 400 units before the caret and
// 100 after it, or to its last 400 units when the caret was not read or is 0.
TEST_F(FocusContextTest, FieldWindowKeepsShortValuesAndCutsAroundTheCaret)
{
    // The letters repeat every 26 units, so a window that starts or ends a few units off holds
    // different text and fails the comparison.
    QString value;
    for (int i = 0; i < 601; ++i)
        value.append(QChar(u'a' + i % 26));
    // Caret 500 of 601 gives 500 - 400 = 100 to 500 + 100 = 600. Caret 50 gives 0 to 150, because
    // the start stops at 0. Caret 9000 is pulled back to the end, 601, which leaves 201 to 601.
    // With an unread caret the 250 passed along has no effect.
    const struct {
        qsizetype length;
        qint64 caret;
        bool caretRead;
        qsizetype start;
        qsizetype end;
    } cases[] = {
        {600, 300, true, 0, 600},    {601, 500, true, 100, 600}, {601, 0, true, 201, 601},
        {601, 250, false, 201, 601}, {601, 50, true, 0, 150},    {601, 9000, true, 201, 601},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " caret " << c.caret << " read " << c.caretRead);
        const QString v = value.left(c.length);
        EXPECT_EQ(FocusContext::fieldWindow(v, c.caret, c.caretRead), v.mid(c.start, c.end - c.start));
    }
}

// Shows the lengths kept: 300 units of the label, 160 of the window title, and the field window of
// the value. An empty placeholder or selection comes out as absent and not as an empty string.
TEST_F(FocusContextTest, SnapshotCutsAttributesAndDropsEmbeddedObjectsAfterWindowing)
{
    const AxElement field = focusedField(QStringLiteral("AXTextArea"));
    // 700 units with an embedded object inside the last 400: the window is taken on the text as reported.
    QString value = QString(699, QLatin1Char('x'));
    value.insert(500, QChar(0xFFFC));
    // The caret at 700 keeps units 300 to 700, with the object at 500 among them, and removing it
    // leaves 399 letters. Removing it before the cut would leave a full window of 400. The
    // location stays 700 because it counts in the value as reported.
    setValue(field, value, {700, 0});
    // The empty title makes the label come from the description.
    tree.set(field, AxAttribute::title, QString());
    tree.set(field, AxAttribute::description, QString(400, QChar(u'描')));
    tree.set(win, AxAttribute::title, QString(200, QLatin1Char('t')));
    tree.set(field, AxAttribute::placeholderValue, QString());

    const FocusContext::Snapshot s = FocusContext::snapshot(services, field, FakeAccessibilityTree::defaultPid);
    EXPECT_EQ(s.label, QString(300, QChar(u'描')));
    EXPECT_EQ(s.windowTitle, QString(160, QLatin1Char('t')));
    EXPECT_FALSE(s.placeholder);
    EXPECT_FALSE(s.selectedText);
    EXPECT_EQ(s.fieldText, QString(399, QLatin1Char('x')));
    EXPECT_EQ(s.selectionLocation, 700);
    EXPECT_FALSE(s.isSecure);
}

// A program without accessibility (xterm) still has the title the window manager shows; an element's own window
// title is the one its toolkit gives.
TEST_F(FocusContextTest, TheWindowManagersTitleStandsInWhereTheElementGivesNone)
{
    // The title callback below captures this by reference, so a later change reaches the same
    // source.
    std::optional<QString> shown = QString(200, QChar(u'题'));
    AccessibilityFocusContextSource source({tree, clock, services.applicationIdentifier, [&] { return shown; },
                                            [] { return std::optional<QList<QRectF>>(); }, services.sleep, 1});

    // With nothing focused the snapshot holds the shown title alone, cut from 200 to the same 160
    // units as an element's title. Comparing whole snapshots would catch any other value that
    // slipped in.
    FocusContext::Snapshot titleOnly;
    titleOnly.windowTitle = QString(160, QChar(u'题'));
    EXPECT_EQ(source.snapshotNow(), titleOnly) << "nothing focused";

    const AxElement field = focusedField();
    setValue(field, QStringLiteral("hello"), {5, 0});
    EXPECT_EQ(source.snapshotNow().windowTitle, QStringLiteral("Notes"));
    EXPECT_EQ(source.snapshotNow().fieldText, QStringLiteral("hello"));
    tree.set(win, AxAttribute::title, QString());
    EXPECT_EQ(source.snapshotNow().windowTitle, QString(160, QChar(u'题'))) << "an untitled accessible window";

    // An empty title from the window manager counts as none too: the snapshot then has no title
    // instead of an empty one.
    shown = QString();
    EXPECT_EQ(source.snapshotNow().windowTitle, std::nullopt);
    shown.reset();
    tree.focused.reset();
    EXPECT_EQ(source.snapshotNow(), FocusContext::Snapshot{});
}

// An application that builds its accessibility tree on the first request answers the focus search late. A search
// cut off by its time is followed by a second one with the rest of the snapshot's time; a search that found nothing
// focused is not, and no search runs past the snapshot's time.
TEST_F(FocusContextTest, AFocusSearchOutOfTimeIsFollowedByOneWithTheRestOfTheSnapshotsTime)
{
    using ms = std::chrono::milliseconds;
    struct Case {
        const char *name;
        // When the fake answers a focus search, counted from the start of the case. Unset means at
        // once.
        std::optional<ms> toldAt;
        bool focused;
        // The time limit given to each search, in order, so the length of the list is also the
        // number of searches.
        QList<ms> searches;
        bool fieldFound;
    };
    // The first search gets 300 ms and the second the 1200 ms left of 1500. Both ends are
    // inclusive: an answer at exactly 300 ms needs no second search and one at exactly 1500 ms is
    // still used, while 1501 ms is too late. In the last two rows nothing is focused: an answer in
    // time ends the matter, while a search without an answer is followed by a second.
    const Case cases[] = {
        {"told at once", std::nullopt, true, {ms(300)}, true},
        {"told within the first search", ms(300), true, {ms(300)}, true},
        {"told after the first search", ms(1000), true, {ms(300), ms(1200)}, true},
        {"told at the end of the snapshot's time", ms(1500), true, {ms(300), ms(1200)}, true},
        {"told too late", ms(1501), true, {ms(300), ms(1200)}, false},
        {"nothing focused", std::nullopt, false, {ms(300)}, false},
        {"nothing focused, told late", ms(1000), false, {ms(300), ms(1200)}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A tree of its own for each case, so that the recorded searches and the answer time start
        // fresh.
        FakeAccessibilityTree ax(&clock);
        const AxElement window = ax.add(QStringLiteral("AXWindow"));
        ax.setFrame(window, {0, 0, 1000, 800});
        const AxElement field = ax.add(QStringLiteral("AXTextArea"), window);
        ax.setFrame(field, {10, 10, 300, 30});
        ax.set(field, AxAttribute::value, QStringLiteral("上周的会议纪要"));
        if (c.focused)
            ax.focused = std::make_pair(field, FakeAccessibilityTree::defaultPid);
        // The clock is not set back between cases, so the answer time has to be counted from here.
        const ms start = clock.elapsed();
        if (c.toldAt)
            ax.focusToldAt = start + *c.toldAt;
        AccessibilityFocusContextSource source({ax, clock, services.applicationIdentifier,
                                                [] { return std::optional<QString>(); }, services.displays,
                                                services.sleep, 1});
        const FocusContext::Snapshot s = source.snapshotNow();
        EXPECT_EQ(ax.focusSearches, c.searches);
        EXPECT_EQ(s.fieldText, c.fieldFound ? std::optional<QString>(QStringLiteral("上周的会议纪要")) : std::nullopt);
        EXPECT_LE(clock.elapsed() - start, FocusContext::contextBudget);
    }
}

// An application whose accessibility has just come up moves its focus on its own before it reaches the field (a
// browser: its window, a blank page, nothing, the page, then the page's field), with a focus event at each move.
// While a search finds no more than a window or a page, or nothing in an application with a tree, each focus event
// within the snapshot's time brings a new search; a search that finds the field, or an application without a tree,
// costs no wait, and no wait runs past the snapshot's time.
TEST_F(FocusContextTest, AFocusStillSettlingIsSearchedAgainAtEachFocusEventWithinTheSnapshotsTime)
{
    using ms = std::chrono::milliseconds;
    // The order matters: focusOf uses the value as an index into its array of elements.
    enum class Focus { none, window, page, field };
    struct Move {
        int at;
        Focus focus;
        bool settling;
    };
    struct Case {
        const char *name;
        Focus focus;
        // Whether the application has a tree whose focus may still move. It tells a nothing worth
        // waiting on from the nothing of an application without a tree, which ends the snapshot at
        // once.
        bool settling;
        std::optional<int> toldAt;
        QList<Move> moves;
        QList<ms> searches;
        bool fieldFound;
        // Milliseconds the whole snapshot takes on the test clock, waits included.
        int elapsed;
    };
    // Each new search gets what is left of 1500 ms at the event that caused it: moves at 400, 700
    // and 1200 give limits of 1100, 800 and 300, and one at 1499 still gets 1 ms. A move at 1600
    // comes too late, so the wait ends at 1500 without a second search. In the last row the first
    // search runs out at 300, the second finds the window at 1000, and the move at 1200 brings a
    // third with 300 ms.
    const Case cases[] = {
        {"the field focused at once", Focus::field, false, {}, {}, {ms(300)}, true, 0},
        {"nothing focused in an application without a tree", Focus::none, false, {}, {}, {ms(300)}, false, 0},
        {"its window, then the field",
         Focus::window,
         true,
         {},
         {{600, Focus::field, false}},
         {ms(300), ms(900)},
         true,
         600},
        {"nothing focused yet in its tree, then the field",
         Focus::none,
         true,
         {},
         {{300, Focus::field, false}},
         {ms(300), ms(1200)},
         true,
         300},
        {"its window, a blank page, nothing, then the field",
         Focus::window,
         true,
         {},
         {{400, Focus::page, true}, {700, Focus::none, true}, {1200, Focus::field, false}},
         {ms(300), ms(1100), ms(800), ms(300)},
         true,
         1200},
        {"the page, the field a moment before the snapshot's time ends",
         Focus::page,
         true,
         {},
         {{1499, Focus::field, false}},
         {ms(300), ms(1)},
         true,
         1499},
        {"the page, the field after the snapshot's time",
         Focus::page,
         true,
         {},
         {{1600, Focus::field, false}},
         {ms(300)},
         false,
         1500},
        {"a page that never focuses a field", Focus::page, true, {}, {}, {ms(300)}, false, 1500},
        {"a search out of time finds the window, then the field",
         Focus::window,
         true,
         1000,
         {{1200, Focus::field, false}},
         {ms(300), ms(1200), ms(300)},
         true,
         1200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAccessibilityTree ax(&clock);
        const AxElement window = ax.add(QStringLiteral("AXWindow"));
        ax.setFrame(window, {0, 0, 1000, 800});
        const AxElement page = ax.add(QStringLiteral("AXWebArea"), window);
        ax.setFrame(page, {0, 0, 1000, 800});
        const AxElement field = ax.add(QStringLiteral("AXTextArea"), page);
        ax.setFrame(field, {10, 10, 300, 30});
        ax.set(field, AxAttribute::value, QStringLiteral("上周的会议纪要"));
        const auto focusOf = [&](Focus focus) -> std::optional<std::pair<AxElement, qint32>> {
            // The empty element at index 0 stands for none and keeps the other indexes in step
            // with the enum. It is never returned, as none gives an empty optional first.
            const AxElement elements[] = {{}, window, page, field};
            if (focus == Focus::none)
                return std::nullopt;
            return std::make_pair(elements[int(focus)], FakeAccessibilityTree::defaultPid);
        };
        const ms start = clock.elapsed();
        // This is the state at the start. The moves added below replace it in turn as the clock
        // reaches their times.
        ax.focused = focusOf(c.focus);
        ax.focusSettling = c.settling;
        if (c.toldAt)
            ax.focusToldAt = start + ms(*c.toldAt);
        for (const Move &move : c.moves)
            ax.focusMoves.append({start + ms(move.at), focusOf(move.focus), move.settling});
        AccessibilityFocusContextSource source({ax, clock, services.applicationIdentifier,
                                                [] { return std::optional<QString>(); }, services.displays,
                                                services.sleep, 1});
        const FocusContext::Snapshot s = source.snapshotNow();
        EXPECT_EQ(ax.focusSearches, c.searches);
        EXPECT_EQ(s.fieldText, c.fieldFound ? std::optional<QString>(QStringLiteral("上周的会议纪要")) : std::nullopt);
        // Exact, because a wait that went on after the field was found would still give the right
        // text, only later.
        EXPECT_EQ(clock.elapsed() - start, ms(c.elapsed));
        EXPECT_LE(clock.elapsed() - start, FocusContext::contextBudget);
    }
}

// The screen read after a second search has what is left of the snapshot's time, not a budget of its own.
TEST_F(FocusContextTest, TheScreenReadAfterASecondSearchEndsWithTheSnapshotsTime)
{
    const AxElement field = focusedField(QStringLiteral("AXTextArea"));
    setValue(field, QStringLiteral("hello"), {5, 0});
    // Lies in the same window as the field, so that the screen read has something to find.
    staticText(win, QStringLiteral("Weekly report"), {10, 100, 300, 20});
    // Makes reading cost time on the test clock, so that the deadline can pass during the reads.
    tree.messageCost = std::chrono::milliseconds(10);
    AccessibilityFocusContextSource source({tree, clock, services.applicationIdentifier,
                                            [] { return std::optional<QString>(); }, services.displays, services.sleep,
                                            1});
    // Takes the last word of the newest screen read line, so timedOut has to stay the last entry
    // of that line. Searching from the end finds the second snapshot's line instead of the first
    // one's. Without a matching line the result is empty and the comparison fails.
    const auto timedOutLine = [&] {
        const QStringList lines = log.lines();
        const auto it = std::find_if(lines.crbegin(), lines.crend(), [](const QString &l) {
            return l.startsWith(QStringLiteral("[ContextAX] scope="));
        });
        return it == lines.crend() ? QString() : it->section(QLatin1Char(' '), -1);
    };

    FocusContext::Snapshot s = source.snapshotNow();
    EXPECT_EQ(s.screenText, QStringLiteral("Weekly report")) << "told at once";
    EXPECT_EQ(timedOutLine(), QStringLiteral("timedOut=no"));

    // The first search runs out at 300 ms and the second is answered at 1400, which leaves at most
    // 100 ms of 1500, or ten messages, for the field and the screen together.
    tree.focusToldAt = clock.elapsed() + std::chrono::milliseconds(1400);
    const Clock::Duration start = clock.elapsed();
    s = source.snapshotNow();
    EXPECT_EQ(s.fieldText, QStringLiteral("hello")) << "told late";
    EXPECT_EQ(timedOutLine(), QStringLiteral("timedOut=yes"));
    // A budget of its own would have let the screen read find the report again, as it did in the
    // first snapshot.
    EXPECT_EQ(s.screenText, std::nullopt);
    // The field's own reads are not bounded by the deadline (nine messages), the screen read is.
    EXPECT_LE(clock.elapsed() - start, FocusContext::contextBudget + 12 * tree.messageCost);
}

// Each case starts from "hello" with the caret at its end and changes only what its name says, so
// that a refusal can be traced to that change.
TEST_F(FocusContextTest, EditTargetRefusesWhatCannotBeLearnedFromAndAcceptsTheLongestValue)
{
    const qint32 self = 4242;
    const struct Case {
        const char *name;
        // Runs after the field is set up. An empty function changes nothing, for the cases where
        // the application identifier decides.
        std::function<void(FakeAccessibilityTree &, const AxElement &)> setup;
        std::optional<QString> application;
        bool accepted;
    } cases[] = {
        {"16000 units, caret at the end",
         [](auto &t, auto &f) {
             // The limit of 16000 units is inclusive, and a caret at 16000, just after the last
             // unit, is a valid range.
             t.set(f, AxAttribute::value, QString(16000, QLatin1Char('a')));
             t.set(f, AxAttribute::selectedTextRange, AxRange{16000, 0});
         },
         std::nullopt, true},
        {"16001 units", [](auto &t, auto &f) { t.set(f, AxAttribute::value, QString(16001, QLatin1Char('a'))); },
         std::nullopt, false},
        {"terminal", {}, QStringLiteral("com.apple.Terminal"), false},
        {"iTerm", {}, QStringLiteral("com.googlecode.iterm2"), false},
        {"Ghostty", {}, QStringLiteral("com.mitchellh.ghostty"), false},
        {"Warp", {}, QStringLiteral("dev.warp.Warp-Stable"), false},
        {"1Password", {}, QStringLiteral("com.1password.1password"), false},
        {"Bitwarden", {}, QStringLiteral("com.bitwarden.desktop"), false},
        {"KeePassXC", {}, QStringLiteral("org.keepassxc.KeePassXC"), false},
        {"own process",
         [self](auto &t, auto &f) {
             // Both the focus and the element itself name the process, so the outcome does not
             // depend on which of them is asked.
             t.focused = std::make_pair(f, self);
             t.setPid(f, self);
         },
         std::nullopt, false},
        {"combo box saying Password",
         [](auto &t, auto &f) {
             t.set(f, AxAttribute::role, QStringLiteral("AXComboBox"));
             t.set(f, AxAttribute::placeholderValue, QStringLiteral("Password"));
         },
         std::nullopt, false},
        {"not a text role", [](auto &t, auto &f) { t.set(f, AxAttribute::role, QStringLiteral("AXButton")); },
         std::nullopt, false},
        {"no range", [](auto &t, auto &f) { t.remove(f, AxAttribute::selectedTextRange); }, std::nullopt, false},
        {"no value", [](auto &t, auto &f) { t.fail(f, AxAttribute::value, AxError::cannotComplete); }, std::nullopt,
         false},
        {"range past the end",
         [](auto &t, auto &f) {
             // 4 + 2 = 6 is past the 5 units of "hello". The accepted selection in the last case,
             // 1 + 4 = 5, ends exactly at the end.
             t.set(f, AxAttribute::selectedTextRange, AxRange{4, 2});
         },
         std::nullopt, false},
        {"negative range",
         [](auto &t, auto &f) {
             // The end, -1 + 1 = 0, lies within the text, so checking the end alone would let this
             // through.
             t.set(f, AxAttribute::selectedTextRange, AxRange{-1, 1});
         },
         std::nullopt, false},
        {"selection",
         [](auto &t, auto &f) {
             t.set(f, AxAttribute::selectedTextRange, AxRange{1, 4});
         },
         QStringLiteral("org.gnome.TextEditor"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tree = FakeAccessibilityTree(&clock);
        const AxElement field = focusedField();
        setValue(field, QStringLiteral("hello"), {5, 0});
        if (c.setup)
            c.setup(tree, field);
        applicationID = c.application;
        const std::optional<FocusContext::EditTarget> target = FocusContext::editTarget(services, self);
        // Ends the test at the first wrong verdict, so the cases after it do not run.
        ASSERT_EQ(target.has_value(), c.accepted);
        if (target) {
            EXPECT_EQ(target->element, field);
            EXPECT_EQ(target->pid, FakeAccessibilityTree::defaultPid);
            // Compared with a fresh read, which suits the long value and "hello" alike. Both reads
            // hold something here, since a field without a value or a range gives no target.
            EXPECT_EQ(target->before, *FocusContext::valueText(tree, field));
            EXPECT_EQ(target->selection, *FocusContext::selectedRange(tree, field));
        }
    }
}

} // namespace
