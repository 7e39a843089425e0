#include "InputMethodDaemon.h"
#include "TaskOutcome.h"
#include "TestUtil.h"

#include "platform/linux/FcitxIbusInputMethod.h"
#include "support/Clock.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using Settled = InputMethod::Settled;

// A running input method with nothing composed lets a paste go at once; one that is stuck (stopped here) is given
// its bound and then reported, and answers again once it runs. Nothing is started by asking: without a daemon the
// answer is clear and no input method appears on the bus.
TEST(FcitxIbusInputMethodX11Test, ClearWhenIdleUnansweredWhileStuck)
{
    SystemClock clock;
    FcitxIbusInputMethod inputMethod(clock);
    EXPECT_EQ(runToEnd(inputMethod.settleComposition()).value, Settled::clear) << "no input method runs";
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.fcitx.Fcitx5")))
        << "asking started none";

    for (const InputMethodDaemon::Kind kind : {InputMethodDaemon::Kind::fcitx5, InputMethodDaemon::Kind::ibus}) {
        SCOPED_TRACE(kind == InputMethodDaemon::Kind::fcitx5 ? "fcitx5" : "ibus");
        InputMethodDaemon daemon(kind);
        if (const std::optional<QString> failure = daemon.start())
            FAIL() << failure->toStdString();
        EXPECT_EQ(runToEnd(inputMethod.settleComposition()).value, Settled::clear);
        inputMethod.resume();

        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGSTOP), 0);
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(runToEnd(inputMethod.settleComposition()).value, Settled::unanswered);
        EXPECT_GE(waited.elapsed(), FcitxIbusInputMethod::kAnswerTimeout.count() - 50) << "given its bound";
        inputMethod.resume();
        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGCONT), 0);
        EXPECT_EQ(runToEnd(inputMethod.settleComposition()).value, Settled::clear) << "answers again";
        inputMethod.resume();
    }
}

} // namespace
