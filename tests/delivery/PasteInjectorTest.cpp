#include "delivery/PasteInjector.h"

#include "FakeClipboard.h"
#include "FakeFrontmostApplication.h"
#include "FakeKeyHandlingProbe.h"
#include "FakeKeySynthesizer.h"
#include "TestClock.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Modifier = KeySynthesizer::Modifier;

namespace {

// What a task that ends at once comes to: the fakes answer at once.
template <typename T> T now(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<void> {
        *o = co_await std::move(t);
    }(std::move(task), out);
    EXPECT_TRUE(out->has_value()) << "it did not end at once";
    return out->value_or(T{});
}

ClipboardItem textItem(const QString &text)
{
    return {{{Clipboard::textType, text.toUtf8()}}};
}

class PasteInjectorTest : public ::testing::Test {
protected:
    PasteInjectorTest()
    {
        front.setApp(4242, QStringLiteral("Gedit"));
        front.window = 7;
        keys.onSend = [this] { textAtSend.append(clipboard.text().value_or(QString())); };
    }

    const QList<ClipboardItem> imageAndText{ClipboardItem{{
        {Clipboard::textType, QByteArray("caption")},
        {QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\1\2", 11)},
        {QStringLiteral("text/html"), QByteArray("<img>")},
    }}};

    // Pastes as the delivery does: the user's clipboard is read first (at once here: the fake answers at once
    // unless told to hold its reads).
    static PasteInjector::ClipboardKept pasteSaved(PasteInjector &paster, const QString &text)
    {
        QCoro::Task<void> save = paster.awaitSave();
        return now(paster.paste(text));
    }
    PasteInjector::ClipboardKept paste(const QString &text) { return pasteSaved(injector, text); }
    // A paste that may not end at once: what it comes to, once it has.
    std::shared_ptr<std::optional<PasteInjector::ClipboardKept>> startPaste(const QString &text, bool again = false)
    {
        auto kept = std::make_shared<std::optional<PasteInjector::ClipboardKept>>();
        [](PasteInjector &p, QString t, bool a,
           std::shared_ptr<std::optional<PasteInjector::ClipboardKept>> out) -> QCoro::Task<void> {
            *out = co_await p.paste(t, a);
        }(injector, text, again, kept);
        return kept;
    }
    // What awaitRead() of the paste just made comes to, once it has.
    struct ReadingSeen {
        std::optional<PasteInjector::Reading> reading;
    };
    std::shared_ptr<ReadingSeen> watchReading()
    {
        auto seen = std::make_shared<ReadingSeen>();
        [](PasteInjector &p, std::shared_ptr<ReadingSeen> out) -> QCoro::Task<void> {
            out->reading = co_await p.awaitRead();
        }(injector, seen);
        return seen;
    }

    // What awaitRestore() of the paste just made comes to, once it has.
    std::shared_ptr<std::optional<PasteInjector::Restore>> watchRestore()
    {
        auto seen = std::make_shared<std::optional<PasteInjector::Restore>>();
        [](PasteInjector &p, std::shared_ptr<std::optional<PasteInjector::Restore>> out) -> QCoro::Task<void> {
            *out = co_await p.awaitRestore();
        }(injector, seen);
        return seen;
    }

    TestClock clock;
    FakeClipboard clipboard;
    FakeClipboard primary;
    FakeKeySynthesizer keys;
    FakeFrontmostApplication front;
    FakeKeyHandlingProbe keysHandled{clock};
    PasteInjector injector{clipboard, primary, keys, keysHandled, front, clock};
    QStringList textAtSend;
};

TEST_F(PasteInjectorTest, PastesAndRestoresEveryTypeAfterTheDelay)
{
    clipboard.userCopies(imageAndText);
    paste(QStringLiteral("你好，世界"));

    EXPECT_EQ(textAtSend, QStringList{QStringLiteral("你好，世界")});
    ASSERT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(keys.sent[0], (KeySynthesizer::KeyStroke{9, Modifier::command}));

    clock.advance(599ms);
    EXPECT_EQ(clipboard.text(), QStringLiteral("你好，世界"));
    clock.advance(1ms);
    EXPECT_EQ(clipboard.content(), imageAndText);
    EXPECT_FALSE(injector.isRestorePending());
    EXPECT_EQ(primary.changeCount(), 0) << "an ordinary application does not get the primary selection";
}

TEST_F(PasteInjectorTest, EmptyClipboardKeepsTheText)
{
    front.window.reset();
    paste(QStringLiteral("dictated"));
    EXPECT_FALSE(injector.isRestorePending());
    EXPECT_EQ(clock.pendingCount(), 0);
    clock.advance(5s);
    EXPECT_EQ(clipboard.text(), QStringLiteral("dictated"));
}

TEST_F(PasteInjectorTest, SecondPasteRestoresTheClipboardFromBeforeTheFirst)
{
    clipboard.userCopies(imageAndText);
    paste(QStringLiteral("one"));
    clock.advance(300ms);
    paste(QStringLiteral("two"));
    clock.advance(300ms);
    EXPECT_EQ(clipboard.text(), QStringLiteral("two")) << "the first restore never runs";
    clock.advance(300ms);
    EXPECT_EQ(clipboard.content(), imageAndText);
    EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

TEST_F(PasteInjectorTest, UserCopyAfterThePasteWins)
{
    clipboard.userCopies(imageAndText);
    paste(QStringLiteral("one"));
    clock.advance(200ms);
    clipboard.userCopiesText(QStringLiteral("user copy"));
    clock.advance(1s);
    EXPECT_EQ(clipboard.content(), QList<ClipboardItem>{textItem(QStringLiteral("user copy"))});
    EXPECT_FALSE(injector.isRestorePending());
}

TEST_F(PasteInjectorTest, UserCopyBetweenTwoPastesIsWhatComesBack)
{
    clipboard.userCopies(imageAndText);
    paste(QStringLiteral("one"));
    clock.advance(200ms);
    clipboard.userCopiesText(QStringLiteral("user copy"));
    clock.advance(100ms);
    paste(QStringLiteral("two"));
    EXPECT_EQ(now(injector.readClipboard()).text, QStringLiteral("user copy"));
    clock.advance(600ms);
    EXPECT_EQ(clipboard.content(), QList<ClipboardItem>{textItem(QStringLiteral("user copy"))});
}

TEST_F(PasteInjectorTest, AClipboardSavedAheadIsWhatComesBackUnlessItChangedSince)
{
    struct Case {
        const char *what;
        bool copyBetween; // another program copies between the read ahead and the paste
        int readsByPaste;
        QList<ClipboardItem> restored;
    };
    const QList<ClipboardItem> newer{textItem(QStringLiteral("newer"))};
    for (const Case &c : {Case{"nothing changed", false, 0, imageAndText}, Case{"a copy in between", true, 1, newer}}) {
        FakeClipboard board;
        PasteInjector paster{board, primary, keys, keysHandled, front, clock};
        board.userCopies(imageAndText);
        paster.saveClipboard();
        EXPECT_EQ(board.itemReads, 1) << c.what;
        if (c.copyBetween)
            board.userCopies(newer);
        pasteSaved(paster, QStringLiteral("dictated"));
        EXPECT_EQ(board.itemReads, 1 + c.readsByPaste) << c.what;
        EXPECT_EQ(board.text(), QStringLiteral("dictated")) << c.what;
        clock.advance(PasteInjector::restoreDelay);
        EXPECT_EQ(board.content(), c.restored) << c.what;
    }

    // While a restore is pending there is nothing to read: the content from before the first paste comes back.
    clipboard.userCopies(imageAndText);
    paste(QStringLiteral("one"));
    const int reads = clipboard.itemReads;
    injector.saveClipboard();
    paste(QStringLiteral("two"));
    EXPECT_EQ(clipboard.itemReads, reads) << "our own text is never saved";
    clock.advance(PasteInjector::restoreDelay);
    EXPECT_EQ(clipboard.content(), imageAndText);
}

TEST_F(PasteInjectorTest, ReadClipboardAnswersTheUsersContentWhileARestoreIsPending)
{
    clipboard.userCopies({ClipboardItem{{
        {Clipboard::textType, QByteArray("notes")},
        {Clipboard::uriListType, QByteArray("# copied\r\nfile:///tmp/a.txt\r\nfile:///tmp/%E4%BD%A0.png\r\n")},
    }}});
    paste(QStringLiteral("pasted"));
    clock.advance(100ms);

    const auto during = now(injector.readClipboard());
    EXPECT_EQ(during.text, QStringLiteral("notes"));
    EXPECT_EQ(during.files, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
                                         QUrl::fromLocalFile(QStringLiteral("/tmp/你.png"))}));

