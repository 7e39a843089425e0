/*
 * Drives a VoiceHUDController through the phases published on the fixture's controller and checks
 * the panel it shows: place, stacking, clicks, focus, fades and springs. A phase takes effect only
 * when events are processed, so the tests publish, pump and then look. Fades and repeated raises
 * follow the fake clock and are stepped with clock.advance(). Caret reads, focus requests and the
 * capsule's spring finish in their own time and are awaited with pumpUntil(). Screens, pointer,
 * front application and windows come from fakes that a test changes before it publishes a phase or
 * emits a notification.
 */
#include "../dictation/CoordinatorFixture.h"

#include "platform/Accessibility.h"
#include "ui/hud/OverlayPanel.h"
#include "ui/hud/OverlayScreenPicker.h"
#include "ui/hud/VoiceHUDController.h"
#include "ui/hud/VoiceHUDView.h"

#include "FakeOverlayWindowSystem.h"
#include "FakeReviewOperations.h"
#include "FakeScreenContext.h"
#include "LogCapture.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using HUDPhase = AppController::HUDPhase;

namespace {

// The two screens share the edge at x = 1000, so an x coordinate alone tells which screen a point
// is on: 100 lies on the first, 1500 on the second.
const OverlayScreen kOne = FakeScreenContext::screen(QStringLiteral("one"), QRectF(0, 0, 1000, 800), 40);
const OverlayScreen kTwo = FakeScreenContext::screen(QStringLiteral("two"), QRectF(1000, 0, 1000, 800), 40);

// The frontmost application's caret, on the second screen; notes whether it was read on the main thread, where an
// application that lays out a long paste would hold up the interface.
class CaretOnTwo final : public AccessibilityBackend {
public:
    bool isTrusted() override { return true; }
    std::optional<std::pair<AxElement, qint32>> focusedElement(Timeout) override
    {
        // Overwritten by each read, so it describes the latest one; a test has to check it after
        // every read it waits for.
        readOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++reads;
        // The pid matches the front application 42 that the caret test sets.
        return std::make_pair(AxElement(1), 42);
    }
    std::optional<AxElement> applicationElement(qint32) override { return std::nullopt; }
    std::optional<qint32> pid(const AxElement &) override { return 42; }
    AxReply attribute(const AxElement &, const QString &name, Timeout) override
    {
        // A range of length 0 is a bare caret, here at offset 5. Every other plain attribute fails
        // as unsupported, which leaves the rectangle below as the only position this application
        // gives.
        if (name == AxAttribute::selectedTextRange)
            return {AxError::success, AxRange{5, 0}};
        return AxReply::failed(AxError::attributeUnsupported);
    }
    AxReply attributeValueCount(const AxElement &, const QString &, Timeout) override
    {
        return AxReply::failed(AxError::attributeUnsupported);
    }
    AxReply attributeValues(const AxElement &, const QString &, qint64, qint64, Timeout) override
    {
        return AxReply::failed(AxError::attributeUnsupported);
    }
    AxReply parameterizedAttribute(const AxElement &, const QString &, const AxValue &, Timeout) override
    {
        ++done; // the last message of a read
        // x = 1500 lies on kTwo while the fixture's pointer stays on kOne, so a panel on kTwo can
        // only have been placed by the caret.
        return {AxError::success, QRectF(1500, 300, 2, 18)};
    }
    qint32 setAttribute(const AxElement &, const QString &, const AxValue &, Timeout) override
    {
        return AxError::attributeUnsupported;
    }

    // Atomic because the reading thread writes these while the test polls them from the main
    // thread. The flag is stored before done is raised, so a test that has seen done rise also
    // sees the flag of that read.
    std::atomic<bool> readOnMainThread{false};
    std::atomic<int> reads{0};
    std::atomic<int> done{0};
};

// Holds the fakes and the controller under test, starting with one screen and the pointer on it. A
// test that needs a second screen adds it before the phase it publishes.
class VoiceHUDControllerTest : public ::testing::Test, public CoordinatorFixture {
protected:
    VoiceHUDControllerTest()
    {
        screens.screenList = {kOne};
        screens.mouse = QPointF(100, 100);
        hud.attach(*controller);
    }
    // Applying a phase is deferred to the event loop; without the pump the checks after a publish
    // would still see the previous phase.
    void publish(const HUDPhase &phase)
    {
        controller->showHUD(phase);
        QCoreApplication::processEvents();
    }
    // The panel's top left for the bottom centre of a 1000 × 800 screen with a 40-high dock.
    static QPoint placedOn(const OverlayScreen &screen)
    {
        // Centres the 700 wide panel and leaves 10 between its bottom and the dock: x = 500 - 350
        // = 150 on kOne and 1500 - 350 = 1150 on kTwo, y = 550 on both. The 800 is written out, so
        // this holds only for screens of that height with their top at 0.
        return QPoint(int(screen.frame.center().x()) - 350, 800 - 40 - 10 - 200);
    }

