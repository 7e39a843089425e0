/*
 * Checks how a recorded paste is taken back and how the settings for reviewing text before a paste
 * are read. A test makes an application frontmost, records a paste for its process and calls undo,
 * which either sends key strokes to a fake keyboard or refuses with an outcome. The record, the
 * clock and the frontmost application together decide the result, so their order of change
 * matters. A successful undo uses up the record and an expired one is dropped, while the other
 * refusals keep it.
 */
#include "delivery/InjectionReviewMode.h"
#include "delivery/InjectionUndo.h"

#include "FakeFrontmostApplication.h"
#include "FakeKeySynthesizer.h"
#include "TestClock.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Outcome = InjectionUndo::Outcome;
using Modifier = KeySynthesizer::Modifier;

namespace {

// The stroke expected in ordinary applications. The one below it is expected in terminals, once
// for each code point.
const KeySynthesizer::KeyStroke kCtrlZ{6, Modifier::command};
const KeySynthesizer::KeyStroke kBackspace{51, {}};

class InjectionUndoTest : public ::testing::Test {
protected:
    // Makes the application frontmost and records the paste under the same pid, so that an undo
    // right after it finds its target. A test that wants another application in front changes
    // front afterwards.
    void pasteInto(const QString &wmClass, const QString &text, qint32 pid = 100)
    {
        front.setApp(pid, wmClass);
        undo.recordPaste(text, pid);
    }

