#include "GtkTextViewScript.h"
#include "InputMethodDaemon.h"
#include "LogCapture.h"
#include "SessionBusCalls.h"
#include "SilenceWatch.h"
#include "TaskOutcome.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "platform/ApplicationAliases.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/FcitxIbusInputMethod.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "support/Clock.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using Settled = InputMethod::Settled;
using Kind = InputMethodDaemon::Kind;

const char *nameOf(Kind kind)
{
    return kind == Kind::fcitx5 ? "fcitx5" : "ibus";
}

// What one settling answered and how it went for the main thread: how long it took, and the longest the event loop
// stood still meanwhile (a generous bound catches a blocking wait, which lasts many seconds).
struct Asked {
    Settled settled = Settled::clear;
    qint64 tookMs = 0;
    double longestSilenceMs = 0;
};

Asked settleOnce(FcitxIbusInputMethod &inputMethod)
{
    SilenceWatch silence;
    QElapsedTimer took;
    took.start();
    const InputMethod::Settling settling =
        runToEnd(inputMethod.settleComposition()).value.value_or(InputMethod::Settling{Settled::unanswered});
    Asked asked{settling.settled, took.elapsed(), silence.longestMs()};
    inputMethod.resume(settling.switched);
    return asked;
}

// A daemon woken from a stop may still be catching up (fcitx5 loading its dictionary on a busy machine): it is asked
// until it answers, as the next paste would.
bool answersClearAgain(FcitxIbusInputMethod &inputMethod)
{
    return pumpUntil([&] { return settleOnce(inputMethod).settled == Settled::clear; }, 120000);
}

// A settling held up by what does not answer: it gives up at its one bound, and the main thread goes on meanwhile.
void expectGivenUpAtTheBound(const Asked &stuck, const char *what)
{
    EXPECT_EQ(stuck.settled, Settled::unanswered) << what;
    EXPECT_GE(stuck.tookMs, FcitxIbusInputMethod::kSettleBound.count() - 50) << what << " is given its bound";
    EXPECT_LT(stuck.longestSilenceMs, 1000) << "the main thread waited on " << what;
}

// A running input method with nothing composed lets a paste go at once; one that is stuck (stopped here) is given
// the whole bound, without holding up the main thread, and then reported, and answers again once it runs. Nothing is
// started by asking: without a daemon the answer is clear and no input method appears on the bus.
TEST(FcitxIbusInputMethodX11Test, ClearWhenIdleUnansweredWhileStuck)
{
    SystemClock clock;
    FcitxIbusInputMethod inputMethod(clock);
    EXPECT_EQ(settleOnce(inputMethod).settled, Settled::clear) << "no input method runs";
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.fcitx.Fcitx5")))
        << "asking started none";

    for (const Kind kind : {Kind::fcitx5, Kind::ibus}) {
        SCOPED_TRACE(nameOf(kind));
        InputMethodDaemon daemon(kind);
        if (const std::optional<QString> failure = daemon.start())
            FAIL() << failure->toStdString();
        EXPECT_TRUE(answersClearAgain(inputMethod));

        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGSTOP), 0);
        expectGivenUpAtTheBound(settleOnce(inputMethod), "the stuck input method");
        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGCONT), 0);
        EXPECT_TRUE(answersClearAgain(inputMethod)) << "answers again";
    }
}

// An input method stuck before Quillon first asks it: for ibus the connection itself is then opened to a daemon that
// does not answer, and so it is for a socket that accepts and never answers. The settling keeps its one bound and the
// main thread goes on meanwhile; once the daemon runs again it answers.
TEST(FcitxIbusInputMethodX11Test, StuckBeforeTheFirstQuestionHoldsNothingUp)
{
    SystemClock clock;
    for (const Kind kind : {Kind::fcitx5, Kind::ibus}) {
        SCOPED_TRACE(nameOf(kind));
        InputMethodDaemon daemon(kind);
        if (const std::optional<QString> failure = daemon.start())
            FAIL() << failure->toStdString();
        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGSTOP), 0);
        FcitxIbusInputMethod inputMethod(clock);
        expectGivenUpAtTheBound(settleOnce(inputMethod), "the stuck input method");
        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGCONT), 0);
        EXPECT_TRUE(answersClearAgain(inputMethod)) << "answers once it runs";
    }

    QTemporaryDir folder;
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(folder.filePath(QStringLiteral("ibus"))));
    const QByteArray before = qgetenv("IBUS_ADDRESS");
    qputenv("IBUS_ADDRESS", "unix:path=" + QFile::encodeName(silent.fullServerName()));
    {
        FcitxIbusInputMethod inputMethod(clock);
        expectGivenUpAtTheBound(settleOnce(inputMethod), "a socket that never answers");
    }
    if (before.isNull())
        qunsetenv("IBUS_ADDRESS");
    else
        qputenv("IBUS_ADDRESS", before);
}

