/*
 * Checks the history list's rows, the detail sheet and the playback state they share, by building
 * real widgets and reading their child labels and buttons by object name. Each test makes a
 * record, hands it to the `row` or `sheet` helper, and compares texts, symbols and visibility with
 * literal values. Both helpers pass the fixture's one `player`, so a click in one widget can
 * change another, and several tests rely on that. Tests that change the default locale or the
 * application palette put the old value back at the end, since both are process-wide.
 */
#include "HistoryFixture.h"

#include "LogCapture.h"
#include "platform/linux/PluginModule.h"
#include "platform/linux/QtClipPlayer.h"
#include "ui/Palette.h"
#include "ui/main-window/history/HistoryDetailSheet.h"
#include "ui/main-window/history/HistoryFormat.h"
#include "ui/main-window/history/HistoryRow.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

using WidgetTestKit::requireChild;

namespace {

// Searches the whole subtree under `root`. A missing label gives "<absent>" rather than an empty
// string, so a comparison can tell "no such label" from "label with no text", and a missing label
// fails a check instead of crashing the test.
QString labelText(const QWidget *root, const QString &name)
{
    const auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<absent>");
}

class HistoryViewsTest : public HistoryFixture {
protected:
    // Builds a row without showing it. The callback captures `this` and counts in `opened`, so the
    // row must not outlive the fixture. Audio is off by default here, while `sheet` has it on;
    // without it the URL stays `nullopt`.
    std::unique_ptr<HistoryRow> row(const DictationRecord &r, bool verbose = false, bool withAudio = false)
    {
        std::optional<QUrl> url;
        if (withAudio)
            url = audioURL(r);
        return std::make_unique<HistoryRow>(r, url, player, verbose, [this] { ++opened; });
    }

    // The sheet is shown before it is returned, because callers send it key presses and check its
    // visibility and final size. It has no parent, so the returned pointer is its sole owner.
    std::unique_ptr<HistoryDetailSheet> sheet(const DictationRecord &r, bool verbose = false, bool withAudio = true)
    {
        std::optional<QUrl> url;
        if (withAudio)
            url = audioURL(r);
        auto s = std::make_unique<HistoryDetailSheet>(r, url, verbose, player);
        s->show();
        return s;
    }

    // Number of times a row made by `row` asked for its details. GoogleTest builds a new fixture
    // object for each test, so it starts at 0 every time.
    int opened = 0;
};

} // namespace

// A Chinese interface writes its dates in Chinese whatever the process locale: LANG=C gave "13 Dec 2026 14:13:22".
TEST_F(HistoryViewsTest, RowAndSheetDatesAreChineseUnderAnyLocale)
{
    // A default-constructed QLocale is the current default, kept here for restoring. The checks in
    // the loop are EXPECTs, which carry on after a failure, so the restoring line is still
    // reached.
    const QLocale before;
    DictationRecord r = record(QStringLiteral("明天上午十点开会"));
    r.date = QDateTime(QDate(2026, 12, 13), QTime(14, 13, 22));
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Chinese)}) {
        QLocale::setDefault(locale);
        const std::string name = locale.name().toStdString();
        EXPECT_EQ(HistoryFormat::dateText(r.date), QStringLiteral("2026/12/13 14:13")) << name;
        // Month and day carry no leading zero but the hour and minute do, and seconds are dropped:
        // 2 January 2027 at 9:05:07 gives "2027/1/2 09:05".
        EXPECT_EQ(HistoryFormat::dateText(QDateTime(QDate(2027, 1, 2), QTime(9, 5, 7))),
                  QStringLiteral("2027/1/2 09:05"))
            << name;
        auto w = row(r);
        EXPECT_EQ(labelText(w.get(), "time"), QStringLiteral("2026/12/13 14:13")) << name;
        auto s = sheet(r);
        // Gathers the text of every label in the sheet, so the date is found wherever it stands
        // and whatever its label is called.
        QStringList sheetTexts;
        for (const QLabel *label : s->findChildren<QLabel *>())
            sheetTexts.append(label->text());
        EXPECT_TRUE(sheetTexts.contains(QStringLiteral("2026/12/13 14:13"))) << name << ": the detail footer";
        // One picture is enough, taken under the C locale. The row was never shown, so it gets a
        // width and its hinted height first.
        if (locale == QLocale::c()) {
            w->resize(700, w->sizeHint().height());
            w->show();
            WidgetTestKit::saveArtifact(WidgetTestKit::grabImage(w.get()), QStringLiteral("history-row-c-locale"));
        }
    }
    QLocale::setDefault(before);
}

