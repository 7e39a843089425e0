/*
 * Runs whole screen reads through FocusContext::readScreenText and checks both the returned text
 * and the log. A read looks up the application, climbs from the focused element to find a scope,
 * collects the text that shows on the displays and, where scrolling content gave little text,
 * pauses and tries again. The tests change one of these steps at a time through the fixture's
 * tree, hooks and clock. Role message counts, pauses and the logged tallies show which way the
 * read went.
 */
#include "delivery/ScreenTextReader.h"

#include "LogCapture.h"
#include "ScreenTextFixture.h"

#include <QRegularExpression>

using namespace std::chrono_literals;

namespace {

class ScreenTextReaderTest : public ScreenTextFixture {
protected:
    std::optional<QString> read(const AxElement &focused, const std::optional<QString> &fieldText = std::nullopt)
    {
        return FocusContext::readScreenText(services, focused, FakeAccessibilityTree::defaultPid, fieldText);
    }
    // A read logs three tagged lines: role errors, skip tallies and a summary. The two helpers
    // below count from the end to get the latest read, and value() gives an empty string when
    // there are too few lines.
    QStringList contextLines() const { return log.lines().filter(QStringLiteral("[ContextAX]")); }
    // The lines of the latest read.
    QString skippedLine() const { return contextLines().value(contextLines().size() - 2); }
    QString lastLine() const { return contextLines().value(contextLines().size() - 1); }

    LogCapture log;
};

TEST_F(ScreenTextReaderTest, ReadsTheWindowAroundTheFocusAndLogsThreeLines)
{
    const AxElement win = window();
    staticText(win, QStringLiteral("Hello there"), {10, 50, 200, 20});
    const AxElement field = tree.add(role("AXTextField"), win);
    tree.set(field, AxAttribute::value, QStringLiteral("draft"));
    tree.setFrame(field, {10, 10, 300, 30});
    tree.setTextLayout(field, QStringLiteral("draft"), {10, 10});

    // The field's own text is passed in, so it is left out of the result and tallied as
    // duplicateField. rawChars still includes it: 11 for "Hello there" plus 5 for "draft" is 16,
    // whereas readableChars stays at 11.
    EXPECT_EQ(read(field, QStringLiteral("draft")), QStringLiteral("Hello there"));
    EXPECT_EQ(contextLines(), (QStringList{
                                  "[ContextAX] roleReadErrors=",
                                  "[ContextAX] skipped=duplicateField=1,rawChars=16",
                                  "[ContextAX] scope=AXWindow browser=no visited=3 excluded=0 textNodes=2 "
                                  "readableChars=11 emptyText=0 timedOut=no",
                              }));
    EXPECT_EQ(log.lines().size(), 3);
}

TEST_F(ScreenTextReaderTest, BrowsersReadThePageThatHoldsTheFocus)
{
    const AxElement win = window();
    const AxElement toolbar = tree.add(role("AXToolbar"), win);
    const AxElement address = tree.add(role("AXTextField"), toolbar);
    tree.set(address, AxAttribute::value, QStringLiteral("example.org"));
    tree.set(address, AxAttribute::visibleCharacterRange, AxRange{0, 11});
    const AxElement page = tree.add(role("AXWebArea"), win);
    tree.setFrame(page, {0, 100, 1000, 700});
    staticText(page, QStringLiteral("Page text"), {10, 110, 100, 20});
    const AxElement comment = tree.add(role("AXTextField"), page);
    const AxElement inner = tree.add(role("AXWebArea"), page);
    tree.setFrame(inner, {0, 300, 500, 200});
    staticText(inner, QStringLiteral("Frame text"), {10, 310, 100, 20});
    const AxElement otherTab = tree.add(role("AXWebArea"), win);
    tree.setFrame(otherTab, {0, 100, 1000, 700});
    staticText(otherTab, QStringLiteral("Other tab"), {10, 110, 100, 20});

    struct Case {
        const char *application;
        AxElement focused;
        QString result;
        QString scope;
    };
    // With the focus in the address field the scope is the window, and both tabs are left out as
    // neither holds the focus. With the focus in comment the scope is its page, including the
    // inner page. Identifiers are matched with letter case, so "com.google.chrome" is no browser
    // and the whole window is read, in an order that depends on the focus.
    const QList<Case> cases{
        {"com.google.Chrome", address, "example.org", "scope=AXWindow browser=yes"},
        {"com.google.Chrome", comment, "Page text\nFrame text", "scope=AXWebArea browser=yes"},
        {"org.mozilla.firefox", comment, "Page text\nFrame text", "scope=AXWebArea browser=yes"},
        {"com.google.chrome", address, "example.org\nFrame text\nPage text\nOther tab", "scope=AXWindow browser=no"},
        {"org.gnome.Epiphany", comment, "Page text\nFrame text\nexample.org\nOther tab", "scope=AXWindow browser=no"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.application) + (c.focused == address ? " address bar" : " page"));
        applicationID = QString::fromLatin1(c.application);
        // The log keeps the lines of earlier cases, so the summary is the third line after the
        // count taken here.
        const int before = int(log.lines().size());
        EXPECT_EQ(read(c.focused), c.result);
        EXPECT_TRUE(log.lines().value(before + 2).contains(c.scope)) << log.lines().value(before + 2).toStdString();
    }
}

