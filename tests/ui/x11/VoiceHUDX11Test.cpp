#include "../../dictation/CoordinatorFixture.h"

#include "platform/linux/LinuxScreenContext.h"
#include "platform/linux/LogindWatcher.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11OverlayEvents.h"
#include "platform/linux/X11OverlayWindowSystem.h"
#include "ui/hud/OverlayPanel.h"
#include "ui/hud/ReviewDraftEditor.h"
#include "ui/hud/VoiceHUDController.h"
#include "ui/hud/VoiceHUDView.h"

#include "FakeAccessibilityTree.h"
#include "FakeLogind.h"
#include "FakeReviewOperations.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Phase = AppController::HUDPhase;

namespace {

// The real overlay layer, counting re-assertions by their raises.
class CountingWindows final : public OverlayWindowSystem {
public:
    void applyOverlayStates(quint64 window, int level) override { real.applyOverlayStates(window, level); }
    void raiseWithoutActivating(quint64 window) override
    {
        ++raises;
        real.raiseWithoutActivating(window);
    }
    void activate(quint64 window) override { real.activate(window); }
    OverlayWindowHealth health(quint64 window) override { return real.health(window); }
    bool hasCompositor() override { return real.hasCompositor(); }

    X11OverlayWindowSystem real;
    int raises = 0;
};

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

void run(const QStringList &args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

class VoiceHUDX11Test : public ::testing::Test, public CoordinatorFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()); }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void publish(const Phase &phase)
    {
        controller->showHUD(phase);
        QCoreApplication::processEvents();
        clock.advance(60ms);
        QCoreApplication::processEvents();
    }

    X11Connection x;
    FakeLogind logind;
    CountingWindows windows;
    std::unique_ptr<X11OverlayEvents> events;
    // Nothing has the accessibility focus: the window and the pointer decide the screen.
    FakeAccessibilityTree noFocus;
    LinuxScreenContext screens{frontmost, noFocus};
    FakeReviewOperations review;
    std::unique_ptr<VoiceHUDController> hud;

    void startHUD()
    {
        ASSERT_TRUE(logind.start());
        events = std::make_unique<X11OverlayEvents>(logind.clientConnection(QStringLiteral("hud-x11-test")));
        QSignalSpy watched(events->logind(), &LogindWatcher::sessionWatched);
        ASSERT_TRUE(watched.wait(20000));
        hud = std::make_unique<VoiceHUDController>(
            VoiceHUDController::Services{clock, windows, *events, screens, review, [] { return false; }});
        hud->attach(*controller);
    }

    // The window manager puts the shown review card on the second desktop while the user stays on the first (as
    // xfwm4 did with a card it had mapped without its sticky state): it unmaps the card, which it still manages. The
    // recovery brings the card back onto the desktop in view.
    void cardPutOnAnotherDesktopComesBack()
    {
        startHUD();
        QSignalSpy notices(events.get(), &OverlayEventSource::notified);
        review.begin(QStringLiteral("草稿"), 0);
        publish(Phase::reviewing());
        ASSERT_TRUE(hud->panel());
        const XID card = hud->panel()->winId();
        ASSERT_TRUE(waitFor([&] { return x.property(card, "WM_STATE") && windows.real.health(card).visible; }))
            << "the card was never managed and shown";
        // The card is activated as it shows, and that activation is a notice the recovery answers by bringing the
        // card back. Had the notice waited in the queue, it would undo the window manager's move below before the
        // test saw it.
        ASSERT_TRUE(waitFor([&] {
            return x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW") == std::optional<XID>(card) &&
                   std::any_of(notices.cbegin(), notices.cend(), [](const QList<QVariant> &notice) {
                       return notice.at(0).value<OverlayNotification>() == OverlayNotification::applicationActivated;
                   });
        })) << "the card's activation never reached the recovery";
        clock.advance(2s); // the show's own series is over
        run({QStringLiteral("set_num_desktops"), QStringLiteral("2")});
        ASSERT_TRUE(waitFor([&] { return x.cardinal(x.rootWindow(), "_NET_NUMBER_OF_DESKTOPS") == 2ul; }));

        x11test::rootMessage(x, card, "_NET_WM_DESKTOP", 1);
        ASSERT_TRUE(waitFor([&] {
            return x.cardinal(card, "_NET_WM_DESKTOP") == 1ul && !windows.real.health(card).visible;
        })) << "the window manager did not move the card away";
        hud->recovery().reassert();
        EXPECT_TRUE(waitFor([&] {
            const OverlayWindowHealth health = windows.real.health(card);
            return health.visible && health.onActiveDesktop;
        })) << "the card stayed out of view";
    }
};

// The same desktop under xfwm4, whose rules for other desktops differ.
class VoiceHUDXfwm4X11Test : public VoiceHUDX11Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared(X11WindowManager::Kind::xfwm4)); }
};

} // namespace