    clock.advance(500ms);
    clipboard.userCopiesText(QStringLiteral("later"));
    EXPECT_EQ(now(injector.readClipboard()), (PasteInjector::ClipboardContents{QStringLiteral("later"), {}}));
}

TEST_F(PasteInjectorTest, SavedItemsThatAreNotUsableArePassedOver)
{
    clipboard.userCopies({
        ClipboardItem{{{Clipboard::textType, QByteArray("\xff\xfe broken")},
                       {Clipboard::uriListType, QByteArray("file:///tmp/\xff")}}},
        ClipboardItem{{{QStringLiteral("image/png"), QByteArray("png")}}},
        ClipboardItem{{{Clipboard::textType, QByteArray("second")},
                       {Clipboard::uriListType,
                        QByteArray("https://example.com/x\nnot a url %%\n\nfile:///tmp/kept\nfile://\n")}}},
        ClipboardItem{{{Clipboard::textType, QByteArray("third")}}},
    });
    paste(QStringLiteral("pasted"));
    const auto contents = now(injector.readClipboard());
    EXPECT_EQ(contents.text, QStringLiteral("second"));
    EXPECT_EQ(contents.files, QList<QUrl>{QUrl(QStringLiteral("file:///tmp/kept"))});
}

TEST_F(PasteInjectorTest, ReadClipboardWithoutRestoreReadsTheClipboard)
{
    clipboard.userCopies({ClipboardItem{{{Clipboard::textType, QByteArray("\xc3")}}}});
    EXPECT_EQ(now(injector.readClipboard()), PasteInjector::ClipboardContents{});
    clipboard.userCopies({ClipboardItem{{{Clipboard::uriListType, QByteArray("file:///a\nfile:///b")}}}});
    EXPECT_EQ(now(injector.readClipboard()).files,
              (QList<QUrl>{QUrl(QStringLiteral("file:///a")), QUrl(QStringLiteral("file:///b"))}));
}

// GNOME Terminal switches its paste key on only once it has read the new content's type list; other programs ask
// for the data when the key comes.
TEST_F(PasteInjectorTest, TheKeyWaitsForTheTypeListRequestOnlyWhereTheProgramNeedsIt)
{
    front.window = 77;
    const struct {
        const char *wmClass;
        bool waits;
    } cases[] = {{"Gnome-terminal-server", true}, {"Gedit", false}, {"Konsole", false}, {"XTerm", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wmClass);
        front.setApp(4242, QString::fromLatin1(c.wmClass));
        clipboard.typeListWaits.clear();
        qsizetype waitsAtSend = -1;
        keys.onSend = [&] { waitsAtSend = clipboard.typeListWaits.size(); };
        paste(QStringLiteral("text"));
        ASSERT_EQ(waitsAtSend, c.waits ? 1 : 0);
        if (c.waits) {
            EXPECT_EQ(clipboard.typeListWaits[0], std::make_pair(quint64(77), clipboard.changeCount()))
                << "the wait is for the target's window, after our write";
        }
    }
}

// A terminal slow to ask for the type list holds up only its own paste, on the clock: the key goes once it asks, or
// at the bound whatever it does; a paste that comes meanwhile writes nothing before those keys are sent.
TEST_F(PasteInjectorTest, TheWaitForTheTypeListIsBoundedAndHoldsUpOnlyTheNextPaste)
{
    front.window = 77;
    front.setApp(4242, QStringLiteral("Gnome-terminal-server"));
    clipboard.holdTypeLists = true;

    const auto first = startPaste(QStringLiteral("one"));
    EXPECT_FALSE(*first) << "the paste waits for the type list";
    const auto second = startPaste(QStringLiteral("two"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("one")) << "the next paste waits for the keys of the one before";
    clock.advance(PasteInjector::typeListWait - 1ms);
    EXPECT_TRUE(textAtSend.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(textAtSend, QStringList{QStringLiteral("one")}) << "the key goes at the bound";
    EXPECT_TRUE(*first);
    ASSERT_TRUE(pumpUntil([&] { return clipboard.text() == QStringLiteral("two"); }));
    EXPECT_EQ(clipboard.typeListWaits.size(), 2);
    clipboard.answerTypeLists();
    EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("one"), QStringLiteral("two")})) << "the key goes once it asks";
    EXPECT_TRUE(*second);
}

