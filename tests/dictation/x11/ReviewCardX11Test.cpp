// The review card on a busy desktop, through the composed application: the key that confirms the card must reach
// the card, never the window the dictation goes into (in a chat program a Return sends the message).
#include "DictationAppHarness.h"
#include "TestUtil.h"

#include "delivery/InjectionReviewMode.h"
#include "dictation/AppController.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QApplication>
#include <QScopeGuard>
#include <QWidget>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

constexpr int kCardReturnEvdev = 28;
// The X keycodes of Return and of V (the paste's key) in the key recorder's lines.
constexpr int kCardReturnKeycode = 36;
constexpr int kPasteVKeycode = 55;

bool recorderGot(const ChildProcess &child, const QString &prefix)
{
    const QStringList &lines = child.lines();
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(prefix); });
}

// Starts the application with the key recorder in front as the dictation's target and the review card on before
// every paste, with no countdown that would confirm it while the test looks; the reason when something is missing.
std::optional<QString> startWithCardBeforeEachPaste(DictationAppHarness &h, ChildProcess &target)
{
    const std::optional<QString> started = h.start([&](X11Connection &x) -> std::optional<QString> {
        target.start(testHelperPath("key_recorder_window"), {});
        if (!target.waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the key recorder did not start");
        if (!x11test::activateProcess(x, target.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return std::nullopt;
    });
    if (started)
        return started;
    h.app().settings().setValue(InjectionReview::modeKey, QStringLiteral("always"));
    h.app().settings().setValue(InjectionReview::timeoutKey, 60);
    return std::nullopt;
}

bool cardShown(AppController &controller)
{
    if (controller.state() != AppController::DictationState::reviewing)
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *w) {
        return w->objectName() == QLatin1String("voiceHUDPanel") && w->isVisible();
    });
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