TEST_F(HistoryViewsTest, RowShowsTextAndMetadata)
{
    struct Case {
        const char *name;
        QString text;
        std::optional<QString> app;
        double seconds;
        QString shownText;
        QString counts;
    };
    // Seconds are cut, not rounded: 59.99 shows 59 and 2.9 shows 2. Characters are counted as a
    // reader sees them: the thumb with its skin tone is two code points but counts once, so with 好
    // the total is 2. The count covers the full text, not the shortened one: five digits and four
    // line breaks make 9, though only three lines are shown.
    const Case cases[] = {
        {"empty text", "", std::nullopt, 0.4, "（空）", "0 字 · 0 秒"},
        {"blanks are shown as they are", "  ", "Kate", 59.99, "  ", "2 字 · 59 秒"},
        {"an emoji counts once", "好👍🏽", "Kate", 2.9, "好👍🏽", "2 字 · 2 秒"},
        {"only three lines", "1\n2\n3\n4\n5", std::nullopt, 1, "1\n2\n3…", "9 字 · 1 秒"},
    };
    for (const Case &c : cases) {
        DictationRecord r = record(c.text);
        r.appName = c.app;
        r.durationSec = c.seconds;
        auto w = row(r);
        EXPECT_EQ(labelText(w.get(), "text"), c.shownText) << c.name;
        EXPECT_EQ(labelText(w.get(), "counts"), c.counts) << c.name;
        // A record without an application gets no label at all, not an arrow with nothing after
        // it.
        EXPECT_EQ(labelText(w.get(), "app"), c.app ? QString("→ " + *c.app) : QString("<absent>")) << c.name;
        EXPECT_EQ(labelText(w.get(), "time"), HistoryFormat::dateText(r.date)) << c.name;
        EXPECT_FALSE(w->findChild<QToolButton *>("play")) << c.name << ": no audio, no play button";
        EXPECT_FALSE(w->findChild<QWidget *>("stage.rawTextFromASR")) << c.name;
    }
    DictationRecord r = record("x");
    auto w = row(r);
    // The details button must run the callback given to the row exactly once per click.
    requireChild<QToolButton>(w.get(), "details")->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(requireChild<QToolButton>(w.get(), "details")->toolTip(), "查看 rawTextFromASR / renderText");
}

