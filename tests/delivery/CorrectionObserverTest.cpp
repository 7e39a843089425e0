/*
 * Drives CorrectionObserver through whole watches of a text field on a test clock, with a fake
 * reader answering the polls and callbacks that supply the last key time and collect learned
 * pairs. A watch starts with begin, must see the pasted text, may then accept a change to it, and
 * ends through finish, a newer begin, a poll or destruction. The later tests go below the
 * observer: Observation::step runs on hand-set states, and readWatchedField runs against a fake
 * accessibility tree and answers with text, gone or unanswered. Polls run from the event loop, so
 * time must move in small steps with events drained after each.
 */
#include "delivery/CorrectionObserver.h"
#include "stores/DictionaryStore.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"

#include "FakeAccessibilityTree.h"
#include "FakeWatchedFieldReader.h"
#include "TestClock.h"
#include "TestUtil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using CorrectionLearning::Observation;
using CorrectionLearning::StepOutcome;
using FocusContext::EditTarget;

namespace {

// One call of the learning callback. The session is kept so that a test can tell which insertion a
// pair came from.
struct Learned {
    QString wrong;
    QString right;
    QUuid session;

    // Lets EXPECT_EQ compare whole lists, so that an extra or missing pair fails a test just as a
    // wrong one does.
    bool operator==(const Learned &) const = default;
};

// Holds the observer and what it depends on. Tests script the reader's value and the last key
// time, move the clock, then look at the observation or at the list of learned pairs.
class CorrectionObserverTest : public ::testing::Test {
protected:
    // The field held "Note: old - sent" with "old" selected; the paste replaces it.
    static inline const QString kPrefix = QStringLiteral("Note: ");
    static inline const QString kSuffix = QStringLiteral(" - sent");
    static inline const QString kPasted = QStringLiteral("Cloud code");

    // The field's text with another stretch between the fixed neighbours: "Claude code" gives
    // "Note: Claude code - sent".
    static QString field(const QString &middle) { return kPrefix + middle + kSuffix; }
    static EditTarget target()
    {
        // The selection starts after the 6 units of the prefix and covers the 3 units of "old", so
        // what lies around it is exactly what the observer must keep as prefix and suffix.
        return EditTarget{AxElement(7), 100, kPrefix + QStringLiteral("old") + kSuffix, AxRange{kPrefix.size(), 3}};
    }
    void begin(const QString &text = kPasted, const std::optional<EditTarget> &t = std::nullopt)
    {
        // The generation is read at the moment of the call, so this begin is never stale. The test
        // of a stale begin has to call the observer directly.
        observer.begin(text, t.value_or(target()), observer.generation());
        drainEvents();
    }
    // Moves time on by d in steps of one poll interval at most, letting each poll run.
    void advance(Clock::Duration d)
    {
        while (d > 0ms) {
            // One jump of 3 s would pass several poll times before an event could run. In steps of
            // 0.75 s it gives four polls; 5 s gives six full steps and a last one of 0.5 s.
            const Clock::Duration step = std::min<Clock::Duration>(d, CorrectionObserver::kPollInterval);
            clock.advance(step);
            drainEvents();
            d -= step;
        }
    }
    // Pasted, verified at the first poll (0.75 s), corrected with a key at 0.75 s, accepted at the poll at 1.5 s.
    void pasteAndCorrect()
    {
        // Set before the begin, so that the first poll already finds the paste in the field.
        reader.value = field(kPasted);
        begin();
        advance(750ms);
        // A fatal assertion leaves only this helper, not the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a half-made
        // state.
        ASSERT_TRUE(observer.observation() && observer.observation()->verified);
        reader.value = field(QStringLiteral("Claude code"));
        // The poll that sees the change comes 0.75 s after this key, within the 2 s for which a
        // key can account for a change.
        typingAt = clock.elapsed();
        advance(750ms);
        ASSERT_TRUE(observer.observation());
        ASSERT_EQ(observer.observation()->edited, QStringLiteral("Claude code"));
    }