// Whatever the program, a busy target reads the text well after its key (a program stopped for a while, a loaded
// machine): the user's content comes back only once the target's program has read it, no sooner than the delay.
// One that has not read it by the deadline gets nothing restored over it: the text stays for its late read, and the
// paste is reported unread.
TEST_F(PasteInjectorTest, TheRestoreWaitsForTheTargetsReadHoweverLate)
{
    front.window = 77;
    for (const char *wmClass : {"Gedit", "Gnome-terminal-server", "XTerm"}) {
        SCOPED_TRACE(wmClass);
        front.setApp(4242, QString::fromLatin1(wmClass));
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        primary.readByTarget = false;
        paste(QStringLiteral("one"));
        const auto seen = watchReading();
        clock.advance(4980ms);
        EXPECT_EQ(clipboard.text(), QStringLiteral("one"));
        EXPECT_TRUE(injector.isRestorePending());
        EXPECT_FALSE(seen->reading);
        EXPECT_EQ(now(injector.readClipboard()).text, QStringLiteral("caption")) << "the user's content, as before";
        clipboard.targetReads();
        EXPECT_EQ(seen->reading, PasteInjector::Reading::read) << "seen as it happens";
        EXPECT_EQ(clipboard.content(), imageAndText);
        EXPECT_FALSE(injector.isRestorePending());
        // Read that late, the window itself is answered with its text a while longer: that bound is all that waits,
        // and a later paste into the window waits for it (a key still queued behind that read reads the text).
        EXPECT_EQ(clipboard.textFor(77), QStringLiteral("one"));
        EXPECT_EQ(clock.pendingCount(), 1) << "nothing polls for the read";
        const auto two = startPaste(QStringLiteral("two"));
        EXPECT_FALSE(*two);
        clock.advance(PasteInjector::restoreDeadline);
        EXPECT_TRUE(*two);

        // Read at once: reported at once, the content back after the delay.
        const auto quick = watchReading();
        EXPECT_EQ(quick->reading, PasteInjector::Reading::read);
        EXPECT_EQ(clipboard.text(), QStringLiteral("two"));
        clock.advance(PasteInjector::restoreDelay);
        EXPECT_EQ(clipboard.content(), imageAndText);

        clipboard.readByTarget = false;
        paste(QStringLiteral("never read"));
        const auto never = watchReading();
        clock.advance(PasteInjector::restoreDeadline - 1ms);
        EXPECT_FALSE(never->reading);
        clock.advance(1ms);
        EXPECT_EQ(never->reading, PasteInjector::Reading::unread);
        EXPECT_FALSE(injector.isRestorePending());
        clock.advance(10s);
        EXPECT_EQ(clipboard.text(), QStringLiteral("never read")) << "left for the target's late read";
    }

    // An empty clipboard has nothing to restore, but the read is still awaited.
    FakeClipboard empty;
    PasteInjector paster{empty, primary, keys, keysHandled, front, clock};
    front.setApp(4242, QStringLiteral("Gedit"));
    empty.readByTarget = false;
    pasteSaved(paster, QStringLiteral("alone"));
    std::optional<PasteInjector::Reading> reading;
    [](PasteInjector &p, std::optional<PasteInjector::Reading> &out) -> QCoro::Task<void> {
        out = co_await p.awaitRead();
    }(paster, reading);
    clock.advance(PasteInjector::restoreDeadline);
    EXPECT_EQ(reading, PasteInjector::Reading::unread);
    EXPECT_EQ(empty.text(), QStringLiteral("alone"));
}

// A window that reads only after the delay was busy when its keys went: its first read may answer our write's change
// of owner (a paste button that follows the clipboard) while its paste keys still wait, in its events or in an input
// method. Everyone else gets the user's content back at that read, but the window's program is answered with the text
// for the deadline's length after it; a later paste into it waits for that bound's end, so that a key still queued
// reads the first text, and then keeps its own. A window that read in time is answered as everyone else once the
// content is back, so that the user can paste it there.
TEST_F(PasteInjectorTest, AWindowThatReadsAfterTheDelayIsAnsweredWithItsTextForTheBoundAfterThatRead)
{
    struct Case {
        const char *what;
        std::chrono::milliseconds readAfter;
        bool answeredWithText; // after the restore
    };
    front.window = 77;
    for (const Case &c :
         {Case{"read at once", 0ms, false}, Case{"read within the delay", 590ms, false},
          Case{"read after the delay", 1500ms, true}, Case{"read just before the deadline", 4980ms, true}}) {
        SCOPED_TRACE(c.what);
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        paste(QStringLiteral("one"));
        clock.advance(c.readAfter);
        clipboard.targetReads();
        clock.advance(std::max(PasteInjector::restoreDelay - c.readAfter, std::chrono::milliseconds(0)));
        EXPECT_EQ(clipboard.content(), imageAndText) << "back for everyone else";
        EXPECT_EQ(clipboard.textFor(77), c.answeredWithText ? QStringLiteral("one") : QStringLiteral("caption"));
        if (!c.answeredWithText)
            continue;
        clock.advance(PasteInjector::restoreDeadline - 1ms);
        EXPECT_EQ(clipboard.textFor(77), QStringLiteral("one"));
        clock.advance(1ms);
        EXPECT_EQ(clipboard.textFor(77), QStringLiteral("caption"));
    }

    // A paste into the window within that bound waits for its end, and then answers it with its own text.
    clipboard.userCopies(imageAndText);
    clipboard.readByTarget = false;
    paste(QStringLiteral("one"));
    clock.advance(1500ms);
    clipboard.targetReads();
    clock.advance(1s);
    clipboard.readByTarget = false;
    const auto two = startPaste(QStringLiteral("two"));
    EXPECT_FALSE(*two);
    EXPECT_EQ(clipboard.textFor(77), QStringLiteral("one"));
    clock.advance(PasteInjector::restoreDeadline - 1s - 1ms);
    EXPECT_FALSE(*two);
    clock.advance(1ms);
    EXPECT_TRUE(*two);
    EXPECT_EQ(clipboard.textFor(77), QStringLiteral("two")) << "the first read's bound is over";
    clipboard.targetReads();
    clock.advance(PasteInjector::restoreDeadline);
    EXPECT_EQ(clipboard.content(), imageAndText);
    EXPECT_EQ(clipboard.textFor(77), QStringLiteral("caption"));
}