TEST_F(VoiceHUDX11Test, ClicksPassThroughUntilReviewAndTheFocusStays)
{
    ChildProcess target;
    target.start(testHelperPath("hud_click_target"), {});
    const auto ready = target.waitLine(QStringLiteral("ready "));
    ASSERT_TRUE(ready);
    ASSERT_TRUE(x11test::activateProcess(x, target.pid())) << x11test::describeDesktop(x, X11WindowManager::shared());
    const auto active = x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW");
    startHUD();

    publish(Phase::listening(DictationMode::dictation));
    OverlayPanel *panel = hud->panel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitFor([&] { return windows.real.health(panel->windowID()).visible; }));
    QTest::qWait(200);
    EXPECT_EQ(x.windowProperty(x.rootWindow(), "_NET_ACTIVE_WINDOW"), active) << "showing takes no focus";

    // A click on the listening HUD reaches the window below.
    const QPoint onHUD = panel->mapToGlobal(hud->view()->contentRect().center());
    run({QStringLiteral("mousemove"), QString::number(onHUD.x()), QString::number(onHUD.y()), QStringLiteral("click"),
         QStringLiteral("1")});
    EXPECT_EQ(target.waitLine(QStringLiteral("press ")), QStringLiteral("%1 %2").arg(onHUD.x()).arg(onHUD.y()));

    // On another desktop the HUD is still viewable.
    run({QStringLiteral("set_num_desktops"), QStringLiteral("2")});
    run({QStringLiteral("set_desktop"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return x.cardinal(x.rootWindow(), "_NET_CURRENT_DESKTOP") == 1ul; }));
    QTest::qWait(200);
    const OverlayWindowHealth health = windows.real.health(panel->windowID());
    EXPECT_TRUE(health.visible);
    EXPECT_TRUE(health.onActiveDesktop);
    run({QStringLiteral("set_desktop"), QStringLiteral("0")});

    // The review card takes the click, and typing goes into its editor.
    review.begin(QStringLiteral("草稿"), 0);
    publish(Phase::reviewing());
    ReviewDraftEditor *editor = hud->view()->reviewCard()->editor();
    // The review has a panel of its own (one the window manager manages, so that it can keep the focus), and the
    // card grows it: the click waits until the server has that panel where the widgets place it.
    OverlayPanel *reviewPanel = hud->panel();
    ASSERT_TRUE(reviewPanel);
    ASSERT_TRUE(waitFor([&] {
        return editor->isVisible() && editor->window() == reviewPanel &&
               x11test::viewableGeometry(x, reviewPanel->winId()) == reviewPanel->geometry();
    })) << "the panel never reached its place on the screen";
    const QPoint onEditor = editor->mapToGlobal(editor->rect().center());
    // The server sends a click to the top window whose input region holds the point: the click waits until that is
    // the review panel (stacked over the window below and taking input there), not only mapped at its place.
    ASSERT_TRUE(waitFor([&] { return x11test::clickReaches(x, reviewPanel->winId(), onEditor); }))
        << "the review panel never took input at the editor: the window there is "
        << x11test::windowUnder(x, onEditor) << ", the panel is " << reviewPanel->winId() << "\n"
        << x11test::describeDesktop(x, X11WindowManager::shared());
    run({QStringLiteral("mousemove"), QString::number(onEditor.x()), QString::number(onEditor.y()),
         QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return review.calls.contains(QStringLiteral("cancelCountdown")); }));
    EXPECT_FALSE(target.waitLine(QStringLiteral("press "), 300)) << "the click stayed on the card";
    ASSERT_TRUE(waitFor([&] { return editor->hasFocus() && editor->window()->isActiveWindow(); }));
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    for (int key : {30, 48}) { // a, b
        keyboard.key(key, true);
        keyboard.key(key, false);
    }
    EXPECT_TRUE(waitFor([&] { return review.draft.contains(QStringLiteral("ab")); })) << review.draft.toStdString();
    keyboard.releaseAll();
}

TEST_F(VoiceHUDX11Test, WakeGivesOneReassertionAndANewSeries)
{
    startHUD();
    publish(Phase::thinking());
    ASSERT_TRUE(hud->panel());
    clock.advance(2s); // the show's own series is over
    const int before = windows.raises;

    logind.sendPrepareForSleep(true);
    logind.sendPrepareForSleep(false);
    ASSERT_TRUE(waitFor([&] { return windows.raises > before; }));
    QTest::qWait(100);
    EXPECT_EQ(windows.raises, before + 1);
    clock.advance(250ms);
    EXPECT_EQ(windows.raises, before + 2) << "a new series";

    logind.sendSessionActive(true);
    EXPECT_TRUE(waitFor([&] { return windows.raises == before + 3; }));
}

TEST_F(VoiceHUDX11Test, ACardTheWindowManagerPutOnAnotherDesktopComesBack)
{
    cardPutOnAnotherDesktopComesBack();
}

TEST_F(VoiceHUDXfwm4X11Test, ACardTheWindowManagerPutOnAnotherDesktopComesBack)
{
    cardPutOnAnotherDesktopComesBack();
}