    FakeOverlayWindowSystem windows;
    OverlayEventSource events;
    FakeScreenContext screens;
    FakeReviewOperations review;
    // Read through the lambda below at each question, so a test may still change it after the
    // controller is built.
    bool reduceMotion = false;
    // Declared last because it is built from the fakes above: members are initialised in order of
    // declaration and destroyed in reverse, so the fakes exist for the controller's whole life.
    VoiceHUDController hud{{clock, windows, events, screens, review, [this] { return reduceMotion; }}};
};

} // namespace

TEST_F(VoiceHUDControllerTest, PhasesOfOneTurnAndTheirPanel)
{
    // Two phases without a pump between them. Had the first been applied, a panel would exist,
    // since a hidden HUD keeps its panel.
    controller->showHUD(HUDPhase::listening(DictationMode::dictation));
    controller->showHUD(HUDPhase::hidden());
    QCoreApplication::processEvents();
    EXPECT_FALSE(hud.panel()) << "only the last phase of a turn is applied";

    publish(HUDPhase::listening(DictationMode::translation));
    OverlayPanel *panel = hud.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->clickThrough());
    EXPECT_EQ(panel->pos(), placedOn(kOne));
    EXPECT_EQ(panel->size(), QSize(700, 200));
    EXPECT_EQ(windows.raises.size(), 1);
    // The panel is already visible at opacity 0; the fade-in moves only with the fake clock and is
    // complete after 60 ms.
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 0.0);
    clock.advance(60ms);
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);

    // A further phase keeps the panel, its place and its click-through.
    screens.mouse = QPointF(1500, 100);
    // Pointer and screen list now both speak for kTwo, so the unchanged position shows that a new
    // phase does not pick the screen again.
    screens.screenList = {kOne, kTwo};
    publish(HUDPhase::thinking());
    EXPECT_EQ(hud.panel(), panel);
    EXPECT_EQ(panel->pos(), placedOn(kOne));
    EXPECT_TRUE(panel->clickThrough());

    // Review takes clicks and the focus, in a window the window manager manages (it takes the focus back from one it
    // does not); the next phase floats above full-screen windows again and passes clicks through.
    EXPECT_EQ(panel->stacking(), OverlayPanel::Stacking::overFullScreen);
    // The draft has to exist before the phase is published, since the card is built from it.
    review.begin(QStringLiteral("草稿"), 3);
    publish(HUDPhase::reviewing());
    ASSERT_TRUE(hud.panel());
    EXPECT_EQ(hud.panel()->stacking(), OverlayPanel::Stacking::windowManager);
    EXPECT_TRUE(hud.panel()->isVisible());
    EXPECT_FALSE(hud.panel()->clickThrough());
    ASSERT_TRUE(hud.view()->reviewCard());
    // The focus comes as the user's own request once the window is on screen, which focus-stealing prevention lets
    // through even right after a click in another window.
    EXPECT_TRUE(pumpUntil([&] { return windows.activations == QList<quint64>{hud.panel()->windowID()}; }));
    publish(HUDPhase::error(QStringLiteral("出错了")));
    ASSERT_TRUE(hud.panel());
    EXPECT_EQ(hud.panel()->stacking(), OverlayPanel::Stacking::overFullScreen);
    EXPECT_TRUE(hud.panel()->clickThrough());
    EXPECT_FALSE(hud.view()->reviewCard());
    EXPECT_EQ(windows.activations.size(), 1) << "no other phase takes the focus";

    // The same phase again does nothing.
    const qsizetype raises = windows.raises.size();
    // Covers two repetitions at once: attaching to the same controller again and publishing an
    // equal phase. Either one being applied anew would raise the panel and change the count.
    hud.attach(*controller);
    controller->showHUD(HUDPhase::error(QStringLiteral("出错了")));
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.raises.size(), raises);
}

TEST_F(VoiceHUDControllerTest, ABuildWithoutTheReduceMotionQuestionIsRefused)
{
    // The last argument is an empty std::function. The constructor throws, so the mistake shows
    // when the HUD is built and not as std::bad_function_call when the question is first asked.
    EXPECT_THROW(VoiceHUDController({clock, windows, events, screens, review, {}}), std::invalid_argument);
}