// A window whose program reads the clipboard at every change of owner reads our write at once, while an input method
// holds its paste keys (fcitx5 standing still): that read is not its paste. Known handled long after that read, the
// keys handed back read once more, however late the busy window takes them: the user's clipboard comes back for
// everyone else at that read, and the window keeps its text for the delay after it (the reads one key makes come
// together). A window that does not read again within the bound after the keys were handled, or keys not known handled
// within the bound, leave the dictation in place, the window answered with it, and the restore says it was given up.
TEST_F(PasteInjectorTest, AReadBeforeTheKeysAreKnownHandledIsNotThePaste)
{
    struct Case {
        const char *what;
        std::optional<std::chrono::milliseconds> handledAfter;
        // When the key handed back reads, after the keys were known handled.
        std::optional<std::chrono::milliseconds> keyReadsAfter;
    };
    front.window = 77;
    for (const Case &c : {Case{"handled after 2 s, the key read 0.4 s later", 2000ms, 400ms},
                          Case{"handled after 2 s, the key read 0.7 s later", 2000ms, 700ms},
                          Case{"handled after 2 s, no read for the key", 2000ms, std::nullopt},
                          Case{"not handled within the bound", std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        keysHandled.holdAnswers = true;
        paste(QStringLiteral("one"));
        const auto reading = watchReading();
        const auto restore = watchRestore();
        clock.advance(180ms);
        clipboard.targetReads();
        EXPECT_EQ(reading->reading, PasteInjector::Reading::read);
        clock.advance(PasteInjector::restoreDelay);
        EXPECT_EQ(clipboard.text(), QStringLiteral("one")) << "not back while the keys may be held";
        EXPECT_FALSE(*restore);
        if (c.handledAfter) {
            clock.advance(*c.handledAfter - 780ms);
            keysHandled.answerHeld();
            EXPECT_FALSE(*restore) << "the read came long before the keys were handled: the key still reads";
            if (c.keyReadsAfter) {
                clock.advance(*c.keyReadsAfter);
                EXPECT_EQ(clipboard.textFor(77), QStringLiteral("one")) << "the key handed back reads the dictation";
                clipboard.targetReadsAgain();
                EXPECT_EQ(clipboard.content(), imageAndText) << "back for everyone else";
                EXPECT_EQ(*restore, PasteInjector::Restore::back);
                clock.advance(PasteInjector::restoreDelay - 1ms);
                EXPECT_EQ(clipboard.textFor(77), QStringLiteral("one"));
                clock.advance(1ms);
                EXPECT_EQ(clipboard.textFor(77), QStringLiteral("caption"));
            } else {
                clock.advance(PasteInjector::restoreDeadline - 1ms);
                EXPECT_FALSE(*restore);
                clock.advance(1ms);
                EXPECT_EQ(*restore, PasteInjector::Restore::givenUp);
                EXPECT_EQ(clipboard.text(), QStringLiteral("one")) << "the dictation stays";
                EXPECT_TRUE(clipboard.answers.contains(77)) << "a key held longer still reads it";
                clock.advance(PasteInjector::lateReadBound);
                EXPECT_FALSE(clipboard.answers.contains(77));
            }
        } else {
            clock.advance(PasteInjector::restoreDeadline - 780ms - 1ms);
            EXPECT_FALSE(*restore);
            clock.advance(1ms);
            EXPECT_EQ(*restore, PasteInjector::Restore::givenUp);
            EXPECT_EQ(clipboard.text(), QStringLiteral("one")) << "the dictation stays";
            clock.advance(10s);
            EXPECT_TRUE(clipboard.answers.contains(77)) << "the keys held longer still read it";
            clock.advance(PasteInjector::lateReadBound);
            EXPECT_FALSE(clipboard.answers.contains(77));
        }
        keysHandled.holdAnswers = false;
    }
    EXPECT_EQ(keysHandled.asked, (QList<quint64>{77, 77, 77, 77}));
}

// A window reads for its paste key a moment before the question about its keys is answered (the input method's answer
// comes after the window's own), and a second dictation follows at once. Where an input method stood between, it may
// hand a key back late, and the window is answered with the first text for the delay after the answer: the second
// waits. Where none did, nothing hands a key back, and the second goes at once; the user's clipboard comes back after
// its read all the same.
TEST_F(PasteInjectorTest, AReadJustBeforeTheKeysAreKnownHandledHoldsTheNextPasteOnlyBehindAnInputMethod)
{
    using Outcome = KeyHandlingProbe::Outcome;
    struct Case {
        const char *what;
        Outcome answer;
        std::chrono::milliseconds secondWaits;
    };
    front.window = 77;
    for (const Case &c : {Case{"an input method between", Outcome::handled, PasteInjector::restoreDelay - 100ms},
                          Case{"no input method between", Outcome::handledByWindow, 0ms}}) {
        SCOPED_TRACE(c.what);
        textAtSend.clear();
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        keysHandled.holdAnswers = true;
        keysHandled.answer = c.answer;
        paste(QStringLiteral("第一段"));
        clock.advance(5ms);
        clipboard.targetReads();
        clock.advance(10ms);
        keysHandled.answerHeld();
        clock.advance(100ms);

        clipboard.readByTarget = false;
        const auto second = startPaste(QStringLiteral("第二段"));
        if (c.secondWaits > 0ms) {
            clock.advance(c.secondWaits - 1ms);
            EXPECT_FALSE(*second) << "a key handed back late still reads the first text";
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第一段"));
            clock.advance(1ms);
        }
        ASSERT_TRUE(*second);
        EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("第一段"), QStringLiteral("第二段")}));
        EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第二段"));
        keysHandled.answerHeld();
        clipboard.targetReads();
        clock.advance(PasteInjector::restoreDelay);
        EXPECT_EQ(clipboard.content(), imageAndText) << "the user's clipboard is back";
        keysHandled.holdAnswers = false;
        clock.advance(PasteInjector::lateReadBound);
    }
}