    TestClock clock;
    FakeKeySynthesizer keys;
    FakeFrontmostApplication front;
    // Declared after the three objects it is given, because members are built in the order of
    // their declaration and destroyed in reverse.
    InjectionUndo undo{keys, front, clock};
};

TEST_F(InjectionUndoTest, UndoesOnceWithinThirtySeconds)
{
    EXPECT_EQ(undo.undo(), Outcome::nothingToUndo);

    pasteInto(QStringLiteral("Gedit"), QStringLiteral("hello"));
    clock.advance(30s);
    EXPECT_EQ(undo.undo(), Outcome::undone) << "exactly 30.0 s still undoes";
    EXPECT_EQ(keys.sent, QList<KeySynthesizer::KeyStroke>{kCtrlZ});
    EXPECT_FALSE(undo.lastRecord());
    EXPECT_EQ(undo.undo(), Outcome::nothingToUndo);

    pasteInto(QStringLiteral("Gedit"), QStringLiteral("hello"));
    // One millisecond past the limit of 30 s, which is itself still accepted above.
    clock.advance(30001ms);
    EXPECT_EQ(undo.undo(), Outcome::nothingToUndo);
    EXPECT_FALSE(undo.lastRecord()) << "an expired record is dropped";
    EXPECT_EQ(keys.sent.size(), 1);
}

TEST_F(InjectionUndoTest, RefusalsKeepTheRecordForALaterTry)
{
    pasteInto(QStringLiteral("Gedit"), QStringLiteral("hello"));

    keys.available = false;
    EXPECT_EQ(undo.undo(), Outcome::noAccessibility);
    keys.available = true;
    keys.delivers = false;
    EXPECT_EQ(undo.undo(), Outcome::noAccessibility) << "keys that could not be sent undid nothing";
    EXPECT_TRUE(undo.lastRecord());
    keys.delivers = true;
    // Cleared so that the check for no keys below covers only the refusals for another
    // application.
    keys.sent.clear();

    front.app.reset();
    EXPECT_EQ(undo.undo(), Outcome::otherApp);
    front.setApp(101, QStringLiteral("Firefox"));
    EXPECT_EQ(undo.undo(), Outcome::otherApp);
    front.setApp(0, QStringLiteral("Gedit"));
    // The record and the window in front both have pid 0 here, so comparing the two alone would
    // accept the undo.
    undo.setLastRecord(InjectionUndo::Record{QStringLiteral("x"), 0, clock.now()});
    EXPECT_EQ(undo.undo(), Outcome::otherApp) << "a window without a process is never the target";

    EXPECT_TRUE(keys.sent.isEmpty());
    // The record with pid 0 replaced the first paste, so a new one is needed before an undo can
    // succeed.
    pasteInto(QStringLiteral("Gedit"), QStringLiteral("hello"));
    clock.advance(10s);
    EXPECT_EQ(undo.undo(), Outcome::undone);
}

// The 900 characters are over the terminal limit of 800, so a case that got as far as that check
// would end in refusedInTerminal. The pastes go to pid 100, which makes 101 another application.
TEST_F(InjectionUndoTest, TheFirstFailingCheckDecides)
{
    struct Case {
        const char *name;
        std::chrono::milliseconds age;
        bool keysAvailable;
        std::optional<qint32> frontPid;
        Outcome outcome;
        bool recordKept;
    };
    const Case cases[] = {
        {"expired before no permission", 31s, false, 101, Outcome::nothingToUndo, false},
        {"no permission before another application", 5s, false, 101, Outcome::noAccessibility, true},
        {"no permission before no window", 5s, false, std::nullopt, Outcome::noAccessibility, true},
        {"another application before the terminal limits", 5s, true, 101, Outcome::otherApp, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pasteInto(QStringLiteral("XTerm"), QString(900, u'x'));
        clock.advance(c.age);
        keys.available = c.keysAvailable;
        if (c.frontPid)
            front.setApp(*c.frontPid, QStringLiteral("XTerm"));
        else
            front.app.reset();
        EXPECT_EQ(undo.undo(), c.outcome);
        EXPECT_EQ(undo.lastRecord().has_value(), c.recordKept);
        EXPECT_TRUE(keys.sent.isEmpty());
    }
}

// The limits count characters as a reader sees them, at most 800, and at most two line breaks,
// while the backspaces count code points. The two differ for joined emoji and combining marks.
TEST_F(InjectionUndoTest, TerminalsGetOneBackspacePerCodePointWithinCharacterLimits)
{
    struct Case {
        const char *name;
        QString text;
        Outcome outcome;
        int backspaces;
    };
    // The family is three emoji and two joiners, so with "ok" it takes 2 + 5 = 7 backspaces. An e
    // with its accent is one character but two code points, so 800 of them pass the limit and take
    // 1600. A CR LF pair adds nothing to the line breaks but still costs two backspaces, while a
    // lone CR counts as a break: two LF and one CR make three, which is refused.
    const Case cases[] = {
        {"six characters", QStringLiteral("ls -la"), Outcome::undone, 6},
        {"family emoji: five code points", QStringLiteral("ok👨‍👩‍👧"), Outcome::undone, 7},
        {"e with a combining acute", QStringLiteral("e\u0301"), Outcome::undone, 2},
        {"CR LF pairs are no line breaks", QStringLiteral("a\r\nb\r\nc"), Outcome::undone, 7},
        {"800 characters of two code points each", QString(800, u'x').replace(u'x', QStringLiteral("e\u0301")),
         Outcome::undone, 1600},
        {"801 such characters", QString(801, u'x').replace(u'x', QStringLiteral("e\u0301")), Outcome::refusedInTerminal,
         0},
        {"two line breaks", QStringLiteral("a\nb\nc"), Outcome::undone, 5},
        {"two LF and one CR", QStringLiteral("a\nb\nc\rd"), Outcome::refusedInTerminal, 0},
        {"800 characters", QString(800, u'x'), Outcome::undone, 800},
        {"801 characters", QString(801, u'x'), Outcome::refusedInTerminal, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keys.sent.clear();
        pasteInto(QStringLiteral("XTerm"), c.text);
        EXPECT_EQ(undo.undo(), c.outcome);
        // A refusal expects 0 backspaces, which makes this an empty list: nothing may be sent
        // before the limits are checked.
        EXPECT_EQ(keys.sent, QList<KeySynthesizer::KeyStroke>(c.backspaces, kBackspace));
        EXPECT_EQ(undo.lastRecord().has_value(), c.outcome != Outcome::undone);
    }
}

TEST_F(InjectionUndoTest, EveryKnownTerminalIsATerminal)
{
    // A class missing from the known terminals would get the ordinary undo stroke instead of the
    // two backspaces expected here.
    for (const char *wmClass : {"Gnome-terminal", "konsole", "Xfce4-terminal", "Lxterminal", "Tilix", "Terminator",
                                "Alacritty", "kitty", "org.wezfurlong.wezterm", "xterm", "URxvt", "foot",
                                "Mate-terminal", "qterminal", "kgx", "ptyxis", "yakuake", "Guake", "Tilda", "Sakura",
                                "terminology", "St", "mlterm", "Eterm", "cool-retro-term", "deepin-terminal",
                                "Zutty"}) {
        SCOPED_TRACE(wmClass);
        keys.sent.clear();
        pasteInto(QString::fromLatin1(wmClass), QStringLiteral("ab"));
        EXPECT_EQ(undo.undo(), Outcome::undone);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(keys.sent, (QList<KeySynthesizer::KeyStroke>{kBackspace, kBackspace}));
    }
}

TEST_F(InjectionUndoTest, EachApplicationGetsItsOwnUndoKey)
{
    const KeySynthesizer::KeyStroke emacsUndo{0, Modifier::control, QStringLiteral("/")};
    const struct {
        const char *wmClass;
        KeySynthesizer::KeyStroke stroke;
    } cases[] = {{"Gedit", kCtrlZ}, {"Emacs", emacsUndo}, {"emacs", emacsUndo}, {"Unknown-app", kCtrlZ}};
    // Emacs is recognised in both spellings, and a class that is not known falls back to the
    // ordinary stroke.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wmClass);
        keys.sent.clear();
        pasteInto(QString::fromLatin1(c.wmClass), QStringLiteral("hello"));
        EXPECT_EQ(undo.undo(), Outcome::undone);
        EXPECT_EQ(keys.sent, QList<KeySynthesizer::KeyStroke>{c.stroke});
    }
}

TEST(InjectionReviewTest, SettingsAreReadWithTheirRules)
{
    // Declared before the settings, so that the directory outlives the object that uses a file in
    // it.
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.json")));
    struct TimeoutCase {
        QVariant stored;
        int seconds;
    };
    // Whole numbers are held to 1 to 10, and 4.0 counts as whole. Anything else gives the default
    // of 2, including 4.5, true and the string "5". The last value, 2 to the power of 40, has only
    // zeros in its lower 32 bits, so cutting it to an int before the limits were applied would
    // give 1 instead of 10.
    const TimeoutCase timeouts[] = {
        {QVariant(), 2},   {0, 1},          {25, 10},        {QStringLiteral("5"), 2}, {7, 7},
        {-3, 1},           {4.0, 4},        {4.5, 2},        {true, 2},                {qint64(1) << 40, 10},
    };
    for (const auto &c : timeouts) {
        settings.setValue(InjectionReview::timeoutKey, c.stored);
        EXPECT_EQ(InjectionReview::timeoutSeconds(settings), c.seconds) << c.stored.toString().toStdString();
    }

    struct ModeCase {
        QVariant stored;
        InjectionReviewMode mode;
    };
    // The names match only in their exact case, and whatever is not a known name turns the review
    // off.
    const ModeCase modes[] = {
        {QVariant(), InjectionReviewMode::off},
        {QStringLiteral("always"), InjectionReviewMode::always},
        {QStringLiteral("longText"), InjectionReviewMode::longText},
        {QStringLiteral("LongText"), InjectionReviewMode::off},
        {1, InjectionReviewMode::off},
    };
    for (const auto &c : modes) {
        settings.setValue(InjectionReview::modeKey, c.stored);
        EXPECT_EQ(InjectionReview::current(settings), c.mode) << c.stored.toString().toStdString();
    }

    // 22 characters and one emoji with a skin tone make 23. Counted in code points they would be
    // 24 and reach the limit, so the first check below also shows that whole characters are
    // counted. The accented e adds exactly one more.
    const QString text23 = QString(22, u'字') + QStringLiteral("👍🏽");
    const QString text24 = text23 + QStringLiteral("e\u0301");
    EXPECT_FALSE(InjectionReview::reviewsBeforePaste(InjectionReviewMode::longText, text23));
    EXPECT_TRUE(InjectionReview::reviewsBeforePaste(InjectionReviewMode::longText, text24));
    EXPECT_FALSE(InjectionReview::reviewsBeforePaste(InjectionReviewMode::off, text24));
    EXPECT_TRUE(InjectionReview::reviewsBeforePaste(InjectionReviewMode::always, QString()));
}

} // namespace