    // The order of these members matters: settings takes its path from dir, and the observer is
    // handed settings, clock, reader and callbacks that use the members above it. Declared last,
    // it is built last and destroyed first.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    TestClock clock;
    FakeWatchedFieldReader reader;
    // What the observer is told when it asks for the last key press, on the test clock's time
    // scale. Empty stands for no key at all.
    std::optional<Clock::Duration> typingAt;
    QList<Learned> learned;
    DictionaryStore *dictionary = nullptr; // also receives the pairs when set
    // Both callbacks capture this and read the members when called, so a test can change typingAt
    // or dictionary in the middle of a watch.
    CorrectionObserver observer{{settings, clock, reader, [this] { return typingAt; },
                                 [this](const QString &wrong, const QString &right, const QUuid &session) {
                                     learned.append({wrong, right, session});
                                     if (dictionary)
                                         dictionary->observeCorrection(wrong, right, session);
                                 }}};
};

// Polls fall at 0.75 s, 1.5 s and 2.25 s. The paste may be missing at the first two, which lie
// within the 2 s window, but not at the third.
TEST_F(CorrectionObserverTest, TextArrivingWithinTwoSecondsIsVerifiedAndLateTextIsAbandoned)
{
    reader.value = target().before; // the paste is still on its way
    begin();
    advance(750ms);
    ASSERT_TRUE(observer.observation());
    EXPECT_FALSE(observer.observation()->verified);
    // The neighbours are cut from the target's earlier text at the begin, so they are known before
    // the paste has been seen.
    EXPECT_EQ(observer.observation()->prefix, kPrefix);
    EXPECT_EQ(observer.observation()->suffix, kSuffix);
    reader.value = field(kPasted);
    advance(750ms); // 1.5 s
    ASSERT_TRUE(observer.observation());
    EXPECT_TRUE(observer.observation()->verified);
    EXPECT_EQ(reader.targets.last(), target());

    // Another paste whose text never shows up: still watched at 1.5 s, gone at the poll after 2 s.
    reader.value = target().before;
    // This begin replaces a verified observation that has no edit, so ending that one adds nothing
    // to the learned list.
    begin();
    advance(1500ms);
    EXPECT_TRUE(observer.observation());
    advance(750ms);
    EXPECT_FALSE(observer.observation());
    EXPECT_TRUE(learned.isEmpty());
    // The 3 s that follow are worth four polls, so a timer left running would show in the count.
    const int reads = reader.readCount();
    advance(3s);
    EXPECT_EQ(reader.readCount(), reads) << "an ended observation kept polling";
}

TEST_F(CorrectionObserverTest, ACorrectionFollowedByQuietIsLearnedAtTheNextDictation)
{
    ASSERT_NO_FATAL_FAILURE(pasteAndCorrect());
    // Taken before the finish, because the learned pair must carry the session of the insertion
    // that was corrected.
    const QUuid session = observer.session();
    advance(5s);
    ASSERT_TRUE(observer.observation());
    // The edit was seen at 1.5 s and the field then stayed the same for 5 s. That quiet is what
    // makes the correction count, and only the two differing words are learned, not the whole
    // stretch.
    observer.finish(true);
    EXPECT_EQ(learned, (QList<Learned>{{QStringLiteral("Cloud"), QStringLiteral("Claude"), session}}));
    EXPECT_FALSE(observer.observation());

    // The next insertion is another session.
    begin();
    EXPECT_NE(observer.session(), session);
}

// Joins the observer to a real DictionaryStore: the first session leaves a candidate, the second
// turns it into an entry and removes the candidate. Each pasteAndCorrect begins anew and so has
// its own session.
TEST_F(CorrectionObserverTest, TheSameCorrectionAfterTwoInsertionsBecomesADictionaryTerm)
{
    SerialQueue queue(kStoreIOQueueLabel);
    StoreIO io(dir.filePath(QStringLiteral("data")), queue, clock);
    DictionaryStore store(io);
    // From here the fixture's callback passes pairs on to this local store. The pointer is cleared
    // at the end of the test, since the fixture and its observer outlive the store.
    dictionary = &store;
    const auto hasTerm = [&] {
        return std::any_of(store.entries().begin(), store.entries().end(),
                           [](const DictEntry &e) { return e.text == QStringLiteral("Claude"); });
    };

    ASSERT_NO_FATAL_FAILURE(pasteAndCorrect());
    advance(5s);
    observer.finish(true);
    EXPECT_EQ(store.learning().candidates.size(), 1);
    EXPECT_FALSE(hasTerm());

    ASSERT_NO_FATAL_FAILURE(pasteAndCorrect());
    advance(5s);
    observer.finish(true);
    EXPECT_TRUE(hasTerm());
    EXPECT_TRUE(store.learning().candidates.isEmpty());
    dictionary = nullptr;
    io.flush();
}

TEST_F(CorrectionObserverTest, AFocusChangeSoonAfterTheCorrectionLearnsNothing)
{
    ASSERT_NO_FATAL_FAILURE(pasteAndCorrect());
    // An unreadable field finishes the watch with evaluation, but at this poll the edit is only
    // 0.75 s old. That is too little quiet, while the 5 s used in other tests are enough.
    reader.value = std::nullopt; // another element has the focus
    advance(750ms);
    EXPECT_FALSE(observer.observation());
    EXPECT_TRUE(learned.isEmpty());
}

// On a busy machine the field may not answer within a read's time: that says nothing about the field, which is read
// again at the next poll, past the paste's arrival window too, and the watch learns as on an idle machine. Unanswered
// to the end, the watch still ends at its lifetime.
TEST_F(CorrectionObserverTest, AReadThatRanOutOfTimeIsMadeAgainAtTheNextPoll)
{
    reader.value = field(kPasted);
    reader.unanswered = true;
    begin();
    advance(3s);
    // Polls at 0.75, 1.5, 2.25 and 3 s. The last two are past the 2 s window in which a missing
    // paste would end the watch, but without an answer nothing is known to be missing.
    EXPECT_EQ(reader.readCount(), 4);
    ASSERT_TRUE(observer.observation()) << "a late answer ended the watch";
    EXPECT_FALSE(observer.observation()->verified);

    // The first answer comes at 3.75 s and still verifies the paste, although it is later than the
    // arrival window.
    reader.unanswered = false;
    advance(750ms);
    ASSERT_TRUE(observer.observation() && observer.observation()->verified);
    reader.value = field(QStringLiteral("Claude code"));
    typingAt = clock.elapsed();
    advance(750ms);
    // Silence after the accepted edit doesn't undo it: the finish judges what was last seen and
    // learns the pair.
    reader.unanswered = true;
    advance(5s);
    ASSERT_TRUE(observer.observation());
    const QUuid session = observer.session();
    observer.finish(true);
    EXPECT_EQ(learned, (QList<Learned>{{QStringLiteral("Cloud"), QStringLiteral("Claude"), session}}));

    // The reader still gives no answer, so this watch is never verified and only its lifetime can
    // end it, between 59 s and 60.5 s.
    begin();
    advance(59s);
    EXPECT_TRUE(observer.observation());
    advance(1500ms);
    EXPECT_FALSE(observer.observation());
    const int reads = reader.readCount();
    advance(3s);
    EXPECT_EQ(reader.readCount(), reads) << "an ended observation kept polling";
}

// Nobody calls finish here. The pair has been quiet for 58 s at the first check and still isn't
// learned, because learning waits for the end of the watch; the first poll past 60 s brings that
// end and evaluates.
TEST_F(CorrectionObserverTest, AtSixtySecondsTheObservationFinishesWithEvaluation)
{
    ASSERT_NO_FATAL_FAILURE(pasteAndCorrect());
    advance(58s); // 59.5 s
    EXPECT_TRUE(observer.observation());
    EXPECT_TRUE(learned.isEmpty());
    advance(750ms); // 60.25 s
    EXPECT_FALSE(observer.observation());
    EXPECT_EQ(learned.size(), 1);
}

// Each case spoils one condition for accepting a change. The last two have a timely key, pressed
// at 0.7 s and 0.8 s old at the poll at 1.5 s, so only the changed neighbour can be the reason to
// abandon.
TEST_F(CorrectionObserverTest, ChangesWithoutTheUsersRecentKeysAreAbandoned)
{
    struct Case {
        const char *name;
        std::optional<Clock::Duration> typing; // relative to the begin
        QString value;
        // Extra time between the verified paste and the change. With 2250 ms the change is seen at
        // 3.75 s, when the key pressed at 0.1 s is 3.65 s old.
        Clock::Duration waitBeforeChange;
    };
    const QString corrected = field(QStringLiteral("Claude code"));
    const QList<Case> cases{
        {"no key at all", std::nullopt, corrected, 0ms},
        {"typing before the paste", -1s, corrected, 0ms},
        {"the last key more than 2 s before the change is seen", 100ms, corrected, 2250ms},
        {"the text before the stretch changed", 700ms, QStringLiteral("Notes: Cloud code - sent"), 0ms},
        {"the text after the stretch changed", 700ms, field(kPasted) + QStringLiteral("!"), 0ms},
    };
    for (const Case &c : cases) {
        clock.advance(10s); // room for typing before the paste
        reader.value = field(kPasted);
        begin();
        // The begin doesn't move the clock, so this is also its time, and a typing of -1 s lies
        // before the paste.
        const Clock::Duration started = clock.elapsed();
        typingAt = c.typing ? std::optional(started + *c.typing) : std::nullopt;
        // The first 750 ms let the poll verify the paste. Without that, the later change would be
        // taken for a paste that hasn't arrived.
        advance(750ms + c.waitBeforeChange);
        ASSERT_TRUE(observer.observation() && observer.observation()->verified) << c.name;
        reader.value = c.value;
        advance(750ms);
        EXPECT_FALSE(observer.observation()) << c.name;
    }
    EXPECT_TRUE(learned.isEmpty());
}

TEST_F(CorrectionObserverTest, ALongPasteEndsThePreviousObservationAndStartsNone)
{
    ASSERT_NO_FATAL_FAILURE(pasteAndCorrect());
    advance(5s);
    const QUuid session = observer.session();
    // One character over the limit of 2000. The begin still ends the previous watch, and evaluates
    // it as finish(true) would, before it declines to start a new one.
    begin(QString(2001, QLatin1Char('x')));
    EXPECT_EQ(learned, (QList<Learned>{{QStringLiteral("Cloud"), QStringLiteral("Claude"), session}}));
    EXPECT_FALSE(observer.observation());
    const int reads = reader.readCount();
    advance(3s);
    EXPECT_EQ(reader.readCount(), reads);

    // Exactly 2000 characters are still watched, so the limit is inclusive.
    begin(QString(2000, QLatin1Char('x')));
    EXPECT_TRUE(observer.observation());
}

TEST_F(CorrectionObserverTest, AStaleBeginDoesNothingAtAll)
{
    ASSERT_NO_FATAL_FAILURE(pasteAndCorrect());
    // Stands for a generation read when a paste was prepared. The finish and the begin that follow
    // both come before it is used, so it no longer matches.
    const QUuid readBeforePaste = observer.generation();
    observer.finish(false); // a new dictation started in between
    begin();
    const QUuid generation = observer.generation();
    const QUuid session = observer.session();
    // A copy, so that it can be compared after the stale call.
    const auto observation = observer.observation();

    // The generation must be checked before anything else: ending the running watch first and then
    // refusing to start would already lose the newer insertion.
    observer.begin(QStringLiteral("other text"), target(), readBeforePaste);
    EXPECT_EQ(observer.generation(), generation);
    EXPECT_EQ(observer.session(), session);
    ASSERT_TRUE(observer.observation());
    EXPECT_EQ(observer.observation()->original, observation->original);
}

TEST_F(CorrectionObserverTest, SwitchingAutomaticLearningOffEndsTheObservationUnlearned)
{
    ASSERT_NO_FATAL_FAILURE(pasteAndCorrect());
    advance(5s);
    // The correction has had its 5 s of quiet and would be learned at a finish. The empty list
    // below therefore shows that the switch discards it, not that it came too early.
    settings.setValue(CorrectionLearning::kAutoLearnKey, false);
    const int reads = reader.readCount();
    advance(750ms);
    EXPECT_FALSE(observer.observation());
    EXPECT_EQ(reader.readCount(), reads) << "the field was read after the switch";
    EXPECT_TRUE(learned.isEmpty());

    // Off, a begin starts nothing; another type than a bool counts as on.
    begin();
    EXPECT_FALSE(observer.observation());
    settings.setValue(CorrectionLearning::kAutoLearnKey, QStringLiteral("false"));
    begin();
    EXPECT_TRUE(observer.observation());
}

TEST_F(CorrectionObserverTest, AReadThatReturnsAfterANewerBeginTouchesNothing)
{
    reader.value = field(kPasted);
    // The reader keeps the answer back, which leaves the first watch with a read under way when
    // the second one begins.
    reader.holding = true;
    begin();
    advance(750ms);
    ASSERT_TRUE(reader.hasPendingRead());

    // A new insertion elsewhere while the old read is on its way.
    reader.holding = false;
    reader.value = QStringLiteral("abc");
    // An empty selection at 1 in "ac" gives the neighbours "a" and "c", so the pasted "b" makes
    // the field read "abc".
    begin(QStringLiteral("b"), EditTarget{AxElement(9), 100, QStringLiteral("ac"), AxRange{1, 0}});
    const QUuid generation = observer.generation();
    // The old read now answers with text that would have verified the first watch. It must not be
    // applied to the second, which is still waiting for its own first poll.
    reader.release(field(kPasted));
    ASSERT_TRUE(pumpUntil([&] { return reader.answered == 1; }));
    ASSERT_TRUE(observer.observation());
    EXPECT_EQ(observer.observation()->original, QStringLiteral("b"));
    EXPECT_FALSE(observer.observation()->verified);
    EXPECT_EQ(observer.generation(), generation);

    // The newer observation goes on alone: one read per poll.
    const int reads = reader.readCount();
    advance(750ms);
    // Two reads here would mean that the late answer had set up a second chain of polls beside the
    // new one.
    EXPECT_EQ(reader.readCount(), reads + 1);
    EXPECT_TRUE(observer.observation()->verified);
}

// The fixture's own observer has no watch, so all reads counted here belong to the scoped one. It
// is destroyed in the middle of a watch, and a poll left behind would reach an object that is
// gone.
TEST_F(CorrectionObserverTest, DestroyedWhileWaitingItStopsQuietly)
{
    reader.value = field(kPasted);
    {
        CorrectionObserver scoped{
            {settings, clock, reader, [] { return std::nullopt; }, [](const QString &, const QString &, const QUuid &) {}}};
        scoped.begin(kPasted, target(), scoped.generation());
        drainEvents();
        clock.advance(750ms);
        drainEvents();
    }
    const int reads = reader.readCount();
    advance(3s);
    EXPECT_EQ(reader.readCount(), reads);
}

// Calls step directly, without polls or a reader. The watch covers "b" in "ébc" from 10 s on, so
// 70 s is exactly its 60 s lifetime, and a key at 11 s is recent for a change at 12 s.
TEST(CorrectionObservation, StepFollowsTheStretchBetweenItsNeighbours)
{
    Observation o;
    o.original = QStringLiteral("b");
    o.prefix = QStringLiteral("é");
    o.suffix = QStringLiteral("c");
    o.previous = o.original;
    o.started = 10s;
    o.verified = true;
    const std::optional<Clock::Duration> typed = 11s;
    struct Case {
        const char *name;
        std::optional<QString> value;
        Clock::Duration now;
        StepOutcome outcome;
    };
    const QList<Case> cases{
        {"unreadable", std::nullopt, 11s, StepOutcome::finish},
        {"sixty seconds", QStringLiteral("ébc"), 70s, StepOutcome::finish},
        {"unchanged", QStringLiteral("ébc"), 12s, StepOutcome::keepWatching},
        {"the prefix decomposed", QStringLiteral("e\u0301bc"), 12s, StepOutcome::keepWatching},
        {"the whole stretch deleted", QStringLiteral("éc"), 12s, StepOutcome::keepWatching},
        {"the prefix changed", QStringLiteral("xbc"), 12s, StepOutcome::abandon},
        {"the suffix changed", QStringLiteral("ébd"), 12s, StepOutcome::abandon},
    };
    for (const Case &c : cases) {
        // A step may change the observation, so each case starts from a fresh copy.
        Observation copy = o;
        EXPECT_EQ(copy.step(c.value, c.now, typed), c.outcome) << c.name;
    }

    // An accepted change back to the original clears the edit.
    Observation edited = o;
    ASSERT_EQ(edited.step(QStringLiteral("éBBc"), 12s, typed), StepOutcome::keepWatching);
    EXPECT_EQ(edited.edited, QStringLiteral("BB"));
    EXPECT_EQ(edited.changedAt, 12s);
    // The stretch is "b" again, so there is nothing left to learn. The key at 12.4 s is needed
    // because going back is a change like any other.
    ASSERT_EQ(edited.step(QStringLiteral("ébc"), 12500ms, 12400ms), StepOutcome::keepWatching);
    EXPECT_FALSE(edited.edited);
    EXPECT_EQ(edited.previous, QStringLiteral("b"));

    // Neighbours that overlap in the value leave no stretch between them.
    Observation overlapping = o;
    // "abc" starts with "ab" and ends with "bc", but the two share the "b": they need 4 characters
    // and the value has 3. Checking the start and the end alone would accept it.
    overlapping.prefix = QStringLiteral("ab");
    overlapping.suffix = QStringLiteral("bc");
    EXPECT_EQ(overlapping.step(QStringLiteral("abc"), 12s, typed), StepOutcome::abandon);
}

// Reads through a fake accessibility tree whose answers can be changed, failed or slowed. The
// default state is a focused text field that reads as "hello".
class ReadWatchedFieldTest : public ::testing::Test {
protected:
    // The tests also call this again for each case. It adds a new window and field and points
    // focus and watched at them, so errors, costs and values set on the last field don't carry
    // over.
    void SetUp() override
    {
        const AxElement window = tree.add(QStringLiteral("AXWindow"));
        field = tree.add(QStringLiteral("AXTextField"), window);
        tree.set(field, AxAttribute::value, QStringLiteral("hello"));
        tree.focused = std::make_pair(field, FakeAccessibilityTree::defaultPid);
        tree.focusCost = 0ms;
        // The text before the paste differs from the value on purpose: the field is recognised by
        // element and process, not by what it holds.
        watched = EditTarget{field, FakeAccessibilityTree::defaultPid, QStringLiteral("hel"), AxRange{3, 0}};
    }