// Two windows of one program are one requestor, as the X11 clipboard tells requests apart: a paste into the second
// within the bound that the first's late read keeps that program answered with its text waits for that bound's end
// (a key of the first's still queued reads what the program is answered with), and is the program's answer from then
// on: the second window's read brings the user's clipboard back, and nothing is taken for a newer copy. A paste into
// one window waits for the other's read as for its own.
TEST_F(PasteInjectorTest, AnotherWindowOfTheSameProgramWaitsForTheFirstsBoundThenKeepsItsOwnAnswer)
{
    clipboard.programs = {{77, 1}, {78, 1}};
    front.window = 77;
    clipboard.userCopies(imageAndText);
    clipboard.readByTarget = false;
    paste(QStringLiteral("one"));
    clock.advance(1500ms);
    clipboard.targetReads();
    EXPECT_EQ(clipboard.content(), imageAndText);
    EXPECT_EQ(clipboard.textFor(78), QStringLiteral("one")) << "the program is answered with the first text";

    clock.advance(1s);
    front.window = 78;
    clipboard.readByTarget = false;
    const auto two = startPaste(QStringLiteral("two"));
    EXPECT_FALSE(*two);
    clock.advance(PasteInjector::restoreDeadline - 1s);
    ASSERT_TRUE(*two) << "the first read's bound is over";
    const auto second = watchReading();
    const auto restore = watchRestore();
    EXPECT_EQ(clipboard.textFor(78), QStringLiteral("two"));
    EXPECT_FALSE(second->reading);
    clipboard.targetReads();
    EXPECT_EQ(second->reading, PasteInjector::Reading::read);
    clock.advance(PasteInjector::restoreDelay);
    EXPECT_EQ(clipboard.content(), imageAndText) << "the user's clipboard is back";
    EXPECT_EQ(*restore, PasteInjector::Restore::back);

    clock.advance(PasteInjector::restoreDeadline);
    clipboard.readByTarget = false;
    paste(QStringLiteral("three"));
    front.window = 77;
    const auto fourth = startPaste(QStringLiteral("four"));
    EXPECT_FALSE(*fourth) << "waits for the other window's read";
    clipboard.targetReads();
    EXPECT_TRUE(*fourth);
    EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                       QStringLiteral("four")}));
}