TEST_F(ScreenTextReaderTest, ClippingElementsAboveThePageCutWhatShows)
{
    applicationID = QStringLiteral("org.chromium.Chromium");
    const AxElement win = window();
    const AxElement scroller = tree.add(role("AXScrollArea"), win);
    // The scroll area shows y 100 to 400. The page and the window both reach past 500, so it is
    // this frame that cuts off the text there, although the area lies above the scope.
    tree.setFrame(scroller, {0, 100, 1000, 300});
    const AxElement page = tree.add(role("AXWebArea"), scroller);
    tree.setFrame(page, {0, 100, 1000, 3000});
    staticText(page, QStringLiteral("below the fold"), {10, 500, 100, 20});
    staticText(page, QStringLiteral("in view"), {10, 150, 100, 20});
    const AxElement link = tree.add(role("AXLink"), page);
    tree.set(link, AxAttribute::title, QStringLiteral("focused link"));
    // From y 390 to 410 the link crosses the edge at 400. Having the focus does not exempt it, and
    // its title stays out.
    tree.setFrame(link, {10, 390, 100, 20});

    EXPECT_EQ(read(link), QStringLiteral("in view"));
    EXPECT_TRUE(skippedLine().contains(QStringLiteral("offscreen=1")));
    EXPECT_TRUE(skippedLine().contains(QStringLiteral("visibilityRejected.AXLink=1"))) << "it straddles the edge";
}