// The threads of this process.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// An ibus that stands still with its listen queue full (as the connections of its clients, taken by nobody, fill it):
// every paste's connection then waits for the daemon before it is even made. Each paste is given up at its bound, and
// the thread that asked ibus for it ends with it: over ten pastes none is left behind.
TEST(FcitxIbusInputMethodX11Test, AStuckIbusLeavesNoThreadBehindItsPastes)
{
    TestClock clock;
    InputMethodDaemon daemon(Kind::ibus);
    if (const std::optional<QString> failure = daemon.start())
        FAIL() << failure->toStdString();
    FcitxIbusInputMethod inputMethod(clock);
    // Once asked while ibus runs, every thread the asking needs for good (Qt's D-Bus thread) is there.
    ASSERT_TRUE(answersClearAgain(inputMethod));
    const int before = threadCount();

    ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGSTOP), 0);
    ASSERT_GT(daemon.fillIbusListenQueue(), 0) << "ibus's listen queue never filled";
    for (int paste = 0; paste < 10; ++paste) {
        SCOPED_TRACE(paste);
        TaskOutcome<InputMethod::Settling> outcome;
        auto running = startInto(inputMethod.settleComposition(), outcome);
        clock.advance(FcitxIbusInputMethod::kSettleBound);
        ASSERT_TRUE(pumpUntil([&] { return outcome.done; }));
        EXPECT_EQ(outcome.value.value_or(InputMethod::Settling{}).settled, Settled::unanswered);
    }
    EXPECT_TRUE(pumpUntil([&] { return threadCount() <= before; }, 10000))
        << threadCount() - before << " threads left behind by ten pastes";
}

// An input method that goes away while it is asked (its bus name lost, its connection closed) ends the wait at once:
// nothing of it can hold a composition any more, and the paste goes on. On the test clock the settling's bound never
// passes: only the daemon's going away can end the wait.
TEST(FcitxIbusInputMethodX11Test, AnInputMethodThatGoesAwayWhileAskedEndsTheWaitAtOnce)
{
    TestClock clock;
    for (const Kind kind : {Kind::fcitx5, Kind::ibus}) {
        SCOPED_TRACE(nameOf(kind));
        InputMethodDaemon daemon(kind);
        if (const std::optional<QString> failure = daemon.start())
            FAIL() << failure->toStdString();
        SessionBusCalls fcitxCalls(QStringLiteral("org.fcitx.Fcitx.Controller1"));
        if (const std::optional<QString> failure = fcitxCalls.start())
            FAIL() << failure->toStdString();
        const int ibusConnections = daemon.ibusConnections();
        FcitxIbusInputMethod inputMethod(clock);
        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGSTOP), 0);
        TaskOutcome<InputMethod::Settling> outcome;
        auto running = startInto(inputMethod.settleComposition(), outcome);
        // Asked, and waiting for the stopped daemon: the question is in fcitx5's queue, or the connection in ibus's.
        if (kind == Kind::fcitx5)
            ASSERT_TRUE(fcitxCalls.waitCount(QStringLiteral("DebugInfo"), 1));
        else
            ASSERT_TRUE(pumpUntil([&] { return daemon.ibusConnections() > ibusConnections; }));
        ASSERT_FALSE(outcome.done);
        // Then it dies.
        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGKILL), 0);
        ASSERT_TRUE(pumpUntil([&] { return outcome.done; }, 30000));
        EXPECT_EQ(outcome.value.value_or(InputMethod::Settling{Settled::unanswered}).settled, Settled::clear);
    }
}

// fcitx5's controller as a later version might answer: its DebugInfo dump in a wording of its own, and on with
// pinyin.
class RewordedFcitxController final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QStringLiteral("DebugInfo"))
            return connection.send(message.createReply(
                QStringLiteral("Focus group x11::0 (1 input contexts)\n  ic=ab12 program=gedit focused=yes\n")));
        if (message.member() == QStringLiteral("State"))
            return connection.send(message.createReply(2));
        return connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    }
};