TEST_F(VoiceHUDControllerTest, ShownAgainWhileFadingOut)
{
    publish(HUDPhase::listening(DictationMode::dictation));
    clock.advance(100ms);
    // QPointer turns null when its object is deleted, which is how the test later sees that the
    // fading panel is gone.
    QPointer<OverlayPanel> first(hud.panel());
    publish(HUDPhase::hidden());
    // The HUD counts as hidden as soon as the phase is applied, although its panel is still
    // fading.
    EXPECT_FALSE(hud.isVisible());
    clock.advance(100ms);
    EXPECT_LT(first->windowOpacity(), 1.0);
    publish(HUDPhase::thinking());
    EXPECT_FALSE(first) << "the fading panel is replaced at once";
    OverlayPanel *second = hud.panel();
    // Together with the 100 ms above this is 300 ms after the hide, well past the 180 ms in which
    // a fade-out completes below. A completion still tied to the HUD would have hidden the new
    // panel by now.
    clock.advance(200ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(second->isVisible()) << "the old fade-out's completion does not order the new panel out";

    publish(HUDPhase::hidden());
    clock.advance(180ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(hud.panel(), second) << "hidden panels are kept until the next show";
}

TEST_F(VoiceHUDControllerTest, AnchoredToItsScreen)
{
    screens.screenList = {kOne, kTwo};
    // Created before the first phase so that it catches the line of the first placement, where the
    // anchor is still \"-\".
    LogCapture log;
    publish(HUDPhase::listening(DictationMode::dictation));
    OverlayPanel *panel = hud.panel();
    EXPECT_EQ(panel->pos(), placedOn(kOne));
    EXPECT_EQ(hud.anchorScreenID(), screenNumber(kOne));
    EXPECT_TRUE(log.contains(QStringLiteral("[VoiceHUD] 定屏 signal=mouse 屏#0 锚定=-")));

    // The pointer on the other screen keeps the HUD where it is.
    screens.mouse = QPointF(1500, 100);
    // A notification makes the HUD pick a screen again. The pointer's pick, screen 1, is logged
    // but does not override the anchor; a window of the front application, set up further down,
    // does.
    Q_EMIT events.notified(OverlayNotification::screenParametersChanged);
    EXPECT_EQ(panel->pos(), placedOn(kOne));
    EXPECT_TRUE(log.contains(QStringLiteral("[VoiceHUD] 定屏 signal=mouse 屏#1 锚定=%1").arg(*screenNumber(kOne))));

    // The frontmost application's window there moves it.
    screens.front = 42;
    screens.windows[42] = {QRectF(1200, 100, 400, 300)};
    Q_EMIT events.notified(OverlayNotification::activeSpaceChanged);
    EXPECT_EQ(panel->pos(), placedOn(kTwo));
    EXPECT_EQ(hud.anchorScreenID(), screenNumber(kTwo));

    // Its screen detached: the picked one.
    screens.screenList = {kOne};
    // Pointer and window still lie at x above 1000, where no screen is left, so the HUD has to
    // fall back to the remaining one.
    Q_EMIT events.notified(OverlayNotification::screenParametersChanged);
    EXPECT_EQ(panel->pos(), placedOn(kOne));
}

// The caret of the frontmost application decides the screen, read off the main thread, at the show and at every
// placement after it.
TEST_F(VoiceHUDControllerTest, TheCaretIsReadOffTheMainThread)
{
    screens.screenList = {kOne, kTwo};
    screens.front = 42;
    CaretOnTwo caret;
    // The fake keeps only a pointer to this local, which dies before the fixture does; hence the
    // reset at the end of the test.
    screens.ax = &caret;
    publish(HUDPhase::listening(DictationMode::dictation));
    OverlayPanel *panel = hud.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(pumpUntil([&] { return caret.done > 0 && panel->pos() == placedOn(kTwo); }, 5000))
        << "placed by the caret";
    EXPECT_EQ(hud.anchorScreenID(), screenNumber(kTwo));
    EXPECT_FALSE(caret.readOnMainThread);

    // Taken before the notification, so the wait below ends only with a read that finishes after
    // it and not with the one from the show.
    const int before = caret.done;
    Q_EMIT events.notified(OverlayNotification::screenParametersChanged);
    EXPECT_TRUE(pumpUntil([&] { return caret.done > before; }, 5000));
    EXPECT_FALSE(caret.readOnMainThread);
    EXPECT_EQ(panel->pos(), placedOn(kTwo));
    screens.ax = nullptr;
}

TEST_F(VoiceHUDControllerTest, OneScreenLogsNothing)
{
    LogCapture log;
    publish(HUDPhase::success(QStringLiteral("已输入")));
    Q_EMIT events.notified(OverlayNotification::woke);
    // Runs the series of later raises that follows a notification; they are driven by the fake
    // clock and would not happen without this step.
    clock.advance(2s);
    EXPECT_FALSE(log.text().contains(QStringLiteral("[VoiceHUD]")));
    EXPECT_GE(windows.raises.size(), 5) << "the show, the notification and the series";
}

TEST(VoiceHUDAppearanceTest, ScaleShiftAndOpacityFollowTheOpening)
{
    using A = VoiceHUDView::Appearance;
    const auto same = [](const A &a, const A &b) {
        return std::abs(a.scaleX - b.scaleX) < 1e-9 && std::abs(a.scaleY - b.scaleY) < 1e-9 &&
               std::abs(a.shift - b.shift) < 1e-9 && std::abs(a.opacity - b.opacity) < 1e-9;
    };
    EXPECT_TRUE(same(VoiceHUDView::appearanceAt(0), A{0.42, 0.74, 5, 0})) << "collapsed into the bottom edge";
    EXPECT_TRUE(same(VoiceHUDView::appearanceAt(1), A{1, 1, 0, 1}));
    // Halfway, each value is the mean of its two ends: 0.42 + 0.58 × 0.5 = 0.71, 0.74 + 0.26 × 0.5
    // = 0.87, and the shift falls from 5 to 2.5.
    EXPECT_TRUE(same(VoiceHUDView::appearanceAt(0.5), A{0.71, 0.87, 2.5, 0.5}));
    // Scale may pass 1, but opacity is capped there, as the exact comparison below requires.
    const A overshoot = VoiceHUDView::appearanceAt(1.05);
    EXPECT_GT(overshoot.scaleX, 1) << "the spring passes full size";
    EXPECT_EQ(overshoot.opacity, 1);
}

TEST_F(VoiceHUDControllerTest, TheCapsuleSpringsOpenAndBetweenPhases)
{
    publish(HUDPhase::listening(DictationMode::dictation));
    // expanded() turns true when the opening starts, not when it ends, so the spring can still be
    // observed in motion right after this wait.
    ASSERT_TRUE(pumpUntil([&] { return hud.view() && hud.view()->expanded(); }));
    VoiceHUDView *view = hud.view();
    EXPECT_TRUE(view->animating()) << "it grows out of the bottom edge";
    EXPECT_LT(view->appearance().scaleX, 1);
    ASSERT_TRUE(pumpUntil([&] { return !view->animating(); }, 20000));
    EXPECT_DOUBLE_EQ(view->appearance().scaleX, 1);
    EXPECT_DOUBLE_EQ(view->appearance().opacity, 1);
    const int listeningWidth = view->content()->width();
    EXPECT_EQ(listeningWidth, 132);

    // A longer message: the pill starts from the old size and springs to the new one.
    publish(HUDPhase::success(QStringLiteral("已复制到剪贴板，切到目标窗口后按 Ctrl+V 粘贴")));
    ASSERT_TRUE(view->content());
    const int wanted = view->content()->sizeHint().width();
    // Keeps the width check below meaningful: the old size is more than 40 short of the new one,
    // so \"more than 20 short\" still holds after the spring's first small steps.
    ASSERT_GT(wanted, listeningWidth + 40);
    EXPECT_TRUE(view->animating());
    EXPECT_LT(view->content()->width(), wanted - 20) << "still near the old size";
    ASSERT_TRUE(pumpUntil([&] { return !view->animating(); }, 20000));
    EXPECT_EQ(view->content()->width(), wanted);
    EXPECT_TRUE(view->expanded());
}

TEST_F(VoiceHUDControllerTest, WithReduceMotionTheHUDStandsStill)
{
    // Set before the first phase, so the opening itself is already without motion. The view still
    // needs the pump to expand; it then stands at full size with no frames in between.
    reduceMotion = true;
    publish(HUDPhase::listening(DictationMode::dictation));
    ASSERT_TRUE(pumpUntil([&] { return hud.view() && hud.view()->expanded(); }));
    VoiceHUDView *view = hud.view();
    EXPECT_FALSE(view->animating());
    EXPECT_DOUBLE_EQ(view->appearance().scaleX, 1);
    EXPECT_DOUBLE_EQ(view->appearance().opacity, 1);

    publish(HUDPhase::success(QStringLiteral("已复制到剪贴板，切到目标窗口后按 Ctrl+V 粘贴")));
    EXPECT_FALSE(view->animating());
    EXPECT_EQ(view->content()->width(), view->content()->sizeHint().width()) << "the new size at once";
}
