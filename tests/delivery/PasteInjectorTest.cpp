#include "delivery/PasteInjector.h"

#include "FakeClipboard.h"
#include "FakeFrontmostApplication.h"
#include "FakeKeySynthesizer.h"
#include "TestClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Modifier = KeySynthesizer::Modifier;

namespace {

ClipboardItem textItem(const QString &text) { return {{{Clipboard::textType, text.toUtf8()}}}; }

class PasteInjectorTest : public ::testing::Test {
protected:
    PasteInjectorTest()
    {
        front.setApp(4242, QStringLiteral("Gedit"));
        keys.onSend = [this] { textAtSend.append(clipboard.text().value_or(QString())); };
    }

    const QList<ClipboardItem> imageAndText{ClipboardItem{{
        {Clipboard::textType, QByteArray("caption")},
        {QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\1\2", 11)},
        {QStringLiteral("text/html"), QByteArray("<img>")},
    }}};

    TestClock clock;
    FakeClipboard clipboard;
    FakeClipboard primary;
    FakeKeySynthesizer keys;
    FakeFrontmostApplication front;
    PasteInjector injector{clipboard, primary, keys, front, clock};
    QStringList textAtSend;
};

TEST_F(PasteInjectorTest, PastesAndRestoresEveryTypeAfterTheDelay)
{
    clipboard.userCopies(imageAndText);
    injector.paste(QStringLiteral("你好，世界"));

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
    injector.paste(QStringLiteral("dictated"));
    EXPECT_FALSE(injector.isRestorePending());
    EXPECT_EQ(clock.pendingCount(), 0);
    clock.advance(5s);
    EXPECT_EQ(clipboard.text(), QStringLiteral("dictated"));
}

TEST_F(PasteInjectorTest, SecondPasteRestoresTheClipboardFromBeforeTheFirst)
{
    clipboard.userCopies(imageAndText);
    injector.paste(QStringLiteral("one"));
    clock.advance(300ms);
    injector.paste(QStringLiteral("two"));
    clock.advance(300ms);
    EXPECT_EQ(clipboard.text(), QStringLiteral("two")) << "the first restore never runs";
    clock.advance(300ms);
    EXPECT_EQ(clipboard.content(), imageAndText);
    EXPECT_EQ(textAtSend, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

TEST_F(PasteInjectorTest, UserCopyAfterThePasteWins)
{
    clipboard.userCopies(imageAndText);
    injector.paste(QStringLiteral("one"));
    clock.advance(200ms);
    clipboard.userCopiesText(QStringLiteral("user copy"));
    clock.advance(1s);
    EXPECT_EQ(clipboard.content(), QList<ClipboardItem>{textItem(QStringLiteral("user copy"))});
    EXPECT_FALSE(injector.isRestorePending());
}

TEST_F(PasteInjectorTest, UserCopyBetweenTwoPastesIsWhatComesBack)
{
    clipboard.userCopies(imageAndText);
    injector.paste(QStringLiteral("one"));
    clock.advance(200ms);
    clipboard.userCopiesText(QStringLiteral("user copy"));
    clock.advance(100ms);
    injector.paste(QStringLiteral("two"));
    EXPECT_EQ(injector.readClipboard().text, QStringLiteral("user copy"));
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
        PasteInjector paster{board, primary, keys, front, clock};
        board.userCopies(imageAndText);
        paster.saveClipboard();
        EXPECT_EQ(board.itemReads, 1) << c.what;
        if (c.copyBetween)
            board.userCopies(newer);
        paster.paste(QStringLiteral("dictated"));
        EXPECT_EQ(board.itemReads, 1 + c.readsByPaste) << c.what;
        EXPECT_EQ(board.text(), QStringLiteral("dictated")) << c.what;
        clock.advance(PasteInjector::restoreDelay);
        EXPECT_EQ(board.content(), c.restored) << c.what;
    }

    // While a restore is pending there is nothing to read: the content from before the first paste comes back.
    clipboard.userCopies(imageAndText);
    injector.paste(QStringLiteral("one"));
    const int reads = clipboard.itemReads;
    injector.saveClipboard();
    injector.paste(QStringLiteral("two"));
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
    injector.paste(QStringLiteral("pasted"));
    clock.advance(100ms);

    const auto during = injector.readClipboard();
    EXPECT_EQ(during.text, QStringLiteral("notes"));
    EXPECT_EQ(during.files, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
                                         QUrl::fromLocalFile(QStringLiteral("/tmp/你.png"))}));

