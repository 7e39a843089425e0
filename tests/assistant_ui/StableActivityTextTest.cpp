/*
 * Checks the widget that holds back fast changing activity texts, and the progress line that feeds
 * it sentences about a running step. A first text appears at once; a later one has to stay the
 * same for 250 ms before it replaces the one shown. Time comes from the fixture's TestClock and
 * moves only through advance, so each limit is checked to the millisecond without sleeping.
 */
#include "TestClock.h"
#include "TestUtil.h"

#include "agent/AgentTask.h"
#include "agent/AssistantActivity.h"
#include "stores/StoreIO.h"
#include "support/SerialQueue.h"
#include "ui/assistant/AssistantProgressLine.h"
#include "ui/assistant/StableActivityText.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class StableActivityTextTest : public ::testing::Test {
protected:
    // Draining first lets events already queued run at the old time; draining again handles what
    // the step made due before the caller checks anything.
    void advance(Clock::Duration d)
    {
        drainEvents();
        clock.advance(d);
        drainEvents();
    }

    TestClock clock;
};

// Collects the first argument of each emission in order, so a text that was skipped is absent from
// the list.
QStringList shown(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).toString());
    return out;
}

} // namespace

TEST_F(StableActivityTextTest, TheFirstTextShowsAtOnceLaterOnesOnceTheyHoldStill)
{
    StableActivityText text(clock);
    QSignalSpy changes(&text, &StableActivityText::visibleTextChanged);
    text.setText("A");
    EXPECT_EQ(text.shownText(), "A") << "nothing to replace: shown at once";
    drainEvents();
    EXPECT_EQ(text.visibleText(), "A");

    text.setText("B");
    EXPECT_EQ(text.shownText(), "A");
    // B would be due at 250 ms, but C at 100 ms starts the wait again: at 349 ms A still stands,
    // and C follows at 350 ms.
    advance(100ms);
    text.setText("C");
    advance(249ms);
    EXPECT_EQ(text.shownText(), "A");
    advance(1ms);
    EXPECT_EQ(text.shownText(), "C");
    EXPECT_EQ(shown(changes), (QStringList{"A", "C"})) << "B changed too fast to be shown";
}

TEST_F(StableActivityTextTest, AnUnchangedTextRestartsNothing)
{
    StableActivityText text(clock);
    text.setText("A");
    drainEvents();
    text.setText("B");
    advance(200ms);
    // If this restarted the wait, B would come at 450 ms instead of 250 ms.
    text.setText("B");
    advance(50ms);
    EXPECT_EQ(text.shownText(), "B") << "the wait began with the first B";
}

TEST_F(StableActivityTextTest, ReduceMotionStillWaitsButSwitchesWithoutAFade)
{
    for (const bool reduce : {false, true}) {
        StableActivityText text(clock);
        text.setReduceMotion(reduce);
        text.setText("A");
        drainEvents();
        EXPECT_FALSE(text.isFading()) << "the first text does not fade in";
        text.setText("B");
        advance(249ms);
        EXPECT_EQ(text.shownText(), "A") << reduce;
        advance(1ms);
        EXPECT_EQ(text.shownText(), "B") << reduce;
        // Looked at in the moment of the switch, with no further time passed, so a fade that was
        // started is still running.
        EXPECT_EQ(text.isFading(), !reduce);
    }
}

TEST_F(StableActivityTextTest, TheProgressLineTicksEverySecondWithoutFlicker)
{
    QTemporaryDir dir;
    SerialQueue queue{kStoreIOQueueLabel};
    StoreIO io{dir.filePath("data"), queue, clock};
    AgentTask task(QStringLiteral("打开网页"), io, clock);
    task.setSteps({AgentTask::Step{
        QUuid::createUuid(), AgentTask::Step::Kind::tool, "open", QStringLiteral("c1"), false, false,
        AssistantActivity{QStringLiteral("打开网页：example.com"), QStringLiteral("正在等待网页打开"), true},
        clock.now()}});
    AssistantProgressLine line(&task, clock);
    // Attached before the first events run, because the first sentence counts as one of the
    // changes below.
    QSignalSpy changes(&line.text(), &StableActivityText::visibleTextChanged);
    line.show();
    drainEvents();
    EXPECT_EQ(line.text().visibleText(), AssistantActivity::narration(QStringLiteral("打开网页：example.com")));
    for (int i = 0; i < 7; ++i)
        advance(1s);
    EXPECT_EQ(changes.size(), 1) << "seven ticks of the same sentence";
    // One more tick and then the 250 ms hold: the waiting sentence has to be visible by 8.25 s.
    advance(1s);
    advance(250ms);
    EXPECT_EQ(line.text().visibleText(), "还在等网页打开，稍等一下。");
    for (int i = 0; i < 5; ++i)
        advance(1s);
    EXPECT_EQ(changes.size(), 2);

    line.hide();
    EXPECT_FALSE(line.isTicking());
}

TEST_F(StableActivityTextTest, ALongSentenceKeepsToTwoLines)
{
    StableActivityText text(clock);
    text.setText(QStringLiteral("短句"));
    const int oneLine = text.heightForWidth(200);
    text.setText(QString(QStringLiteral("我在整理下载文件夹里的文件。")).repeated(12));
    const int cut = text.heightForWidth(200);
    EXPECT_GT(cut, oneLine);
    EXPECT_LE(cut, 2 * oneLine + 1) << "at most two lines, however long the text";
    // Three short lines must give the same height as the long text cut to two.
    text.setText(QStringLiteral("第一行\n第二行\n第三行"));
    EXPECT_EQ(text.heightForWidth(200), cut) << "line breaks count as lines";

    text.resize(200, cut);
    drainEvents();
    const QImage image = text.grab().toImage();
    // Counts pixel rows with at least one pixel that is not fully transparent; the break goes on
    // to the next row at the first such pixel.
    int inkRows = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                ++inkRows;
                break;
            }
        }
    }
    EXPECT_GT(inkRows, 0) << "the text is drawn";
}