TEST_F(HistoryViewsTest, DurationsOutsideTheOrdinaryStayDefined)
{
    using HistoryFormat::wholeSeconds;
    // Converting NaN, infinity or an out-of-range double to an integer is undefined in C++, so
    // these inputs need handling before any cast. Non-finite and negative values become 0, while a
    // huge finite one stops at the largest qint64.
    EXPECT_EQ(wholeSeconds(std::nan("")), 0);
    EXPECT_EQ(wholeSeconds(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(wholeSeconds(1e300), std::numeric_limits<qint64>::max());
    EXPECT_EQ(wholeSeconds(-1e300), 0);
    EXPECT_EQ(wholeSeconds(-0.5), 0);
}

TEST_F(HistoryViewsTest, AStoredNegativeLengthShowsAsNone)
{
    // What an older version recorded when the wall clock was set back an hour during a 4-second dictation.
    DictationRecord r = record("往回拨");
    // For example, 4.4 seconds of speech minus the 3600 of the clock change gives -3595.6. Row and
    // sheet must both show 0 for it.
    r.durationSec = -3595.6;
    auto w = row(r);
    EXPECT_EQ(labelText(w.get(), "counts"), "3 字 · 0 秒");
    auto s = sheet(r);
    EXPECT_EQ(requireChild<QPushButton>(s.get(), "play")->text(), "播放原音（0 秒）");
}

TEST_F(HistoryViewsTest, OnlyThePlayingRowShowsStop)
{
    const DictationRecord a = record("甲");
    const DictationRecord b = record("乙");
    auto rowA = row(a, false, true);
    auto rowB = row(b, false, true);
    auto *playA = requireChild<QToolButton>(rowA.get(), "play");
    auto *playB = requireChild<QToolButton>(rowB.get(), "play");
    // Reads both symbols afresh on each call, A first, so every step below checks the two rows
    // together and not just the one clicked.
    const auto symbols = [&] {
        return QStringList{playA->property("symbol").toString(), playB->property("symbol").toString()};
    };
    EXPECT_EQ(symbols(), QStringList({"play.circle", "play.circle"}));
    EXPECT_EQ(playA->toolTip(), "播放原音");

    playA->click();
    EXPECT_EQ(symbols(), QStringList({"stop.circle.fill", "play.circle"}));
    EXPECT_EQ(playA->toolTip(), "停止");
    // Nobody clicks A here: starting B must also turn A's button back to play, as the player has
    // one current record.
    playB->click();
    EXPECT_EQ(player.playingID(), b.id);
    EXPECT_EQ(symbols(), QStringList({"play.circle", "stop.circle.fill"}));
    // A second click on the record that is playing stops it and leaves the player with no current
    // record.
    playB->click();
    EXPECT_FALSE(player.playingID());
    EXPECT_EQ(symbols(), QStringList({"play.circle", "play.circle"}));
}

TEST_F(HistoryViewsTest, VerboseRowListsEveryStage)
{
    DictationRecord r = record("原文");
    // All four stages get the same text, so only the first of them, LLMRenderText, differs from
    // the stage before it, and it alone is expected to carry the star.
    r.LLMRenderText = r.textBeforeHUDReview = r.textAfterHUDReview = r.renderText = "改写后";
    r.polishFailureReason = "超时";
    auto w = row(r, true);
    QStringList lines;
    // Direct children only, so widgets nested inside a stage are not taken for stages. The
    // children come in the order they were added, so the list checks the sequence too. `mid(6)`
    // drops the "stage." prefix, and a "*" marks a stage holding a "changed" label.
    for (QWidget *child : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->objectName().startsWith("stage."))
            lines.append(child->objectName().mid(6) + (child->findChild<QLabel *>("changed") ? "*" : ""));
    EXPECT_EQ(lines, QStringList({"rawTextFromASR", "dictionaryRenderText", "localRuleRenderText", "LLMRenderText*",
                                  "textBeforeHUDReview", "textAfterHUDReview", "renderText", "polishFailureReason"}));
    auto *reason = requireChild<QWidget>(w.get(), "stage.polishFailureReason");
    EXPECT_EQ(labelText(reason, "title"), "处理失败原因");
    EXPECT_EQ(labelText(reason, "value"), "超时");
}

TEST_F(HistoryViewsTest, SheetShowsTheRawTextOnlyWhenItDiffers)
{
    struct Case {
        const char *name;
        QString raw;
        QString render;
        bool verbose;
        QString label; // "" when the section is absent
        QString shown;
    };
    // Outside verbose mode, whitespace at the end does not count as a difference but a missing "。"
    // does. In verbose mode the section is there even when both texts are equal, and an empty raw
    // text shows a placeholder.
    const Case cases[] = {
        {"trailing newline counts equal", "你好。\n", "你好。", false, "", ""},
        {"trailing space counts equal", "你好。", "你好。 ", false, "", ""},
        {"missing full stop", "你好", "你好。", false, "识别原文", "你好"},
        {"verbose always shows it", "你好。", "你好。", true, "RAWTEXTFROMASR", "你好。"},
        {"empty raw in verbose", "", "你好。", true, "RAWTEXTFROMASR", "（无）"},
    };
    for (const Case &c : cases) {
        DictationRecord r = record(c.render);
        r.rawTextFromASR = c.raw;
        auto s = sheet(r, c.verbose);
        auto *raw = s->findChild<QWidget *>("raw");
        EXPECT_EQ(raw != nullptr, !c.label.isEmpty()) << c.name;
        // An absent section has nothing further to check, and the lookups below would be handed a
        // null widget.
        if (!raw)
            continue;
        EXPECT_EQ(labelText(s.get(), "rawLabel"), c.label) << c.name;
        // Looked up inside the raw section, not the whole sheet, because the final text's section
        // also has a child called "value".
        EXPECT_EQ(labelText(raw, "value"), c.shown) << c.name;
        // Dimmed exactly when the raw text is empty.
        const QColor ink = requireChild<QLabel>(raw, "value")->palette().color(QPalette::WindowText);
        EXPECT_EQ(ink == primaryColor(s.get()), !c.raw.isEmpty()) << c.name;
    }
}

TEST_F(HistoryViewsTest, SheetPlaysCopiesAndCloses)
{
    DictationRecord r = record("");
    r.durationSec = 12.7;
    r.appName = "Kate";
    auto s = sheet(r);
    EXPECT_EQ(s->width(), HistoryDetailSheet::kWidth);
    EXPECT_LE(s->height(), HistoryDetailSheet::kMaxHeight);
    EXPECT_EQ(s->minimumSize(), s->maximumSize()) << "fixed: no resize handle under the sheet";
    // One way to close inside it, 完成; the title and the other close button are the title bar's.
    EXPECT_EQ(s->windowTitle(), "听写详情");
    EXPECT_TRUE(s->findChildren<QToolButton *>().isEmpty());
    for (const QLabel *label : s->findChildren<QLabel *>())
        EXPECT_NE(label->text(), "听写详情") << "no heading repeating the title";
    QStringList buttons;
    for (const QPushButton *button : s->findChildren<QPushButton *>())
        buttons.append(button->objectName());
    // Sorted so that the check depends on which buttons exist, not on the order they were created
    // in.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"copy", "done", "play"}));
    auto *play = requireChild<QPushButton>(s.get(), "play");
    EXPECT_EQ(play->text(), "播放原音（12 秒）");
    EXPECT_EQ(labelText(requireChild<QWidget>(s.get(), "text"), "value"), "（空）");
    EXPECT_EQ(labelText(s.get(), "count"), "0 字");
    EXPECT_EQ(labelText(s.get(), "app"), "→ Kate");

    // Seeded so that the check after the click proves the button wrote to the clipboard: an
    // untouched one would still hold "before".
    QGuiApplication::clipboard()->setText("before");
    requireChild<QPushButton>(s.get(), "copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");

    play->click();
    EXPECT_EQ(play->text(), "停止播放");
    EXPECT_EQ(play->property("symbol"), "stop.circle.fill");
    // Return means done; closing stops its own record.
    QTest::keyClick(s.get(), Qt::Key_Return);
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(s->result(), QDialog::Accepted);
    EXPECT_FALSE(player.playingID());
}

// Without the media module (or without Qt Multimedia, which it brings) nothing can play: the play button's sheet and
// the history page say so and name the package, instead of the button doing nothing; the log says why the module did
// not load.
TEST_F(HistoryViewsTest, WithoutTheMediaModuleThePlayButtonsSayWhichPackage)
{
    // A fresh temporary directory holds no module, so loading from it has to fail even on a
    // machine where the real one is installed.
    QTemporaryDir modules;
    LogCapture log;
    // The module, clip player and audio player are each built on the one before. Declared in this
    // order, they are destroyed in reverse, so none outlives what it was given. The log capture
    // comes first so that it is in place when loading is tried.
    PluginModule media(modules.path(), PluginModule::kMedia);
    QtClipPlayer clipPlayer(media);
    HistoryAudioPlayer withoutModule(clipPlayer);
    const DictationRecord r = record("有原音");
    open({r});
    HistoryPage page(HistoryPageServices{*history, *agents, withoutModule, settings, desktop, sessions(), delivery});
    // Shares the player with the page, so one failed click must show on both. The page is its
    // parent, yet both live on the stack: declared later, the sheet is destroyed first and leaves
    // the page's children before the page deletes them.
    HistoryDetailSheet s(r, audioURL(r), false, withoutModule, &page);
    auto *pageLine = requireChild<QLabel>(&page, "quillon.history.playProblem");
    auto *sheetLine = requireChild<QLabel>(&s, "playProblem");
    // The page is never shown, so `isVisible` would be false whatever the line's state.
    // `isVisibleTo` asks whether it would appear if the page did.
    EXPECT_FALSE(pageLine->isVisibleTo(&page));
    EXPECT_FALSE(sheetLine->isVisibleTo(&s));

    auto *play = requireChild<QPushButton>(&s, "play");
    play->click();
    // The module is looked for in the background: the click shows the play is starting meanwhile.
    EXPECT_EQ(play->text(), "正在准备播放…");
    const QString missing =
        QStringLiteral("无法加载声音播放模块 libquillon-multimedia.so（需要 Debian 软件包 libqt6multimedia6）");
    // The record stays current while the module is being looked for and is cleared once that
    // fails. This is an ASSERT because the checks below only make sense after that point.
    ASSERT_TRUE(pumpUntil([&] { return !withoutModule.playingID(); }));
    EXPECT_TRUE(play->text().startsWith("播放原音（")) << "back to play";
    EXPECT_EQ(sheetLine->text(), missing);
    EXPECT_TRUE(sheetLine->isVisibleTo(&s));
    EXPECT_EQ(pageLine->text(), missing);
    EXPECT_TRUE(pageLine->isVisibleTo(&page));
    // Comparing the whole filtered list also requires that the failure was logged exactly once.
    EXPECT_EQ(log.lines().filter("[Module]"),
              QStringList{"[Module] " + media.path() + " cannot be loaded: The shared library was not found."});
}

TEST_F(HistoryViewsTest, ClosingTheSheetLeavesAnotherRecordPlaying)
{
    const DictationRecord other = record("别的");
    const DictationRecord shown = record("这条");
    // Started on the player directly, so the sheet opens while a record other than its own is
    // playing.
    player.toggle(other.id, audioURL(other));
    auto s = sheet(shown);
    // Escape ends the dialog as Rejected, where Return gives Accepted. Closing may stop only the
    // sheet's own record, so the other one must still be current.
    QTest::keyClick(s.get(), Qt::Key_Escape);
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(s->result(), QDialog::Rejected);
    EXPECT_EQ(player.playingID(), other.id);

    // With no audio URL, a notice takes the place of the play button.
    auto noAudio = sheet(shown, false, false);
    EXPECT_FALSE(noAudio->findChild<QPushButton *>("play"));
    EXPECT_EQ(labelText(noAudio.get(), "notice"), "本条未保存原音（在「选项 · 保存原始语音」开启后，对新记录生效）");
}

TEST_F(HistoryViewsTest, VerboseSheetMarksTheStagesThatChanged)
{
    DictationRecord r = record("原文");
    r.LLMRenderText = r.textBeforeHUDReview = r.textAfterHUDReview = r.renderText = "改写后";
    r.polishFailureReason = "超时";
    auto s = sheet(r, true);
    EXPECT_EQ(requireChild<QPushButton>(s.get(), "copy")->text(), "复制 renderText");
    // Sums up a stage card in one string: the marker's symbol, then " 已改动" if the card has a
    // badge. Symbol and badge are thus checked together, and an unchanged stage must give plain
    // "equal".
    const auto mark = [&](const QString &id) -> QString {
        auto *card = s->findChild<QWidget *>("stage." + id);
        if (!card)
            return QStringLiteral("<absent>");
        return requireChild<QLabel>(card, "marker")->property("symbol").toString() +
               (card->findChild<QLabel *>("badge") ? QStringLiteral(" 已改动") : QString());
    };
    EXPECT_EQ(mark("dictionaryRenderText"), "equal");
    EXPECT_EQ(mark("localRuleRenderText"), "equal");
    EXPECT_EQ(mark("LLMRenderText"), "arrow.triangle.branch 已改动");
    EXPECT_EQ(mark("polishFailureReason"), "equal");
}

// A record's sheet stays open while the desktop turns dark and light again (a new application palette, with another
// style's metrics on a real desktop): content that fits shows no scroll bar, before the switch and after each one.
TEST_F(HistoryViewsTest, ASheetThatFitsShowsNoScrollBarAfterASwitchToDarkAndBack)
{
    const QPalette before = QApplication::palette();
    DictationRecord r = record(QStringLiteral("把这段话发给产品组，明天上午十点开会。"));
    // Lacks the punctuation of the final text, so the sheet shows the raw section as well and has
    // more content to measure.
    r.rawTextFromASR = QStringLiteral("把这段话发给产品组明天上午十点开会");
    r.appName = QStringLiteral("WeChat");
    auto s = sheet(r);
    // Lets pending layout and resize events run, as sizes read before that may be out of date.
    drainEvents();
    auto *scroll = requireChild<QScrollArea>(s.get(), QString());
    ASSERT_TRUE(scroll);
    // Strictly below the maximum, since a sheet at its limit could rightly need a scroll bar. Both
    // ASSERTs stand before the first palette change, so leaving early here leaves nothing to
    // restore.
    ASSERT_LT(s->height(), HistoryDetailSheet::kMaxHeight) << "the content fits: no scrolling wanted";
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
        << "before the switch: content " << scroll->widget()->height() << " in a viewport of "
        << scroll->viewport()->height();
    // Light comes up twice, after each dark palette, so the sheet must also settle again on the
    // way back.
    const std::pair<const char *, QPalette> looks[] = {{"breeze-dark", WidgetTestKit::breezeDarkPalette()},
                                                       {"light", WidgetTestKit::testPalette(false)},
                                                       {"adwaita-dark", WidgetTestKit::adwaitaDarkPalette()},
                                                       {"light-again", WidgetTestKit::testPalette(false)}};
    for (const auto &[name, palette] : looks) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        drainEvents();
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
            << "content " << scroll->widget()->height() << " in a viewport of " << scroll->viewport()->height();
        // Stricter than having no scroll bar: the viewport must match the height the content needs
        // at its present width, so blank space left below it fails too.
        EXPECT_EQ(scroll->viewport()->height(), scroll->widget()->heightForWidth(scroll->viewport()->width()))
            << "as tall as its content";
    }
    QApplication::setPalette(before);
}