    TestClock clock;
    FakeAccessibilityTree tree{&clock};
    AxElement field;
    EditTarget watched;
};

// Every case must give gone, which tells the watch that its field is lost, as opposed to
// unanswered, which lets it try again.
TEST_F(ReadWatchedFieldTest, OnlyTheSameReadablePlainFieldIsRead)
{
    EXPECT_EQ(CorrectionObserver::readWatchedField(tree, clock, watched), FieldReading::of(QStringLiteral("hello")));

    const AxElement other = tree.add(QStringLiteral("AXTextField"));
    // The same text as in the watched field, so only the element itself can tell the two apart.
    tree.set(other, AxAttribute::value, QStringLiteral("hello"));
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const QList<Case> cases{
        {"nothing focused", [&] { tree.focused.reset(); }},
        {"another element", [&] { tree.focused = std::make_pair(other, FakeAccessibilityTree::defaultPid); }},
        {"another process", [&] { tree.focused->second = 101; }},
        {"no longer a text field", [&] { tree.set(field, AxAttribute::role, QStringLiteral("AXButton")); }},
        {"a password placeholder", [&] { tree.set(field, AxAttribute::placeholderValue, QStringLiteral("Password")); }},
        {"the value unreadable", [&] { tree.fail(field, AxAttribute::value, AxError::failure); }},
        {"the value too long", [&] { tree.set(field, AxAttribute::value, QString(16001, QLatin1Char('x'))); }},
    };
    for (const Case &c : cases) {
        SetUp();
        c.change();
        EXPECT_EQ(CorrectionObserver::readWatchedField(tree, clock, watched), FieldReading::gone()) << c.name;
    }

    SetUp();
    // The longest value that is still read; one unit more is among the cases above.
    tree.set(field, AxAttribute::value, QString(16000, QLatin1Char('x')));
    EXPECT_EQ(CorrectionObserver::readWatchedField(tree, clock, watched).value.size(), 16000);
}

// A message, or the search for the focus, that runs out of its time leaves the field unanswered, not gone: the
// target is only slow. An answer that comes within the time is an answer.
TEST_F(ReadWatchedFieldTest, AnAnswerThatComesTooLateLeavesTheFieldUnanswered)
{
    const auto late = FocusContext::focusTimeout + 1ms;
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const QList<Case> cases{
        {"the search for the focus", [&] { tree.focusCost = late; }},
        {"every message to the field", [&] { tree.setCost(field, late); }},
        {"the role", [&] { tree.fail(field, AxAttribute::role, AxError::cannotComplete); }},
        {"the placeholder", [&] { tree.fail(field, AxAttribute::placeholderValue, AxError::cannotComplete); }},
        {"the value", [&] { tree.fail(field, AxAttribute::value, AxError::cannotComplete); }},
    };
    for (const Case &c : cases) {
        SetUp();
        c.change();
        EXPECT_EQ(CorrectionObserver::readWatchedField(tree, clock, watched), FieldReading::unanswered()) << c.name;
    }

    SetUp();
    // The limit applies to the search and to each message by itself. Together these costs are far
    // more than one timeout, yet the field is read.
    tree.focusCost = FocusContext::focusTimeout - 1ms;
    tree.setCost(field, FocusContext::focusTimeout);
    EXPECT_EQ(CorrectionObserver::readWatchedField(tree, clock, watched), FieldReading::of(QStringLiteral("hello")));
}

TEST_F(ReadWatchedFieldTest, AFocusedPasswordFieldIsNeverRead)
{
    // Even the field that was watched: a password field stands for secure keyboard entry.
    tree.set(field, AxAttribute::role, QStringLiteral("AXSecureTextField"));
    // Clears the log so that the counts below cover this one read. The role alone must decide,
    // before the value or the selection is asked for.
    tree.clearMessages();
    EXPECT_EQ(CorrectionObserver::readWatchedField(tree, clock, watched), FieldReading::gone());
    EXPECT_EQ(tree.messageCount(field, AxAttribute::value), 0);
    EXPECT_EQ(tree.messageCount(field, AxAttribute::selectedTextRange), 0);
}

} // namespace