// The user's clipboard is read ahead, and whatever its owner does, the paste goes on: a read still under way at the
// paste gets saveWait, and a content that cannot be read or kept is said, with its reason, never restored wrongly.
// A type too large to keep on its own (a huge picture) is said too, and the rest comes back.
TEST_F(PasteInjectorTest, AClipboardThatCannotBeSavedLetsThePasteGoOnAndSaysSo)
{
    using Status = ClipboardRead::Status;
    using Kept = PasteInjector::ClipboardKept;
    struct Case {
        const char *what;
        std::optional<Status> answer; // none: never answers
        Clock::Duration answeredAfter;
        Kept kept;
        QStringList leftOut = {};
    };
    const Case cases[] = {
        {"answers within the bound", Status::complete, 999ms, Kept::saved},
        {"still handing it over when the paste is due", std::nullopt, 0ms, Kept::late},
        {"its owner went silent", Status::unanswered, 300ms, Kept::late},
        {"its owner exits", Status::ownerGone, 300ms, Kept::unreadable},
        {"too large to keep", Status::tooLarge, 300ms, Kept::tooLarge},
        {"one type too large to keep", Status::complete, 300ms, Kept::partlyTooLarge, {QStringLiteral("image/png")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeClipboard board;
        FakeKeySynthesizer synth;
        PasteInjector paster{board, primary, synth, keysHandled, front, clock};
        board.userCopies(imageAndText);
        board.holdReads = true;
        board.readLeftOut = c.leftOut;
        paster.saveClipboard();
        ASSERT_EQ(board.heldReads(), 1);
        bool saved = false;
        [](PasteInjector &p, bool &done) -> QCoro::Task<void> {
            co_await p.awaitSave();
            done = true;
        }(paster, saved);
        EXPECT_EQ(board.itemReads, 1) << "the read under way is awaited, not started again";
        if (c.answer) {
            clock.advance(c.answeredAfter);
            board.finishReads(*c.answer);
        } else {
            clock.advance(PasteInjector::saveWait - 1ms);
            EXPECT_FALSE(saved);
            clock.advance(1ms);
        }
        EXPECT_TRUE(saved);
        EXPECT_EQ(now(paster.paste(QStringLiteral("dictated"))), c.kept);
        EXPECT_EQ(synth.sent.size(), 1) << "the keys go all the same";
        EXPECT_EQ(board.heldReads(), 0) << "a read given up is cancelled";
        clock.advance(PasteInjector::restoreDeadline);
        const bool comesBack = c.kept == Kept::saved || c.kept == Kept::partlyTooLarge;
        EXPECT_EQ(board.content(),
                  comesBack ? imageAndText : QList<ClipboardItem>{textItem(QStringLiteral("dictated"))});
    }
}

// A clipboard manager reads what we write and takes the clipboard over, offering the same text: the target then
// reads from the manager, unseen, so nothing may come back over it (the target would paste the user's old content).
// The text stays, and the paste reports the take-over. After the target's read, a manager's copy of our text is no
// newer copy of the user's, whose content comes back over it.
TEST_F(PasteInjectorTest, AClipboardManagersTakeOverIsNeverRestoredOverBlind)
{
    front.window = 77;
    clipboard.userCopies(imageAndText);
    clipboard.readByTarget = false; // the target reads from the manager
    paste(QStringLiteral("听写的文字"));
    const auto seen = watchReading();
    clock.advance(100ms);
    clipboard.managerTakesOver(QStringLiteral("听写的文字"));
    EXPECT_EQ(seen->reading, PasteInjector::Reading::takenOver);
    EXPECT_FALSE(injector.isRestorePending());
    clock.advance(PasteInjector::restoreDeadline * 2);
    EXPECT_EQ(clipboard.text(), QStringLiteral("听写的文字")) << "the target's late read gets the dictation";

    // Read first, then taken over: the user's content comes back at the delay.
    clipboard.userCopies(imageAndText);
    paste(QStringLiteral("第二段"));
    const auto readFirst = watchReading();
    clipboard.targetReads();
    EXPECT_EQ(readFirst->reading, PasteInjector::Reading::read);
    clipboard.managerTakesOver(QStringLiteral("第二段"));
    clock.advance(PasteInjector::restoreDelay);
    EXPECT_EQ(clipboard.content(), imageAndText);
}

// A new owner offering exactly the pasted text is a manager only where it reacts within moments of the keys or holds
// CLIPBOARD_MANAGER; the user's own copy of the dictated text, or any other content, is the user's newer copy, which
// stays and is never taken for a take-over.
TEST_F(PasteInjectorTest, TheUsersOwnCopyDuringTheHoldIsNeverTakenForAManagersOrOverwritten)
{
    front.window = 77;
    struct Case {
        const char *what;
        Clock::Duration after;
        QList<ClipboardItem> copy;
        bool byManager;
        PasteInjector::Reading reading;
    };
    const Case cases[] = {
        {"the dictated text, copied by the user later",
         2s,
         {textItem(QStringLiteral("第三段"))},
         false,
         PasteInjector::Reading::unknown},
        {"the dictated text, by the program holding CLIPBOARD_MANAGER",
         2s,
         {textItem(QStringLiteral("第三段"))},
         true,
         PasteInjector::Reading::takenOver},
        {"the dictated text with more types",
         200ms,
         {ClipboardItem{{{Clipboard::textType, QByteArray("第三段")},
                         {QStringLiteral("text/html"), QByteArray("<b>第三段</b>")}}}},
         false,
         PasteInjector::Reading::unknown},
        {"another text", 200ms, {textItem(QStringLiteral("另一段"))}, false, PasteInjector::Reading::unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        paste(QStringLiteral("第三段"));
        const auto seen = watchReading();
        clock.advance(c.after);
        if (c.byManager)
            clipboard.managerTakesOver(QStringLiteral("第三段"));
        else
            clipboard.userCopies(c.copy);
        clock.advance(PasteInjector::restoreDeadline);
        EXPECT_EQ(clipboard.content(), c.copy);
        EXPECT_EQ(seen->reading, c.reading);
        EXPECT_FALSE(injector.isRestorePending());
    }
}

// Two dictations into one busy window: the second waits for the first's read (and, read that late, for the while the
// window keeps the first text) before its text takes the clipboard, so each arrives once and in order. A first paste
// never read by its deadline is reported superseded (its text is in the history), and the user's content still comes
// back after the second's read.
TEST_F(PasteInjectorTest, ASecondPasteWaitsForTheFirstsRead)
{
    front.window = 77;
    clipboard.userCopies(imageAndText);
    clipboard.readByTarget = false;

    paste(QStringLiteral("第一段"));
    const auto first = watchReading();
    clock.advance(2s);
    const auto second = startPaste(QStringLiteral("第二段"));
    clock.advance(1s);
    EXPECT_FALSE(*second) << "waits for the first read";
    EXPECT_EQ(textAtSend, QStringList{QStringLiteral("第一段")});
    clipboard.targetReads();
    EXPECT_EQ(first->reading, PasteInjector::Reading::read);
    // Read that late, the window keeps the first text a while: a key still queued behind that read reads it.
    EXPECT_FALSE(*second);
    clock.advance(PasteInjector::restoreDeadline);
    EXPECT_EQ(*second, PasteInjector::ClipboardKept::saved);
    EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("第一段"), QStringLiteral("第二段")}));
    clock.advance(PasteInjector::restoreDelay);
    EXPECT_EQ(clipboard.content(), imageAndText);

    // Never read: the second goes at the first's deadline, and the window's keys still queued read it in place of the
    // first; new keys would paste it twice.
    clipboard.readByTarget = false;
    paste(QStringLiteral("第三段"));
    const auto third = watchReading();
    EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第三段"));
    clock.advance(1s);
    const auto fourth = startPaste(QStringLiteral("第四段"));
    clock.advance(PasteInjector::restoreDeadline - 1s - 1ms);
    EXPECT_FALSE(*fourth);
    clock.advance(1ms);
    EXPECT_EQ(third->reading, PasteInjector::Reading::superseded);
    EXPECT_TRUE(*fourth);
    EXPECT_EQ(textAtSend.last(), QStringLiteral("第三段")) << "no new keys";
    EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第四段"));
    clipboard.targetReads();
    clock.advance(PasteInjector::restoreDelay);
    EXPECT_EQ(clipboard.content(), imageAndText) << "the user's content from before the first";

    // The same text once more (keys an input method swallowed) does not wait.
    clipboard.readByTarget = false;
    paste(QStringLiteral("第五段"));
    EXPECT_TRUE(*startPaste(QStringLiteral("第五段"), true));
}