// An answer to DebugInfo that cannot be read names no field to switch back, nor whether one composes: the paste is
// given up as with an input method that does not answer (the text is kept, with that message), and the log says why.
TEST(FcitxIbusInputMethodX11Test, AnUnreadableListOfInputContextsGivesThePasteUp)
{
    const QString name = QStringLiteral("reworded-fcitx5");
    {
        QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        ASSERT_TRUE(fake.isConnected());
        RewordedFcitxController controller;
        ASSERT_TRUE(fake.registerVirtualObject(QStringLiteral("/controller"), &controller));
        ASSERT_TRUE(fake.registerService(QStringLiteral("org.fcitx.Fcitx5")));
        SystemClock clock;
        FcitxIbusInputMethod inputMethod(clock);
        LogCapture log;
        EXPECT_EQ(settleOnce(inputMethod).settled, Settled::unanswered);
        EXPECT_TRUE(log.text().contains(QStringLiteral("读不懂 fcitx5 的 DebugInfo 回答"))) << log.text().toStdString();
        fake.unregisterService(QStringLiteral("org.fcitx.Fcitx5"));
        fake.unregisterObject(QStringLiteral("/controller"));
    }
    QDBusConnection::disconnectFromBus(name);
}

// One item of an fcitx5 input method group as its controller takes it: the input method's name and its layout.
struct FcitxGroupItem {
    QString name;
    QString layout;
};

QDBusArgument &operator<<(QDBusArgument &argument, const FcitxGroupItem &item)
{
    argument.beginStructure();
    argument << item.name << item.layout;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FcitxGroupItem &item)
{
    argument.beginStructure();
    argument >> item.name >> item.layout;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(FcitxGroupItem)

namespace {

// fcitx5 serving a GTK 3 window in front, pinyin on, nothing composed.
class FcitxSwitchBackX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qDBusRegisterMetaType<FcitxGroupItem>();
        qDBusRegisterMetaType<QList<FcitxGroupItem>>();
        ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start";
    }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void startServedWindow(InputMethodDaemon &fcitx)
    {
        const QString script = m_scratch.filePath(QStringLiteral("ime_target.py"));
        writeFileBytes(script, kGtkTargetScript);
        m_window.process().setProcessEnvironment(fcitx.clientEnvironment());
        m_window.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
        ASSERT_TRUE(m_window.waitLine(QStringLiteral("ready "))) << "the GTK window did not start";
        X11Connection x;
        ASSERT_TRUE(x11test::activateProcess(x, m_window.pid()));
        // A window activated in the instant its input-method module connects may be left without fcitx5's focus: the
        // focus leaves it first, for a fresh focus-in.
        bool served = false;
        for (int attempt = 0; attempt < 3 && !served; ++attempt) {
            if (attempt > 0) {
                x11test::takeFocusFrom(x, m_window.pid());
                ASSERT_TRUE(x11test::activateProcess(x, m_window.pid()));
            }
            served = pumpUntil([&] { return fcitx.fcitxFocusedContext().has_value(); }, 10000);
        }
        ASSERT_TRUE(served) << "fcitx5 never had the window's focus";
        if (const std::optional<QString> failure = fcitx.focusTarget())
            FAIL() << failure->toStdString();
    }

    QTemporaryDir m_scratch;
    ChildProcess m_window;
};

// fcitx5 and ibus both running, as many desktops have them, with a GTK 3 window in front that the one named serves
// (pinyin on, nothing composed).
class BothInputMethodsX11Test : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