    clock.advance(500ms);
    clipboard.userCopiesText(QStringLiteral("later"));
    EXPECT_EQ(injector.readClipboard(), (PasteInjector::ClipboardContents{QStringLiteral("later"), {}}));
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
    injector.paste(QStringLiteral("pasted"));
    const auto contents = injector.readClipboard();
    EXPECT_EQ(contents.text, QStringLiteral("second"));
    EXPECT_EQ(contents.files, QList<QUrl>{QUrl(QStringLiteral("file:///tmp/kept"))});
}

TEST_F(PasteInjectorTest, ReadClipboardWithoutRestoreReadsTheClipboard)
{
    clipboard.userCopies({ClipboardItem{{{Clipboard::textType, QByteArray("\xc3")}}}});
    EXPECT_EQ(injector.readClipboard(), PasteInjector::ClipboardContents{});
    clipboard.userCopies({ClipboardItem{{{Clipboard::uriListType, QByteArray("file:///a\nfile:///b")}}}});
    EXPECT_EQ(injector.readClipboard().files,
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
        injector.paste(QStringLiteral("text"));
        ASSERT_EQ(waitsAtSend, c.waits ? 1 : 0);
        if (c.waits) {
            EXPECT_EQ(clipboard.typeListWaits[0], std::make_pair(quint64(77), clipboard.changeCount()))
                << "the wait is for the target's window, after our write";
        }
    }
}

// A busy target that asked for the type list reads the text well after its key: the user's content comes back once
// it has read, and at the latest after the deadline, when it will not read any more.
TEST_F(PasteInjectorTest, TheRestoreWaitsForTheReadOfATargetThatListedTheTypesUntilItsDeadline)
{
    front.window = 77;
    front.setApp(4242, QStringLiteral("Gnome-terminal-server"));
    clipboard.userCopies(imageAndText);
    clipboard.readByTarget = false;
    injector.paste(QStringLiteral("one"));
    clock.advance(600ms);
    EXPECT_EQ(clipboard.text(), QStringLiteral("one"));
    EXPECT_TRUE(injector.isRestorePending());
    EXPECT_EQ(injector.readClipboard().text, QStringLiteral("caption")) << "the user's content, as before";
    clipboard.readByTarget = true;
    clock.advance(100ms);
    EXPECT_EQ(clipboard.content(), imageAndText);
    EXPECT_FALSE(injector.isRestorePending());

    clipboard.readByTarget = false;
    injector.paste(QStringLiteral("two"));
    clock.advance(4999ms);
    EXPECT_EQ(clipboard.text(), QStringLiteral("two"));
    clock.advance(1ms);
    EXPECT_EQ(clipboard.content(), imageAndText);
    EXPECT_FALSE(injector.isRestorePending());

    // A program that never asked, or one that reads no list first, shows no sign of reading: the restore keeps its time.
    for (const char *wmClass : {"Gnome-terminal-server", "Gedit"}) {
        SCOPED_TRACE(wmClass);
        front.setApp(4242, QString::fromLatin1(wmClass));
        clipboard.listsTypes = false;
        injector.paste(QStringLiteral("three"));
        clock.advance(600ms);
        EXPECT_EQ(clipboard.content(), imageAndText);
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
        PasteInjector paster(board, selection, synth, front, clock);
        front.setApp(7, QString::fromLatin1(c.wmClass));
        board.userCopiesText(QStringLiteral("clip"));
        selection.userCopiesText(QStringLiteral("selected"));

        paster.paste(QStringLiteral("text"));
        ASSERT_EQ(synth.sent, QList<KeySynthesizer::KeyStroke>{c.stroke});
        EXPECT_EQ(board.text(), QStringLiteral("text"));
        EXPECT_EQ(selection.text(), c.primary ? QStringLiteral("text") : QStringLiteral("selected"));
        clock.advance(600ms);
        EXPECT_EQ(board.text(), QStringLiteral("clip"));
        EXPECT_EQ(selection.text(), QStringLiteral("selected"));
    }
    front.app.reset();
    injector.paste(QStringLiteral("no window"));
    EXPECT_EQ(keys.sent, (QList<KeySynthesizer::KeyStroke>{{9, Modifier::command}}));
}

} // namespace