TEST_F(ScreenTextReaderTest, FocusPathEndsAtWindowsCyclesAndOtherProcesses)
{
    struct Case {
        const char *name;
        std::function<AxElement()> setup;
        std::optional<QString> result;
        // Counts the role messages of the whole read, which shows where the climb stopped.
        int roleReads;
        QString scope;
        QString roleErrors = {};
    };
    const QList<Case> cases{
        {"the focused element is a window",
         [&] {
             const AxElement w = window();
             tree.set(w, AxAttribute::window, w);
             staticText(w, QStringLiteral("inside"), {10, 10, 50, 20});
             return w;
         },
         QStringLiteral("inside"), 4, "scope=AXWindow"},
        {"30 parents without a window",
         [&] {
             // This makes 36 nested groups, so the climb gives up after 30 role reads, before it
             // reaches the top.
             AxElement top = tree.add(role("AXGroup"));
             AxElement e = top;
             for (int i = 0; i < 35; ++i)
                 e = tree.add(role("AXGroup"), e);
             return e;
         },
         std::nullopt, 30, "scope=none"},
        {"a parent cycle",
         [&] {
             const AxElement a = tree.add(role("AXGroup"));
             const AxElement b = tree.add(role("AXGroup"), a);
             const AxElement c = tree.add(role("AXButton"), b);
             // The roles of c, b and a are read once each. The parent of a is then b, which is
             // already on the path, so the climb ends after 3 reads instead of going round until
             // the limit.
             tree.set(a, AxAttribute::parent, b);
             return c;
         },
         std::nullopt, 3, "scope=none"},
        {"a parent in another process",
         [&] {
             const AxElement w = window();
             const AxElement button = tree.add(role("AXButton"), tree.add(role("AXGroup"), w));
             // The process is checked before the role: the button and the group are asked, but the
             // window in process 4242 gets no role message.
             tree.setPid(w, 4242);
             return button;
         },
         std::nullopt, 2, "scope=none"},
        {"a parent whose process cannot be told",
         [&] {
             const AxElement w = window();
             tree.setPid(w, std::nullopt);
             return tree.add(role("AXButton"), w);
         },
         std::nullopt, 1, "scope=none"},
        {"an unreadable role on the path",
         [&] {
             const AxElement w = window();
             const AxElement g = tree.add(role("AXGroup"), w);
             // An unreadable role does not end the climb, so the window above is still found. The
             // group's role is asked for twice in the read, hence the tally of 2.
             tree.fail(g, AxAttribute::role, AxError::invalidElement);
             return tree.add(role("AXButton"), g);
         },
         std::nullopt, 6, "scope=AXWindow", "-25202=2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tree.clearMessages();
        const AxElement focused = c.setup();
        const int before = int(log.lines().size());
        const std::optional<QString> text = read(focused);
        EXPECT_EQ(text, c.result);
        EXPECT_EQ(tree.messageCount(AxAttribute::role), c.roleReads);
        EXPECT_EQ(log.lines().value(before), "[ContextAX] roleReadErrors=" + c.roleErrors);
        EXPECT_TRUE(log.lines().value(before + 2).contains(c.scope)) << log.lines().value(before + 2).toStdString();
    }
}

TEST_F(ScreenTextReaderTest, TheDeadlinePassingBeforeTheFirstRoleReadGivesNoScope)
{
    const AxElement win = window();
    const AxElement field = tree.add(role("AXTextField"), win);
    // The lookup uses up the whole 1.2 s, so this shows that it counts against the budget of the
    // read.
    onIdentify = [this] { clock.advance(FocusContext::screenReadBudget); };
    EXPECT_EQ(read(field), std::nullopt);
    EXPECT_TRUE(tree.messages().isEmpty());
    EXPECT_EQ(contextLines(), (QStringList{"[ContextAX] roleReadErrors=", "[ContextAX] skipped=",
                                           "[ContextAX] scope=none browser=no visited=0 excluded=0 textNodes=0 "
                                           "readableChars=0 emptyText=0 timedOut=yes"}));
}

TEST_F(ScreenTextReaderTest, OnlyThePartsOfTheWindowOnTheDisplaysAreRead)
{
    struct Case {
        const char *name;
        std::optional<QList<QRectF>> displays;
        QRectF window;
        std::optional<QString> result;
        QString skipped;
    };
    const QRectF first(0, 0, 1000, 800);
    const QRectF second(1000, 0, 1000, 800);
    // The window spans x 600 to 1400. With one display ending at 1000, the text at 1100 is
    // offscreen and rawChars is 4 for "left"; with the second display both texts are read, giving
    // 5 + 4 = 9. In the last case the first display would show "left", but 17 displays exceed the
    // limit and nothing is read.
    const QList<Case> cases{
        {"partly off the display", QList<QRectF>{first}, QRectF(600, 0, 800, 800), "left",
         "noText.AXButton=1,offscreen=1,rawChars=4"},
        {"across two displays", QList<QRectF>{first, second}, QRectF(600, 0, 800, 800), "right\nleft",
         "noText.AXButton=1,rawChars=9"},
        {"wholly off the displays", QList<QRectF>{first}, QRectF(1200, 0, 800, 800), std::nullopt, ""},
        {"no display list", std::nullopt, QRectF(0, 0, 800, 800), std::nullopt, ""},
        {"more than 16 displays", QList<QRectF>(16, QRectF(0, 0, 10, 10)) << first, QRectF(600, 0, 800, 800),
         std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        displays = c.displays;
        const AxElement win = window(c.window);
        staticText(win, QStringLiteral("left"), {650, 10, 100, 20});
        staticText(win, QStringLiteral("right"), {1100, 10, 100, 20});
        const AxElement field = tree.add(role("AXButton"), win);
        const int before = int(log.lines().size());
        EXPECT_EQ(read(field), c.result);
        EXPECT_TRUE(log.lines().value(before + 1).endsWith("skipped=" + c.skipped))
            << log.lines().value(before + 1).toStdString();
        // When no part of the window shows, the tree is not walked at all.
        if (!c.result) {
            EXPECT_TRUE(log.lines().value(before + 2).contains("visited=0 excluded=0"));
        }
    }
}

class SparseRetryTest : public ScreenTextReaderTest {
protected:
    // A window with the focused button and, optionally inside a scroll area, a text that the application may still
    // be filling in: each pause before a retry shows the next of later.
    std::optional<QString> readWith(const QString &firstText, QStringList later, bool inScrollArea = true)
    {
        const AxElement win = window();
        AxElement parent = win;
        if (inScrollArea) {
            parent = tree.add(role("AXScrollArea"), win);
            tree.setFrame(parent, {0, 100, 1000, 700});
        }
        const AxElement text = staticText(parent, firstText, {10, 110, 900, 20});
        // The lambda owns a copy of later and is mutable, so that takeFirst uses up one entry per
        // pause. Once the list is used up, the text stays as it is.
        onSleep = [this, text, later]() mutable {
            if (!later.isEmpty())
                tree.set(text, AxAttribute::value, later.takeFirst());
        };
        return read(tree.add(role("AXButton"), win));
    }
    int retries() const
    {
        const QRegularExpression count(QStringLiteral("sparseRetry=(\\d+)"));
        // The number of retries is logged among the skip tallies; a read without retries has no
        // such entry, which counts as 0.
        const QRegularExpressionMatch m = count.match(skippedLine());
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
};

TEST_F(SparseRetryTest, SparseTextInScrollingContentIsReadAgain)
{
    const QString t79 = QString(79, u'x');
    const QString t80 = QString(80, u'y');
    const QString t85 = QString(85, u'z');
    struct Case {
        const char *name;
        QString first;
        QStringList later;
        bool inScrollArea;
        std::optional<QString> result;
        int retries;
    };
    // Fewer than 80 characters in scrolling content are read again, up to three times, until a
    // longer text turns up. In the first case the second retry finds 85 characters against 79, so
    // t80 is never shown. In the second case no retry beats 79 and the first text is returned.
    // Exactly 80 characters, or content outside a scroll area, get no retry.
    const QList<Case> cases{
        {"a longer text ends the retries", t79, {t79, t85, t80}, true, t85, 2},
        {"no retry is longer", t79, {t79, QString(50, u'a'), t79}, true, t79, 3},
        {"nothing, then one character", "", {"", "!"}, true, QStringLiteral("!"), 2},
        {"nothing at all", "", {}, true, std::nullopt, 3},
        {"80 characters are enough", t80, {t85}, true, t80, 0},
        {"outside scrolling content", "", {"late"}, false, std::nullopt, 0},
        {"short outside scrolling content", "short", {"later and longer"}, false, QStringLiteral("short"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sleeps = 0;
        const auto start = clock.elapsed();
        EXPECT_EQ(readWith(c.first, c.later, c.inScrollArea), c.result);
        EXPECT_EQ(retries(), c.retries);
        EXPECT_EQ(sleeps, c.retries);
        EXPECT_EQ(clock.elapsed() - start, c.retries * 100ms) << "the pauses are the only time that passes";
    }
}

TEST_F(SparseRetryTest, NoRetryWithOnly150MillisecondsLeft)
{
    // After 1050 ms, 150 of the 1200 ms are left, which is not enough for a retry. After 1049 ms
    // there are 151, so one retry runs; its pause of 100 ms leaves 51, too little for another.
    for (const auto &[spent, expected] : {std::pair{1050ms, 0}, std::pair{1049ms, 1}}) {
        SCOPED_TRACE(spent.count());
        onIdentify = [this, spent = spent] { clock.advance(spent); };
        readWith(QStringLiteral("short"), {});
        EXPECT_EQ(retries(), expected);
    }
}

TEST_F(ScreenTextReaderTest, ABigSlowWindowStillReturnsByTheDeadline)
{
    const AxElement win = window();
    const AxElement list = tree.add(role("AXGroup"), win);
    for (int i = 0; i < 2000; ++i)
        staticText(list, QStringLiteral("line %1").arg(i), {10, 10.0 + i % 700, 100, 1});
    const AxElement field = tree.add(role("AXTextField"), win);
    // At 40 ms each, 30 messages fill the 1200 ms, far too few to read 2000 lines.
    tree.messageCost = 40ms;

    const auto start = clock.elapsed();
    const std::optional<QString> text = read(field);
    // A message sent just before 1200 ms may still take its full 40 ms, which gives the bound of
    // 1240.
    EXPECT_LE(clock.elapsed() - start, 1240ms);
    // Keeps the loop below from passing merely because hardly any message was sent.
    ASSERT_GT(tree.messages().size(), 20);
    for (const auto &m : tree.messages())
        EXPECT_LT(m.sentAt - start, 1200ms) << m.name.toStdString();
    EXPECT_FALSE(text) << "the time went on the window and the focused field";
    EXPECT_TRUE(lastLine().endsWith(QStringLiteral("timedOut=yes")));
    EXPECT_TRUE(skippedLine().contains(QStringLiteral("timeBudget=")));
}

} // namespace