// ibus stays on after its commit: a letter typed in the instant before the paste's keys may open a composition that
// takes them. That holds only in a field ibus serves: a field fcitx5 serves is switched off for the paste, and no
// letter typed then composes there, whatever else runs. Both settlings a paste makes before its keys say so, the one
// that switches fcitx5 off and the one after it, which finds it off; fcitx5 is on again once they are given back.
TEST_P(BothInputMethodsX11Test, OnlyAFieldIbusServesStaysOnAfterTheCommit)
{
    const Kind serving = GetParam();
    InputMethodDaemon fcitx(Kind::fcitx5);
    InputMethodDaemon ibus(Kind::ibus);
    for (InputMethodDaemon *daemon : {&ibus, &fcitx})
        if (const std::optional<QString> failure = daemon->start())
            FAIL() << failure->toStdString();
    InputMethodDaemon &server = serving == Kind::fcitx5 ? fcitx : ibus;
    QTemporaryDir scratch;
    const QString script = scratch.filePath(QStringLiteral("ime_target.py"));
    writeFileBytes(script, kGtkTargetScript);
    ChildProcess window;
    window.process().setProcessEnvironment(server.clientEnvironment());
    window.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
    ASSERT_TRUE(window.waitLine(QStringLiteral("ready "))) << "the GTK window did not start";
    X11Connection x;
    ASSERT_TRUE(x11test::activateProcess(x, window.pid())) << x11test::describeDesktop(x, X11WindowManager::shared());
    // A window activated in the instant its input-method module connects may be left without fcitx5's focus, which
    // activating it again does not change while it stays active: the focus leaves it first, for a fresh focus-in.
    bool served = serving == Kind::ibus;
    for (int attempt = 0; attempt < 3 && !served; ++attempt) {
        if (attempt > 0) {
            x11test::takeFocusFrom(x, window.pid());
            ASSERT_TRUE(x11test::activateProcess(x, window.pid()));
        }
        served = pumpUntil([&] { return fcitx.fcitxFocusedContext().has_value(); }, 10000);
    }
    ASSERT_TRUE(served) << "fcitx5 never had the window's focus";
    if (const std::optional<QString> failure = server.focusTarget())
        FAIL() << failure->toStdString();

    SystemClock clock;
    FcitxIbusInputMethod inputMethod(clock);
    const auto settle = [&] {
        return runToEnd(inputMethod.settleComposition()).value.value_or(InputMethod::Settling{Settled::unanswered});
    };
    const InputMethod::Settling first = settle();
    const InputMethod::Settling second = settle();
    inputMethod.resume(second.switched);
    inputMethod.resume(first.switched);
    const bool staysOn = serving == Kind::ibus;
    EXPECT_EQ(first.settled, serving == Kind::fcitx5 ? Settled::committed : Settled::clear);
    EXPECT_EQ(second.settled, Settled::clear);
    EXPECT_EQ(first.staysOn, staysOn) << "before the switch-off";
    EXPECT_EQ(second.staysOn, staysOn) << "after the switch-off";
    if (serving == Kind::fcitx5) {
        EXPECT_TRUE(pumpUntil([&] { return fcitx.fcitxState() == 2; }, 15000)) << "pinyin was left off";
    }
}

// fcitx5's controller asked as the user's tools ask it (fcitx5-remote, its settings); the reply's first argument.
QVariant askFcitx(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.fcitx.Fcitx5"), QStringLiteral("/controller"),
                                       QStringLiteral("org.fcitx.Fcitx.Controller1"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply.arguments().value(0);
}

// fcitx5 switched off for a paste is switched on again afterwards, unless the user chose meanwhile: a user who moves
// to another group's English layout while the paste waits (that group's first input method, fcitx5's "off" there)
// keeps it, where a switch-on would put them into that group's pinyin.
TEST_F(FcitxSwitchBackX11Test, TheUsersChoiceWhileFcitxIsOffForAPasteStands)
{
    InputMethodDaemon fcitx(Kind::fcitx5);
    if (const std::optional<QString> failure = fcitx.start())
        FAIL() << failure->toStdString();
    const QString english = QStringLiteral("English UK");
    askFcitx(QStringLiteral("AddInputMethodGroup"), {english});
    const QList<FcitxGroupItem> items{{QStringLiteral("keyboard-gb"), QString()},
                                      {QStringLiteral("pinyin"), QString()}};
    askFcitx(QStringLiteral("SetInputMethodGroupInfo"), {english, QStringLiteral("gb"), QVariant::fromValue(items)});
    ASSERT_NO_FATAL_FAILURE(startServedWindow(fcitx));

    TestClock clock;
    FcitxIbusInputMethod inputMethod(clock);
    LogCapture log;
    const InputMethod::Settling settling =
        runToEnd(inputMethod.settleComposition()).value.value_or(InputMethod::Settling{Settled::unanswered});
    ASSERT_EQ(settling.settled, Settled::committed);
    // The user's choice, while the paste waits.
    askFcitx(QStringLiteral("SwitchInputMethodGroup"), {english});
    ASSERT_TRUE(
        pumpUntil([&] { return askFcitx(QStringLiteral("CurrentInputMethod")) == QStringLiteral("keyboard-gb"); }));
    inputMethod.resume(settling.switched);
    // Switched on (that group's pinyin), or left alone, which the log says.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return log.text().contains(QStringLiteral("不再打开 fcitx5")) ||
                   askFcitx(QStringLiteral("CurrentInputMethod")) != QStringLiteral("keyboard-gb");
        },
        15000));
    EXPECT_EQ(askFcitx(QStringLiteral("CurrentInputMethod")).toString(), QStringLiteral("keyboard-gb"));
    EXPECT_EQ(fcitx.fcitxState(), 1);
    askFcitx(QStringLiteral("SwitchInputMethodGroup"), {QStringLiteral("Default")});
    askFcitx(QStringLiteral("RemoveInputMethodGroup"), {english});
}

