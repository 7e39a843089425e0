// The review card on a busy desktop, through the composed application: the key that confirms the card must reach
// the card, never the window the dictation goes into (in a chat program a Return sends the message); and a key typed
// in a window the user moved on to is that window's.
#include "DictationAppHarness.h"
#include "TestUtil.h"

#include "delivery/InjectionReviewMode.h"
#include "dictation/AppController.h"
#include "stores/HistoryStore.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

#include <signal.h>

// After Qt: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int kCardReturnEvdev = 28;
constexpr int kEscapeEvdev = 1;
// The X keycodes of Return, Escape and V (the paste's key) in the key recorder's lines.
constexpr int kCardReturnKeycode = 36;
constexpr int kEscapeKeycode = 9;
constexpr int kPasteVKeycode = 55;

bool recorderGot(const ChildProcess &child, const QString &prefix)
{
    const QStringList &lines = child.lines();
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(prefix); });
}

// Starts the application with the key recorder in front as the dictation's target and the review card on before
// every paste, with no countdown that would confirm it while the test looks; the reason when something is missing.
// With windows, the recorder opens a second window, and the first is the target: their ids are put there. With other,
// another key recorder, a program of its own that also says when it gets the focus, opens before the target.
std::optional<QString> startWithCardBeforeEachPaste(DictationAppHarness &h, ChildProcess &target,
                                                    std::pair<XID, XID> *windows = nullptr,
                                                    ChildProcess *other = nullptr)
{
    const std::optional<QString> started = h.start([&](X11Connection &x) -> std::optional<QString> {
        if (other) {
            other->start(testHelperPath("key_recorder_window"), {QStringLiteral("--focus")});
            if (!other->waitLine(QStringLiteral("ready ")))
                return QStringLiteral("the other program did not start");
        }
        target.start(testHelperPath("key_recorder_window"),
                     windows ? QStringList{QStringLiteral("--second-window")} : QStringList{});
        if (windows) {
            const QStringList ids = target.waitLine(QStringLiteral("windows ")).value_or(QString()).split(u' ');
            if (ids.size() != 2)
                return QStringLiteral("the key recorder named no windows");
            *windows = {ids[0].toULong(), ids[1].toULong()};
        }
        if (!target.waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the key recorder did not start");
        const bool active =
            windows ? x11test::activateWindow(x, windows->first) : x11test::activateProcess(x, target.pid());
        if (!active)
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return std::nullopt;
    });
    if (started)
        return started;
    h.app().settings().setValue(InjectionReview::modeKey, QStringLiteral("always"));
    h.app().settings().setValue(InjectionReview::timeoutKey, 60);
    return std::nullopt;
}

QWidget *shownCard()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto card = std::find_if(windows.cbegin(), windows.cend(), [](const QWidget *w) {
        return w->objectName() == QLatin1String("voiceHUDPanel") && w->isVisible();
    });
    return card == windows.cend() ? nullptr : *card;
}

bool cardShown(AppController &controller)
{
    return controller.state() == AppController::DictationState::reviewing && shownCard();
}

// Under the window manager, starts as startWithCardBeforeEachPaste does and dictates; once the card shows and has the
// focus, an arrow key in it stops its countdown, so that only a key can end the review. The reason when something is
// missing.
std::optional<QString> focusCardWithItsCountdownStopped(X11WindowManager::Kind windowManager, DictationAppHarness &h,
                                                        ChildProcess &target, std::pair<XID, XID> *windows = nullptr,
                                                        ChildProcess *other = nullptr)
{
    h.windowManager = windowManager;
    if (const std::optional<QString> started = startWithCardBeforeEachPaste(h, target, windows, other))
        return started;
    if (const std::optional<QString> failure = h.dictateWithoutWaiting())
        return failure;
    AppController &controller = h.app().controller();
    if (!pumpUntil([&] { return cardShown(controller); }))
        return QStringLiteral("no review card (state %1)").arg(toString(controller.state()));
    X11Connection x;
    if (!x.display())
        return QStringLiteral("no X connection");
    if (!pumpUntil([&] { return shownCard() && x11test::hasFocus(x, shownCard()->winId()); }))
        return QStringLiteral("the card never got the focus: ") +
               QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
    constexpr int kRightEvdev = 106;
    h.keyboard().key(kRightEvdev, true);
    h.keyboard().key(kRightEvdev, false);
    if (!pumpUntil([&] { return controller.reviewRemainingSeconds() == 0; }))
        return QStringLiteral("the key in the card did not stop its countdown");
    return std::nullopt;
}