// A program that reads the clipboard at every change of owner reads our write at once, while its input method holds
// the paste keys (fcitx5 standing still) and a second dictation comes for the same window or another of the program's:
// the second waits until the first's keys are known handled and the window has read once more for them (however busy
// it is as the key is handed back, past the delay too), and then the delay after that read, so that each text arrives
// once and in order. Keys not known handled within the bound, or handled but never read for, may still read either
// text at any time: the second is not sent, and says so, and the window is still answered with the first.
TEST_F(PasteInjectorTest, ASecondPasteWaitsUntilTheFirstsKeysAreKnownHandled)
{
    struct Case {
        const char *what;
        quint64 secondWindow;
        bool handled; // after 3 s, or never
        // When the key handed back reads, after the keys were known handled (never when none).
        std::optional<std::chrono::milliseconds> keyReadsAfter;
    };
    clipboard.programs = {{77, 1}, {78, 1}};
    for (const Case &c : {Case{"same window", 77, true, 400ms}, Case{"another window of the program", 78, true, 400ms},
                          Case{"same window, the key read past the delay", 77, true, 700ms},
                          Case{"same window, handled, the key never read", 77, true, std::nullopt},
                          Case{"same window, never handled", 77, false, std::nullopt},
                          Case{"another window, never handled", 78, false, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        textAtSend.clear();
        front.window = 77;
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        keysHandled.holdAnswers = true;
        paste(QStringLiteral("第一段"));
        clipboard.targetReads();
        clock.advance(300ms);
        front.window = c.secondWindow;
        clipboard.readByTarget = false;
        const auto second = startPaste(QStringLiteral("第二段"));
        EXPECT_FALSE(*second) << "waits while the first keys are held";
        if (c.handled && c.keyReadsAfter) {
            clock.advance(2700ms);
            keysHandled.answerHeld();
            clock.advance(*c.keyReadsAfter);
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第一段")) << "the key handed back reads the first text";
            EXPECT_FALSE(*second);
            clipboard.targetReadsAgain();
            clipboard.readByTarget = false;
            clock.advance(PasteInjector::restoreDelay - 1ms);
            EXPECT_FALSE(*second) << "the reads of the first key come together";
            clock.advance(1ms);
            EXPECT_TRUE(*second);
            EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("第一段"), QStringLiteral("第二段")}));
            EXPECT_EQ(clipboard.textFor(c.secondWindow), QStringLiteral("第二段"));
            EXPECT_FALSE(injector.lastPasteUnsent());
        } else {
            if (c.handled) {
                clock.advance(2700ms);
                keysHandled.answerHeld();
                clock.advance(PasteInjector::restoreDeadline - 1ms);
            } else {
                clock.advance(PasteInjector::restoreDeadline - 300ms - 1ms);
            }
            EXPECT_FALSE(*second);
            clock.advance(1ms);
            EXPECT_TRUE(*second);
            EXPECT_EQ(injector.lastPasteUnsent(), PasteInjector::Reading::heldBack);
            EXPECT_EQ(textAtSend, QStringList{QStringLiteral("第一段")}) << "no keys, no write";
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第一段")) << "the held keys still read the first text";
        }
        clipboard.targetReads();
        keysHandled.holdAnswers = false;
        keysHandled.answerHeld();
        clock.advance(PasteInjector::lateReadBound + PasteInjector::restoreDeadline);
    }
}

// A window that no input method stands in front of reads its paste once, then is busy for a while before it answers
// the question about its keys: nothing hands a key back, so that read was its paste, not one at our write's change of
// owner. The user's clipboard comes back at the answer, the window keeps its text for the delay after it (a Qt window
// reads for its key just after its answer), and a second dictation into it goes then.
TEST_F(PasteInjectorTest, AWindowWithoutAnInputMethodThatAnswersLateAfterItsOneReadHasPasted)
{
    front.window = 77;
    keysHandled.answer = KeyHandlingProbe::Outcome::handledByWindow;
    for (const std::chrono::milliseconds answersAfter : {700ms, 2000ms}) {
        SCOPED_TRACE(answersAfter.count());
        textAtSend.clear();
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        keysHandled.holdAnswers = true;
        paste(QStringLiteral("第一段"));
        const auto restore = watchRestore();
        clock.advance(50ms);
        clipboard.targetReads();
        clock.advance(answersAfter);
        keysHandled.answerHeld();
        EXPECT_EQ(*restore, PasteInjector::Restore::back);
        EXPECT_EQ(clipboard.content(), imageAndText) << "the user's clipboard is back";
        EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第一段")) << "a key read just after the answer";

        clipboard.readByTarget = false;
        const auto second = startPaste(QStringLiteral("第二段"));
        clock.advance(PasteInjector::restoreDelay - 1ms);
        EXPECT_FALSE(*second);
        clock.advance(1ms);
        ASSERT_TRUE(*second);
        EXPECT_FALSE(injector.lastPasteUnsent());
        EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("第一段"), QStringLiteral("第二段")}));
        keysHandled.holdAnswers = false;
        keysHandled.answerHeld();
        clipboard.targetReads();
        clock.advance(PasteInjector::lateReadBound);
    }
}

// Read, but its keys never known handled within the bound: they may still read at any time, so the window is answered
// with the first text for a minute after that, and a second dictation into it within that minute is not pasted (6 s
// or 20 s after the first); after the minute it is.
TEST_F(PasteInjectorTest, KeysNotKnownHandledHoldTheirTextForTheWholeMinute)
{
    front.window = 77;
    for (const std::chrono::milliseconds secondAfter : {6000ms, 20000ms, 66000ms}) {
        SCOPED_TRACE(secondAfter.count());
        textAtSend.clear();
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        keysHandled.holdAnswers = true;
        paste(QStringLiteral("第一段"));
        clock.advance(50ms);
        clipboard.targetReads();
        clock.advance(secondAfter - 50ms);
        const bool withinTheMinute = secondAfter < PasteInjector::restoreDeadline + PasteInjector::lateReadBound;
        EXPECT_EQ(clipboard.answers.contains(77), withinTheMinute) << "answered with the first text for the minute";
        clipboard.readByTarget = false;
        const auto second = startPaste(QStringLiteral("第二段"));
        ASSERT_TRUE(*second);
        if (withinTheMinute) {
            EXPECT_EQ(injector.lastPasteUnsent(), PasteInjector::Reading::heldBack);
            EXPECT_EQ(textAtSend, QStringList{QStringLiteral("第一段")}) << "no keys, no write";
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第一段"));
        } else {
            EXPECT_FALSE(injector.lastPasteUnsent());
            EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("第一段"), QStringLiteral("第二段")}));
        }
        keysHandled.holdAnswers = false;
        keysHandled.answerHeld();
        clipboard.targetReads();
        clock.advance(PasteInjector::lateReadBound + PasteInjector::restoreDeadline);
    }
}