INSTANTIATE_TEST_SUITE_P(Serving, BothInputMethodsX11Test, ::testing::Values(Kind::fcitx5, Kind::ibus),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             return std::string(info.param == Kind::fcitx5 ? "Fcitx5" : "Ibus");
                         });

// ibus, with a window in front.
class IbusPasteKeysX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }
};

// A paste's keys sent into a GTK 3 window after a settling, as a paste sends them, and ibus asked whether it has
// handled them. Where ibus serves the window, it has once it has replied to the window's client for them: at once
// while it runs, a second later where it stands still for that second, and not within the question's bound where it
// stands still longer (nothing tells then). A window whose module is not ibus's passes its keys by ibus: handled at
// once.
TEST_F(IbusPasteKeysX11Test, IbusHasHandledThePasteKeysOnceItRepliedForThem)
{
    struct Case {
        const char *what;
        bool served;
        // How long ibus stands still from the keys on; -1: past the question's bound.
        int stoppedMs;
        bool handled;
    };
    constexpr Clock::Duration kWithin{3000};
    for (const Case c : {Case{"running", true, 0, true}, Case{"standing still a second", true, 1000, true},
                         Case{"standing still past the bound", true, -1, false},
                         Case{"a window ibus does not serve", false, 0, true}}) {
        SCOPED_TRACE(c.what);
        InputMethodDaemon ibus(Kind::ibus);
        if (const std::optional<QString> failure = ibus.start())
            FAIL() << failure->toStdString();
        QTemporaryDir scratch;
        const QString script = scratch.filePath(QStringLiteral("ime_target.py"));
        writeFileBytes(script, kGtkTargetScript);
        ChildProcess window;
        QProcessEnvironment environment = ibus.clientEnvironment();
        if (!c.served) {
            environment.insert(QStringLiteral("GTK_IM_MODULE"), QStringLiteral("gtk-im-context-simple"));
            environment.remove(QStringLiteral("XMODIFIERS"));
        }
        window.process().setProcessEnvironment(environment);
        window.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
        ASSERT_TRUE(window.waitLine(QStringLiteral("ready "))) << "the GTK window did not start";
        X11Connection x;
        ASSERT_TRUE(x11test::activateProcess(x, window.pid()))
            << x11test::describeDesktop(x, X11WindowManager::shared());
        if (c.served)
            if (const std::optional<QString> failure = ibus.focusTarget())
                FAIL() << failure->toStdString();

        SystemClock clock;
        SyntheticKeyLedger ledger{clock};
        X11KeySynthesizer keys{ledger};
        FcitxIbusInputMethod inputMethod(clock);
        const InputMethod::Settling settling =
            runToEnd(inputMethod.settleComposition()).value.value_or(InputMethod::Settling{Settled::unanswered});
        ASSERT_EQ(settling.settled, Settled::clear);
        EXPECT_TRUE(settling.staysOn);
        const pid_t daemon = pid_t(ibus.pid());
        if (c.stoppedMs != 0) {
            ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        }
        ASSERT_TRUE(keys.send({ApplicationAliases::pasteChordFor(std::nullopt).stroke}));
        QObject timers;
        if (c.stoppedMs > 0)
            QTimer::singleShot(c.stoppedMs, &timers, [daemon] { ::kill(daemon, SIGCONT); });
        QElapsedTimer took;
        took.start();
        using KeysHandled = InputMethod::KeysHandled;
        const KeysHandled answer = runToEnd(inputMethod.awaitHandled(kWithin)).value.value_or(KeysHandled::unknown);
        const bool handled = answer == KeysHandled::handled;
        ::kill(daemon, SIGCONT);
        inputMethod.resume(settling.switched);
        EXPECT_EQ(handled, c.handled);
        if (c.stoppedMs > 0) {
            EXPECT_GE(took.elapsed(), c.stoppedMs - 100) << "handled before ibus went on";
        }
        if (!c.handled) {
            EXPECT_GE(took.elapsed(), kWithin.count() - 100) << "given its bound";
        }
    }
}

} // namespace