// A click of the first mouse button at the point, as the user's mouse makes it.
void click(const X11Connection &x, QPoint point)
{
    XTestFakeMotionEvent(x.display(), -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
    XSync(x.display(), False);
}

} // namespace

// The card gets the keyboard's focus only once the window manager has mapped and activated it, which on a loaded
// machine came 0.7 to 0.9 s after the stop chord: a Return the user pressed at the card meanwhile went to the target
// as a line break. Here the window manager is stopped from the stop chord on, so the card stays without the focus
// (not even mapped), and the target, a window of its own process that prints every key it gets, holds it. The Return
// confirms the card all the same (its text is pasted once the window manager is back), and the target gets the
// paste's keys but no Return: also when the user typed a letter into the target just before the stop chord, which
// used to leave the Return to the target as the user's own typing.
TEST(ReviewCardX11Test, TheReturnThatConfirmsTheCardNeverReachesTheTarget)
{
    constexpr int kLetterEvdev = 30;
    struct Case {
        const char *name;
        bool letterBeforeStop;
    };
    const Case cases[] = {{"nothing typed", false}, {"a letter typed just before the stop chord", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationAppHarness h;
        ChildProcess target;
        if (const std::optional<QString> started = startWithCardBeforeEachPaste(h, target))
            FAIL() << started->toStdString();

        ASSERT_TRUE(X11WindowManager::shared());
        const pid_t windowManager = pid_t(X11WindowManager::shared()->pid());
        const auto resume = qScopeGuard([&] { ::kill(windowManager, SIGCONT); });
        h.beforeStop = [&]() -> std::optional<QString> {
            if (c.letterBeforeStop) {
                h.keyboard().key(kLetterEvdev, true);
                h.keyboard().key(kLetterEvdev, false);
            }
            if (::kill(windowManager, SIGSTOP) != 0)
                return QStringLiteral("the window manager could not be stopped");
            return std::nullopt;
        };
        if (const std::optional<QString> failure = h.dictateWithoutWaiting())
            FAIL() << failure->toStdString();
        AppController &controller = h.app().controller();
        ASSERT_TRUE(pumpUntil([&] { return cardShown(controller); }))
            << "no review card (state " << toString(controller.state()).toStdString() << ")";
        drainEvents();

        h.keyboard().key(kCardReturnEvdev, true);
        h.keyboard().key(kCardReturnEvdev, false);
        EXPECT_TRUE(pumpUntil([&] { return controller.state() != AppController::DictationState::reviewing; }))
            << "the Return did not confirm the card";
        // The window manager catches up.
        ::kill(windowManager, SIGCONT);
        // The paste's V comes after any key the target got before it.
        EXPECT_TRUE(
            pumpUntil([&] { return recorderGot(target, QStringLiteral("press %1").arg(kPasteVKeycode)); }, 20000))
            << "the draft was not pasted: " << target.lines().join(u' ').toStdString();
        EXPECT_FALSE(recorderGot(target, QStringLiteral("press %1").arg(kCardReturnKeycode)))
            << "the target got the card's Return: " << target.lines().join(u' ').toStdString();
    }
}

// A Return pressed in the instant the dictation turns to its review, before the card holds the key, reaches the
// target; on a busy desktop the application hears it only afterwards, and it used to confirm the card as well: the
// target got a line break and the text after it (a chat program sends the message at the first). A key the target
// got confirms nothing: here the Return goes down as the application writes its change to the review, the target
// gets it, and the card stays until the user's next Return, which the target never gets.
TEST(ReviewCardX11Test, AReturnTheTargetGotBeforeTheCardHeldTheKeyConfirmsNothing)
{
    DictationAppHarness h;
    ChildProcess target;
    if (const std::optional<QString> started = startWithCardBeforeEachPaste(h, target))
        FAIL() << started->toStdString();
    UserKeyboard &keyboard = h.keyboard();
    bool pressed = false;
    // The log line comes before the change takes the card's keys; the server has the press when key() returns.
    Log::setSink([&](const QString &line) {
        if (!pressed && line.endsWith(QStringLiteral(" → reviewing"))) {
            pressed = true;
            keyboard.key(kCardReturnEvdev, true);
            keyboard.key(kCardReturnEvdev, false);
        }
    });
    const auto restoreLog = qScopeGuard([] { Log::setSink({}); });
    if (const std::optional<QString> failure = h.dictateWithoutWaiting())
        FAIL() << failure->toStdString();
    AppController &controller = h.app().controller();
    ASSERT_TRUE(pumpUntil([&] { return pressed; })) << "the dictation never turned to its review";
    ASSERT_TRUE(pumpUntil([&] { return recorderGot(target, QStringLiteral("press %1").arg(kCardReturnKeycode)); }))
        << "the early Return did not reach the target: " << target.lines().join(u' ').toStdString();
    Log::setSink({});
    // The application read the early Return from the server as it took the card's keys, and handles it in the posted
    // event that follows.
    drainEvents();
    EXPECT_TRUE(pumpUntil([&] { return cardShown(controller); }))
        << "the Return the target got confirmed the card (state " << toString(controller.state()).toStdString()
        << ")";
    EXPECT_FALSE(recorderGot(target, QStringLiteral("press %1").arg(kPasteVKeycode)))
        << "pasted on the target's Return: " << target.lines().join(u' ').toStdString();

    const int returnsBefore = int(std::count(target.lines().cbegin(), target.lines().cend(),
                                             QStringLiteral("press %1").arg(kCardReturnKeycode)));
    keyboard.key(kCardReturnEvdev, true);
    keyboard.key(kCardReturnEvdev, false);
    EXPECT_TRUE(pumpUntil([&] { return controller.state() != AppController::DictationState::reviewing; }))
        << "the user's Return at the card did not confirm it";
    EXPECT_TRUE(pumpUntil([&] { return recorderGot(target, QStringLiteral("press %1").arg(kPasteVKeycode)); }, 20000))
        << "the draft was not pasted: " << target.lines().join(u' ').toStdString();
    EXPECT_EQ(std::count(target.lines().cbegin(), target.lines().cend(),
                         QStringLiteral("press %1").arg(kCardReturnKeycode)),
              returnsBefore)
        << "the target got the card's Return: " << target.lines().join(u' ').toStdString();
}

// The user dictates into one window of a program with the review on, stops the card's countdown with a key in it,
// and moves on to the program's second window, where a Return sends a chat message: the second window gets that
// Return, the card is not confirmed and the first window gets nothing. The Escape typed there next reaches the second
// window too, and discards the draft. Before, both keys were taken from whatever window had the focus once the
// application had seen its card lose the focus: the Return pasted the draft into the first window, and the second
// window got only the key's release; and right after the move, before it had seen it, the Escape ended nothing.
TEST(ReviewCardX11Test, KeysTypedInAnotherWindowAreThatWindowsAndEscapeStillEndsTheReview)
{
    struct Case {
        const char *name;
        bool waitForTheApplication;
    };
    const Case cases[] = {{"right after the move", false}, {"once the application saw the card lose the focus", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationAppHarness h;
        ChildProcess target;
        std::pair<XID, XID> windows;
        // The card takes the focus, and an arrow key in it stops its countdown: from then on it waits without end.
        // The user then moves on to the second window.
        if (const std::optional<QString> failure =
                focusCardWithItsCountdownStopped(X11WindowManager::Kind::openbox, h, target, &windows))
            FAIL() << failure->toStdString();
        AppController &controller = h.app().controller();
        const qsizetype historyBefore = h.app().history().records().size();
        X11Connection x;
        ASSERT_TRUE(x.display());
        ASSERT_TRUE(x11test::activateWindow(x, windows.second))
            << x11test::describeDesktop(x, X11WindowManager::shared());
        if (c.waitForTheApplication) {
            ASSERT_TRUE(pumpUntil([] { return !QApplication::activeWindow() && !QApplication::focusWidget(); }))
                << "the application never saw its card lose the focus";
        }
        const auto secondGot = [&](int keycode) {
            return recorderGot(target, QStringLiteral("second press %1").arg(keycode));
        };
        const auto firstGot = [&](int keycode) {
            return recorderGot(target, QStringLiteral("press %1").arg(keycode));
        };

        h.keyboard().key(kCardReturnEvdev, true);
        h.keyboard().key(kCardReturnEvdev, false);
        EXPECT_TRUE(pumpUntil([&] { return secondGot(kCardReturnKeycode); }))
            << "the second window did not get its Return: " << target.lines().join(u' ').toStdString();
        // Keys are handled in the order they came: the Escape's answer comes after the Return's.
        h.keyboard().key(kEscapeEvdev, true);
        h.keyboard().key(kEscapeEvdev, false);
        EXPECT_TRUE(pumpUntil([&] { return secondGot(kEscapeKeycode); }))
            << "the second window did not get its Escape: " << target.lines().join(u' ').toStdString();
        EXPECT_TRUE(pumpUntil([&] { return controller.state() != AppController::DictationState::reviewing; }))
            << "the Escape did not end the review";
        EXPECT_EQ(h.app().history().records().size(), historyBefore)
            << "the Return in the second window confirmed the card";
        EXPECT_FALSE(firstGot(kCardReturnKeycode) || firstGot(kEscapeKeycode) || firstGot(kPasteVKeycode))
            << "the first window got keys: " << target.lines().join(u' ').toStdString();
    }
}

// On Xfce the user dictates with the review on, and the card takes the focus; the user clicks into another program,
// where a Return sends a chat message, and types there at once or a second later. That program gets the Return and
// then the Escape, the card is not confirmed (nothing reaches the dictation's target) and the Escape still ends the
// review. xfwm4 gives the focus to a window whose client asks to raise it (a ConfigureWindow with Above, what
// XRaiseWindow sends), and the card asked that each time another program came to the front, to stay above it: 30 ms
// after the click the card had the focus back, took the Return and pasted its draft into the target.
TEST(ReviewCardX11Test, UnderXfwm4KeysTypedInTheProgramClickedIntoStayThere)
{
    using namespace std::chrono_literals;
    struct Case {
        const char *name;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {{"at once", 0ms}, {"a second after the click", 1000ms}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DictationAppHarness h;
        ChildProcess target;
        ChildProcess other;
        if (const std::optional<QString> failure =
                focusCardWithItsCountdownStopped(X11WindowManager::Kind::xfwm4, h, target, nullptr, &other))
            FAIL() << failure->toStdString();
        AppController &controller = h.app().controller();
        const qsizetype historyBefore = h.app().history().records().size();
        X11Connection x;
        ASSERT_TRUE(x.display());

        const std::optional<XID> otherWindow = x11test::clientWindowOf(x, other.pid());
        ASSERT_TRUE(otherWindow) << x11test::describeDesktop(x, X11WindowManager::shared());
        // The window manager may have put the two programs' windows one over the other: the other one goes to the
        // screen's top right corner, clear of the target and the card.
        XWindowAttributes root{};
        XGetWindowAttributes(x.display(), x.rootWindow(), &root);
        XMoveWindow(x.display(), *otherWindow, root.width - 320, 40);
        XFlush(x.display());
        QPoint point;
        ASSERT_TRUE(pumpUntil([&] {
            const std::optional<QRect> area = x11test::viewableGeometry(x, *otherWindow);
            point = area ? area->center() : QPoint();
            return area && area->left() > root.width / 2 && x11test::clickReaches(x, *otherWindow, point);
        })) << "the other program's window did not come clear";
        const auto focusIns = [&] {
            return std::count_if(other.lines().cbegin(), other.lines().cend(),
                                 [](const QString &line) { return line.startsWith(QStringLiteral("focus-in ")); });
        };
        const qsizetype focusInsBefore = focusIns();
        click(x, point);
        ASSERT_TRUE(pumpUntil([&] { return focusIns() > focusInsBefore; }))
            << "the click did not focus the other program: " << x11test::describeDesktop(x, X11WindowManager::shared());
        // The user's pause before typing, not a wait for anything: whatever comes in it must leave the focus there.
        QElapsedTimer paused;
        paused.start();
        pumpUntil([&] { return paused.elapsed() >= c.pause.count(); });

        const auto otherGot = [&](int keycode) { return recorderGot(other, QStringLiteral("press %1").arg(keycode)); };
        const auto reviewing = [&] { return controller.state() == AppController::DictationState::reviewing; };
        h.keyboard().key(kCardReturnEvdev, true);
        h.keyboard().key(kCardReturnEvdev, false);
        EXPECT_TRUE(pumpUntil([&] { return otherGot(kCardReturnKeycode) || !reviewing(); }) &&
                    otherGot(kCardReturnKeycode))
            << "the other program did not get its Return: " << other.lines().join(u' ').toStdString();
        h.keyboard().key(kEscapeEvdev, true);
        h.keyboard().key(kEscapeEvdev, false);
        EXPECT_TRUE(pumpUntil([&] { return otherGot(kEscapeKeycode); }))
            << "the other program did not get its Escape: " << other.lines().join(u' ').toStdString();
        EXPECT_TRUE(pumpUntil([&] { return !reviewing(); })) << "the Escape did not end the review";
        EXPECT_EQ(h.app().history().records().size(), historyBefore) << "a key in the other program confirmed the card";
        const auto targetGot = [&](int keycode) {
            return recorderGot(target, QStringLiteral("press %1").arg(keycode));
        };
        EXPECT_FALSE(targetGot(kCardReturnKeycode) || targetGot(kEscapeKeycode) || targetGot(kPasteVKeycode))
            << "the dictation's target got keys: " << target.lines().join(u' ').toStdString();
    }
}