// An input method holds the paste keys 0.3 s while the window reads at our write's change of owner; the window takes
// the key handed back only 0.7 s after that, past the moment its text was kept for. The program's read after the user's
// clipboard is back, which no paste chord of the user's explains, is that key: it reads the dictation. The user's own
// paste chord first, and the program reads the user's clipboard; no read within the bound, and it ends.
TEST_F(PasteInjectorTest, AKeyHandedBackLateReadsTheDictationUnlessTheUserPastedFirst)
{
    enum class Then { keyReads, userPastes, nothing };
    struct Case {
        const char *what;
        Then then;
    };
    front.window = 77;
    for (const Case &c :
         {Case{"the key handed back reads", Then::keyReads},
          Case{"the user's paste chord comes first", Then::userPastes}, Case{"no read", Then::nothing}}) {
        SCOPED_TRACE(c.what);
        clipboard.userCopies(imageAndText);
        clipboard.readByTarget = false;
        keysHandled.holdAnswers = true;
        keysHandled.answer = KeyHandlingProbe::Outcome::handled;
        paste(QStringLiteral("第一段"));
        const auto restore = watchRestore();
        clock.advance(5ms);
        clipboard.targetReads();
        clock.advance(295ms);
        keysHandled.answerHeld();
        // The window's text was kept for the delay after the input method's answer.
        clock.advance(PasteInjector::restoreDelay);
        EXPECT_EQ(*restore, PasteInjector::Restore::back);
        EXPECT_EQ(clipboard.content(), imageAndText) << "back for everyone else";
        switch (c.then) {
        case Then::keyReads:
            clock.advance(100ms);
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第一段")) << "the late key reads the dictation";
            clipboard.targetReadsAgain();
            clock.advance(PasteInjector::restoreDelay - 1ms);
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第一段")) << "the reads of one key come together";
            clock.advance(1ms);
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("caption"));
            break;
        case Then::userPastes:
            injector.userPasteChord();
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("caption")) << "the user pastes their clipboard";
            break;
        case Then::nothing:
            clock.advance(PasteInjector::restoreDeadline - 1ms);
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("第一段"));
            clock.advance(1ms);
            EXPECT_EQ(clipboard.textFor(77), QStringLiteral("caption"));
            break;
        }
        keysHandled.holdAnswers = false;
        clock.advance(PasteInjector::lateReadBound);
    }
}

TEST_F(PasteInjectorTest, EachApplicationGetsItsPasteChord)
{
    struct Case {
        const char *wmClass;
        KeySynthesizer::KeyStroke stroke;
        bool primary;
    };
    const Case cases[] = {
        {"Gedit", {9, Modifier::command}, false},
        {"Gnome-terminal", {9, Modifier::control | Modifier::shift}, false},
        {"kitty", {9, Modifier::control | Modifier::shift}, false},
        {"Mate-terminal", {9, Modifier::control | Modifier::shift}, false},
        {"qterminal", {9, Modifier::control | Modifier::shift}, false},
        {"XTerm", {114, Modifier::shift}, true},
        {"URxvt", {114, Modifier::shift}, true},
        {"Emacs", {114, Modifier::shift}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wmClass);
        FakeClipboard board;
        FakeClipboard selection;
        FakeKeySynthesizer synth;
        PasteInjector paster(board, selection, synth, keysHandled, front, clock);
        front.setApp(7, QString::fromLatin1(c.wmClass));
        board.userCopiesText(QStringLiteral("clip"));
        selection.userCopiesText(QStringLiteral("selected"));

        pasteSaved(paster, QStringLiteral("text"));
        ASSERT_EQ(synth.sent, QList<KeySynthesizer::KeyStroke>{c.stroke});
        EXPECT_EQ(board.text(), QStringLiteral("text"));
        EXPECT_EQ(selection.text(), c.primary ? QStringLiteral("text") : QStringLiteral("selected"));
        clock.advance(600ms);
        EXPECT_EQ(board.text(), QStringLiteral("clip"));
        EXPECT_EQ(selection.text(), QStringLiteral("selected"));
    }
    front.app.reset();
    paste(QStringLiteral("no window"));
    EXPECT_EQ(keys.sent, (QList<KeySynthesizer::KeyStroke>{{9, Modifier::command}}));
}

} // namespace

// A password manager marks what it copied as a secret and clears it after a while, only where the clipboard still
// holds it; during the hold it holds the dictation. A secret is therefore never put back: the dictation stays, and the
// paste says so. Copied between two pastes, it keeps the first one's saved content from coming back over it too.
TEST_F(PasteInjectorTest, ContentMarkedSecretIsNeverPutBack)
{
    const auto marked = [](const QByteArray &hint) {
        return QList<ClipboardItem>{
            ClipboardItem{{{Clipboard::textType, QByteArray("hunter2")}, {ClipboardItem::secretHintType, hint}}}};
    };
    struct Case {
        const char *what;
        QByteArray hint;
        bool betweenPastes;
        bool secret;
    };
    const Case cases[] = {
        {"marked secret", "secret", false, true},
        {"marked secret, with a line end", "secret\n", false, true},
        {"copied between two pastes", "secret", true, true},
        {"a hint that marks nothing secret", "public", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestClock time;
        FakeClipboard board;
        FakeClipboard selection;
        FakeKeySynthesizer typing;
        FakeKeyHandlingProbe handled{time};
        PasteInjector paster{board, selection, typing, handled, front, time};
        if (c.betweenPastes) {
            board.userCopies(imageAndText);
            pasteSaved(paster, QStringLiteral("one"));
            time.advance(300ms);
        }
        board.userCopies(marked(c.hint));
        const PasteInjector::ClipboardKept kept = pasteSaved(paster, QStringLiteral("two"));
        EXPECT_EQ(kept, c.secret ? PasteInjector::ClipboardKept::secret : PasteInjector::ClipboardKept::saved);
        EXPECT_EQ(paster.isRestorePending(), !c.secret);
        time.advance(5s);
        EXPECT_EQ(board.content(), c.secret ? QList<ClipboardItem>{textItem(QStringLiteral("two"))} : marked(c.hint));
    }
}
