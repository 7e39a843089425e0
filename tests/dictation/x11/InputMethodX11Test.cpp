#include "DictationAppHarness.h"
#include "GtkTextViewScript.h"
#include "InputMethodDaemon.h"
#include "SessionBusCalls.h"
#include "SilenceWatch.h"
#include "TestUtil.h"

#include "delivery/PasteInjector.h"
#include "dictation/AppController.h"
#include "platform/linux/FcitxIbusInputMethod.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

enum class Toolkit { gtk3, qt };

// How the user starts and stops the dictation: the chord on the keyboard, or the chord's action without its key (as
// the device key starts one), which grabs no key. A chord's key grab that took the keyboard's focus from the window
// for a moment would have GTK's input-method modules end the composition before the paste (fcitx5's commits it as
// shown, "ni hao", ibus's drops it).
enum class Start { chord, withoutKey };

struct Case {
    const char *name;
    InputMethodDaemon::Kind method;
    Toolkit toolkit;
    Start start;
    InputMethodDaemon::Engine engine = InputMethodDaemon::Engine::pinyin;
    InputMethodDaemon::Extension extension = InputMethodDaemon::Extension::off;
};

QString line(const char *prefix, const QString &text)
{
    return QString(QString::fromLatin1(prefix) + u' ' + QString::fromLatin1(text.toUtf8().toBase64())).trimmed();
}

// evdev codes of the letters the user types.
constexpr int kN = 49, kI = 23, kH = 35, kA = 30, kO = 24;
// ibus's Unicode entry and the code typed into it.
constexpr int kEntryCtrl = 29, kEntryShift = 42, kEntryU = 22, kDigit2 = 3, kDigit6 = 7, kDigit0 = 11, kDigit5 = 6;

void typeKeys(UserKeyboard &keyboard, std::initializer_list<int> keys)
{
    for (const int key : keys) {
        keyboard.key(key, true);
        keyboard.key(key, false);
    }
}

// The user has typed "nihao" with pinyin on and not committed it; then dictates. The composition is committed as
// typed, the dictated text follows it once, and the input method goes on composing afterwards.
class InputMethodX11Test : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { h.keyboard().releaseAll(); }

    // Starts the input method, then the target, and brings the target to the front.
    std::optional<QString> openTarget(X11Connection &x)
    {
        if (std::optional<QString> failure = daemon.start())
            return failure;
        target.process().setProcessEnvironment(daemon.clientEnvironment());
        if (GetParam().toolkit == Toolkit::gtk3) {
            const QString script = scratch.filePath(QStringLiteral("ime_target.py"));
            QFile file(script);
            if (!file.open(QIODevice::WriteOnly) || file.write(kGtkTargetScript) < 0)
                return QStringLiteral("cannot write the GTK target");
            file.close();
            target.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
        } else {
            target.start(testHelperPath("ime_target"), {});
        }
        if (!target.waitLine(QStringLiteral("ready "), 30000))
            return QStringLiteral("the target did not start: ") +
                   QString::fromLocal8Bit(target.process().readAllStandardError());
        if (!x11test::activateProcess(x, target.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return daemon.focusTarget();
    }

    // Waits for the composition to show text for which done holds.
    bool waitPreedit(const std::function<bool(const QString &)> &done, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (const std::optional<QString> seen = target.waitLine(QStringLiteral("preedit "), 100)) {
                lastPreedit = QString::fromUtf8(QByteArray::fromBase64(seen->toLatin1()));
                if (done(lastPreedit))
                    return true;
            }
        }
        return false;
    }

    // The user has left the input method's own composing (typed with these keys, showing composing) open and
    // dictates: the field holds committed and the dictated text after it once, with no message, and the input method
    // composes again afterwards.
    void dictateOverAnOpenComposition(const std::function<void()> &type, const QString &composing,
                                      const QString &committed)
    {
        if (const std::optional<QString> failure = h.start([this](X11Connection &x) { return openTarget(x); }))
            FAIL() << failure->toStdString();
        if (GetParam().start == Start::withoutKey)
            h.toggleDictation = [this] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };

        type();
        ASSERT_TRUE(waitPreedit([&](const QString &preedit) { return preedit == composing; }))
            << "the input method never composed \"" << composing.toStdString() << "\"; it showed \""
            << lastPreedit.toStdString() << "\" last";

        if (const std::optional<QString> failure = h.dictateIntoFront())
            FAIL() << failure->toStdString();
        const QString expected = committed + DictationAppHarness::kPolished;
        if (!target.waitExactLine(line("text", expected), 15000)) {
            const std::optional<QString> last = target.waitLine(QStringLiteral("text "), 100);
            ADD_FAILURE() << "the field never held \"" << expected.toStdString() << "\"; it holds \""
                          << QString::fromUtf8(QByteArray::fromBase64(last.value_or(QString()).toLatin1())).toStdString()
                          << "\"; HUD: " << h.app().controller().hud().message.toStdString();
        }
        EXPECT_EQ(h.app().controller().hud(), AppController::HUDPhase::hidden());

        // The input method is on as before: the user's next letters compose again.
        typeKeys(h.keyboard(), {kN});
        EXPECT_TRUE(waitPreedit([](const QString &preedit) { return !preedit.isEmpty(); }))
            << "pinyin no longer composes after the paste";
    }

    // The composition the target showed last.
    QString lastPreedit;
    QTemporaryDir scratch;
    InputMethodDaemon daemon{GetParam().method, GetParam().engine, GetParam().extension};
    ChildProcess target;
    DictationAppHarness h;
};

TEST_P(InputMethodX11Test, AnOpenCompositionIsCommittedBeforeTheDictatedText)
{
    dictateOverAnOpenComposition([this] { typeKeys(h.keyboard(), {kN, kI, kH, kA, kO}); }, daemon.nihaoPreedit(),
                                 daemon.nihaoCommitted());
}

// Rime under fcitx5 and ibus: the composition is ended as each ends it for the paste. ibus's Rime takes the Return
// and commits the letters; under fcitx5, whose switch-off is the only way in, Rime commits the candidate it previews
// ("Commit when deactivate", its default), not the letters.
class RimeX11Test : public InputMethodX11Test {};

TEST_P(RimeX11Test, AnOpenCompositionIsCommittedAsTheEngineEndsIt)
{
    dictateOverAnOpenComposition([this] { typeKeys(h.keyboard(), {kN, kI, kH, kA, kO}); }, daemon.nihaoPreedit(),
                                 daemon.nihaoCommitted());
}

// ibus's Unicode entry (Ctrl+Shift+U, then the code) open at the stop chord takes every key its engine leaves, the
// paste's too: the entry is ended as its Return ends it, its character committed, and the dictated text follows.
class IbusUnicodeEntryX11Test : public InputMethodX11Test {};

TEST_P(IbusUnicodeEntryX11Test, AnOpenUnicodeEntryIsEndedAndTheTextPasted)
{
    dictateOverAnOpenComposition(
        [this] {
            UserKeyboard &keyboard = h.keyboard();
            // Once: ibus knows the chord (focusTarget() waited for the extension to tell it), and a second press
            // while the extension is still opening the entry (it loads its character names first, seconds on a busy
            // machine) would close it again.
            keyboard.key(kEntryCtrl, true);
            keyboard.key(kEntryShift, true);
            typeKeys(keyboard, {kEntryU});
            keyboard.key(kEntryShift, false);
            keyboard.key(kEntryCtrl, false);
            EXPECT_TRUE(waitPreedit([](const QString &preedit) { return preedit == QStringLiteral("u"); }))
                << "the Unicode entry never opened; the target showed \"" << lastPreedit.toStdString() << "\" last";
            typeKeys(keyboard, {kDigit2, kDigit6, kDigit0, kDigit5});
        },
        QStringLiteral("u2605"), QStringLiteral("★"));
}

// The user types pinyin through the end of a dictation: "ni" composed, the stop between two letters, and more
// letters while the text is delivered and after it. Every letter the user typed stays, in order, and the dictated
// text arrives once among them.
TEST_P(InputMethodX11Test, PinyinTypedThroughTheStopKeepsEveryLetterAndTheTextOnce)
{
    if (const std::optional<QString> failure = h.start([this](X11Connection &x) { return openTarget(x); }))
        FAIL() << failure->toStdString();
    const std::function<void()> toggle = [this] {
        if (GetParam().start == Start::withoutKey)
            h.app().controller().handleHotkeyToggle(DictationMode::dictation);
        else
            DictationAppHarness::typeChord(h.keyboard());
    };
    // After the stop, one letter every 40 ms, on the event loop, while the application delivers.
    const QList<int> after{kH, kA, kO, kN, kI, kH, kA, kO};
    qsizetype typed = 0;
    QTimer typing;
    typing.setInterval(40);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (typed < after.size())
            typeKeys(h.keyboard(), {after[typed++]});
    });
    int toggles = 0;
    h.toggleDictation = [&] {
        toggle();
        if (++toggles == 2)
            typing.start();
    };

    typeKeys(h.keyboard(), {kN, kI});
    ASSERT_TRUE(waitPreedit([](const QString &preedit) { return !preedit.isEmpty(); }))
        << "the input method never composed";
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return typed == after.size(); }, 10000));
    typing.stop();
    // The last letters are still composed: Return commits them as typed.
    constexpr int kReturn = 28;
    typeKeys(h.keyboard(), {kReturn});

    const QString letters = QStringLiteral("nihaonihao");
    QString field;
    const bool complete = pumpUntil(
        [&] {
            if (const std::optional<QString> seen = target.waitLine(QStringLiteral("text "), 50))
                field = QString::fromUtf8(QByteArray::fromBase64(seen->toLatin1()));
            return QString(field).remove(DictationAppHarness::kPolished).remove(u'\n') == letters &&
                   field.contains(DictationAppHarness::kPolished);
        },
        15000);
    EXPECT_TRUE(complete) << "the field holds \"" << field.toStdString()
                          << "\"; HUD: " << h.app().controller().hud().message.toStdString();
    EXPECT_EQ(field.count(DictationAppHarness::kPolished), 1) << field.toStdString();
}

// The input method is stopped (SIGSTOP) before the application first asks it, as a hung daemon is: the dictation's
// delivery waits for it without the interface standing still (the main thread's longest silence is bounded
// generously; the wait used to block it for many seconds), then gives the paste up and leaves the text on the
// clipboard with its message.
class StuckInputMethodX11Test : public ::testing::TestWithParam<InputMethodDaemon::Kind> {};

TEST_P(StuckInputMethodX11Test, AStoppedInputMethodNeitherFreezesTheApplicationNorLosesTheText)
{
    QTemporaryDir scratch;
    const QString script = scratch.filePath(QStringLiteral("ime_target.py"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kGtkTargetScript) >= 0);
    }
    InputMethodDaemon daemon(GetParam());
    ChildProcess target;
    DictationAppHarness h;
    const auto opened = [&](X11Connection &x) -> std::optional<QString> {
        if (std::optional<QString> failure = daemon.start())
            return failure;
        target.process().setProcessEnvironment(daemon.clientEnvironment());
        target.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
        if (!target.waitLine(QStringLiteral("ready "), 30000))
            return QStringLiteral("the target did not start");
        if (!x11test::activateProcess(x, target.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return daemon.focusTarget();
    };
    if (const std::optional<QString> failure = h.start(opened))
        FAIL() << failure->toStdString();
    h.toggleDictation = [&] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };

    ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGSTOP), 0);
    HUDMessages messages(h.app().controller());
    std::optional<SilenceWatch> silence;
    h.beforeStop = [&]() -> std::optional<QString> {
        silence.emplace();
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !messages.list.isEmpty(); }, 60000)) << "no message about the paste";
    const double longest = silence->longestMs();
    ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGCONT), 0);
    std::printf("longest silence of the main thread while the stopped input method was asked: %.1f ms\n", longest);
    EXPECT_LT(longest, 1000);
    EXPECT_EQ(messages.list, QStringList{QStringLiteral("输入法没有响应，文字已复制到剪贴板")});

    const std::optional<ClipboardSeen> seen = readClipboardInAnotherProgram();
    ASSERT_TRUE(seen) << "another program read the clipboard";
    EXPECT_EQ(seen->text, DictationAppHarness::kPolished);
}

INSTANTIATE_TEST_SUITE_P(Daemons, StuckInputMethodX11Test,
                         ::testing::Values(InputMethodDaemon::Kind::fcitx5, InputMethodDaemon::Kind::ibus),
                         [](const ::testing::TestParamInfo<InputMethodDaemon::Kind> &info) {
                             return std::string(info.param == InputMethodDaemon::Kind::fcitx5 ? "Fcitx5" : "Ibus");
                         });

// Two GTK 3 windows served by fcitx5: pinyin on in A, where the user dictates. A stands still for two seconds once
// fcitx5 commits its composition (switched off for the paste), and the user clicks B meanwhile: the paste is given up
// and both windows stay as the user had them. With a state of its own in each window, B has pinyin off and keeps it
// off, and A gets pinyin back once the user returns to it. With one state shared by all windows ("Share Input State"
// set to All), B had pinyin on as well, and has it on again at once.
class InputMethodFocusX11Test : public ::testing::TestWithParam<bool> {};

TEST_P(InputMethodFocusX11Test, TheFocusMovedDuringADeliveryLeavesBothWindowsAsTheUserHadThem)
{
    const bool shared = GetParam();
    QTemporaryDir scratch;
    const QString script = scratch.filePath(QStringLiteral("ime_target.py"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kGtkTargetScript) >= 0);
    }
    InputMethodDaemon daemon(InputMethodDaemon::Kind::fcitx5);
    ChildProcess a;
    ChildProcess b;
    X11Connection *desktop = nullptr;
    DictationAppHarness h;
    const auto opened = [&](X11Connection &x) -> std::optional<QString> {
        desktop = &x;
        if (std::optional<QString> failure = daemon.start())
            return failure;
        // Each window in turn has fcitx5's focus, A last, where pinyin is then switched on.
        std::optional<QString> focused;
        for (ChildProcess *window : {&b, &a}) {
            window->process().setProcessEnvironment(daemon.clientEnvironment());
            window->start(QStringLiteral("/usr/bin/python3"),
                          window == &a ? QStringList{QStringLiteral("-u"), script, QStringLiteral("busy")}
                                       : QStringList{QStringLiteral("-u"), script});
            if (!window->waitLine(QStringLiteral("ready "), 30000))
                return QStringLiteral("a window did not start: ") +
                       QString::fromLocal8Bit(window->process().readAllStandardError());
            // A window activated in the instant its input-method module connects may be left without fcitx5's
            // focus, which asking the window manager again does not change while the window stays active: the
            // focus leaves it first, so that it gets a fresh focus-in.
            const std::optional<QString> before = focused;
            bool served = false;
            for (int attempt = 0; attempt < 3 && !served; ++attempt) {
                if (attempt > 0)
                    x11test::takeFocusFrom(x, window->pid());
                if (!x11test::activateProcess(x, window->pid()))
                    return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
                served =
                    pumpUntil([&] { return (focused = daemon.fcitxFocusedContext()) && focused != before; }, 10000);
            }
            if (!served)
                return QStringLiteral("fcitx5 never served a window");
        }
        return daemon.focusTarget();
    };
    if (const std::optional<QString> failure = h.start(opened))
        FAIL() << failure->toStdString();
    // fcitx5's state in the window, once fcitx5 has moved its focus there from the window that had it. B's input
    // context has never been switched on.
    const auto stateIn = [&](ChildProcess &window) -> std::optional<int> {
        const std::optional<QString> before = daemon.fcitxFocusedContext();
        if (!x11test::activateProcess(*desktop, window.pid()))
            return std::nullopt;
        if (!pumpUntil(
                [&] {
                    const std::optional<QString> now = daemon.fcitxFocusedContext();
                    return now && now != before;
                },
                15000))
            return std::nullopt;
        return daemon.fcitxState();
    };
    // What Quillon asks fcitx5's controller from here on.
    SessionBusCalls calls(QStringLiteral("org.fcitx.Fcitx.Controller1"));
    if (const std::optional<QString> failure = calls.start())
        FAIL() << failure->toStdString();
    // The user shares the state between all windows in fcitx5's settings, and switches pinyin off and on again in A:
    // fcitx5 shares what changes from then on, B's state too.
    if (shared) {
        if (const std::optional<QString> failure = daemon.shareInputState(QStringLiteral("All")))
            FAIL() << failure->toStdString();
        if (std::optional<QString> failure = daemon.switchOff(); failure || (failure = daemon.focusTarget()))
            FAIL() << failure->toStdString();
    }
    const int stateOfB = shared ? 2 : 1;
    ASSERT_EQ(stateIn(b), stateOfB) << "B starts with pinyin " << (shared ? "on" : "off");
    ASSERT_EQ(stateIn(a), 2) << "A starts with pinyin on";
    h.toggleDictation = [&] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };

    typeKeys(h.keyboard(), {kN, kI, kH, kA, kO});
    bool clicked = false;
    QTimer user;
    user.setInterval(10);
    // The user clicks B as soon as A stands still with its composition committed.
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!clicked && a.waitLine(QStringLiteral("text "), 0)) {
            clicked = true;
            x11test::activateProcess(*desktop, b.pid());
        }
    });
    user.start();
    HUDMessages messages(h.app().controller());
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !messages.list.isEmpty(); }, 30000)) << "no message about the paste";
    user.stop();
    ASSERT_TRUE(clicked) << "A never got its composition committed";
    EXPECT_EQ(messages.list, QStringList{QStringLiteral("目标应用已切换，文字已复制到剪贴板")});

    if (shared) {
        EXPECT_TRUE(pumpUntil([&] { return daemon.fcitxState() == 2; }, 15000)) << "B was left with pinyin off";
        ASSERT_TRUE(x11test::activateProcess(*desktop, a.pid()));
        EXPECT_TRUE(pumpUntil([&] { return daemon.fcitxState() == 2; }, 15000)) << "A was left with pinyin off";
        return;
    }
    // B keeps pinyin off, also while A waits for the user's return.
    EXPECT_EQ(daemon.fcitxState(), 1) << "B was switched on";
    // Quillon asks fcitx5 a few times where its focus is while A waits, and switches nothing on.
    const int asked = calls.count(QStringLiteral("DebugInfo"));
    EXPECT_TRUE(calls.waitCount(QStringLiteral("DebugInfo"), asked + 3)) << "A's return is not waited for";
    EXPECT_EQ(calls.count(QStringLiteral("Activate")), 0) << "fcitx5 was switched on while A waited";
    EXPECT_EQ(daemon.fcitxState(), 1) << "B was switched on while A waited";
    // Back in A, pinyin is on again, as the user had it.
    ASSERT_TRUE(x11test::activateProcess(*desktop, a.pid()));
    EXPECT_TRUE(pumpUntil([&] { return daemon.fcitxState() == 2; }, 15000)) << "A was left with pinyin off";
    EXPECT_EQ(stateIn(b), 1) << "B was switched on";
}

// fcitx5 goes through what it goes through on a user's desktop while a GTK 3 window stays open: it is killed and
// started again (as a crash, or a restart after a change of its settings, does), or stopped and continued (as a
// stall does). The dictation after that is pasted into the window, as the one before was, with pinyin on there.
// Right after the switch-off for the paste, fcitx5 5.0.21 may answer the paste's Ctrl+V by sending it back to the
// window, and its GTK 3 module rebuilds the key from the oldest equal key it keeps, with that one's time: GTK then
// asks for the clipboard with a time older than Quillon's ownership, which Quillon must answer all the same. Seen in
// two of four runs after a stop and continue on a busy machine while Quillon refused such requests.
enum class Interruption { restarted, stoppedAndContinued };

class Fcitx5InterruptedX11Test : public ::testing::TestWithParam<Interruption> {};

TEST_P(Fcitx5InterruptedX11Test, TheNextDictationIsPastedIntoTheWindowOpenedBefore)
{
    QTemporaryDir scratch;
    const QString script = scratch.filePath(QStringLiteral("ime_target.py"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kGtkTargetScript) >= 0);
    }
    InputMethodDaemon daemon(InputMethodDaemon::Kind::fcitx5);
    ChildProcess target;
    DictationAppHarness h;
    const auto opened = [&](X11Connection &x) -> std::optional<QString> {
        if (std::optional<QString> failure = daemon.start())
            return failure;
        target.process().setProcessEnvironment(daemon.clientEnvironment());
        target.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
        if (!target.waitLine(QStringLiteral("ready "), 30000))
            return QStringLiteral("the target did not start");
        if (!x11test::activateProcess(x, target.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return daemon.focusTarget();
    };
    if (const std::optional<QString> failure = h.start(opened))
        FAIL() << failure->toStdString();
    h.toggleDictation = [&] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };
    HUDMessages messages(h.app().controller());
    const auto dictated = [&](int times) -> std::optional<QString> {
        if (std::optional<QString> failure = h.dictateIntoFront())
            return failure;
        if (!target.waitExactLine(line("text", DictationAppHarness::kPolished.repeated(times)), 15000))
            return QStringLiteral("the field does not hold the text %1 time(s); messages: %2")
                .arg(times)
                .arg(messages.list.join(u'|'));
        return std::nullopt;
    };
    if (const std::optional<QString> failure = dictated(1))
        FAIL() << "before: " << failure->toStdString();

    if (GetParam() == Interruption::restarted) {
        if (const std::optional<QString> failure = daemon.restart())
            FAIL() << failure->toStdString();
    } else {
        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGSTOP), 0);
        ASSERT_EQ(::kill(pid_t(daemon.pid()), SIGCONT), 0);
    }
    // The user switches pinyin on in the window again where fcitx5 forgot it.
    if (const std::optional<QString> failure = daemon.focusTarget())
        FAIL() << failure->toStdString();
    if (const std::optional<QString> failure = dictated(2))
        FAIL() << "after: " << failure->toStdString();
    EXPECT_TRUE(messages.list.isEmpty()) << messages.list.join(u'|').toStdString();
}

// xterm, served by ibus through XIM, pastes with Shift+Insert, which reads the primary selection. The user types pinyin
// on right after the stop, so that ibus is composing when the delivery looks for a paste swallowed by a composition:
// xterm's read on the primary selection is its read, and the dictation arrives once, never a second time. (On a busy
// machine the letters typed on may open a composition before the keys, and again before the keys sent once more: then
// nothing arrives, and the user is told that the text stayed on the clipboard.)
TEST(XtermInputMethodX11Test, ATerminalReadingThePrimarySelectionGetsTheDictationOnceWhileTheUserTypesOn)
{
    InputMethodDaemon daemon(InputMethodDaemon::Kind::ibus);
    QTemporaryDir scratch;
    const QString report = scratch.filePath(QStringLiteral("tty.txt"));
    ChildProcess terminal;
    DictationAppHarness h;
    const auto opened = [&](X11Connection &x) -> std::optional<QString> {
        if (std::optional<QString> failure = daemon.start())
            return failure;
        terminal.process().setProcessEnvironment(daemon.clientEnvironment());
        terminal.start(QStringLiteral("xterm"),
                       {QStringLiteral("-u8"), QStringLiteral("-e"), testHelperPath("tty_reader"), report});
        if (!pumpUntil([&] { return QFile::exists(report); }, 15000))
            return QStringLiteral("the tty reader never started");
        if (!x11test::activateProcess(x, terminal.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return daemon.focusTarget();
    };
    if (const std::optional<QString> failure = h.start(opened))
        FAIL() << failure->toStdString();
    // From the stop on, a letter every 40 ms for two seconds, on the event loop, while the application delivers.
    const QList<int> syllables{kN, kI, kH, kA, kO};
    constexpr int kLetters = 50;
    int typed = 0;
    QTimer typing;
    typing.setInterval(40);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (typed < kLetters)
            typeKeys(h.keyboard(), {syllables[typed++ % syllables.size()]});
    });
    int toggles = 0;
    h.toggleDictation = [&] {
        h.app().controller().handleHotkeyToggle(DictationMode::dictation);
        if (++toggles == 2)
            typing.start();
    };
    HUDMessages messages(h.app().controller());
    if (const std::optional<QString> failure = h.dictateWithoutWaiting())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return typed == kLetters; }, 15000));
    typing.stop();
    // The last letters are still composed: Return commits them.
    constexpr int kReturn = 28;
    typeKeys(h.keyboard(), {kReturn});
    const auto pasted = [&] { return QString::fromUtf8(readFileBytes(report)); };
    const QString unread = QStringLiteral("目标应用没有及时粘贴，文字已留在剪贴板");
    EXPECT_TRUE(pumpUntil(
        [&] { return pasted().contains(DictationAppHarness::kPolished) || messages.list.contains(unread); }, 15000))
        << "xterm shows \"" << pasted().toStdString() << "\"; HUD: " << messages.list.join(u'|').toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !h.app().paster().isRestorePending(); }, 15000));
    EXPECT_LE(pasted().count(DictationAppHarness::kPolished), 1) << "pasted twice: " << pasted().toStdString();
    if (!messages.list.contains(unread)) {
        EXPECT_EQ(pasted().count(DictationAppHarness::kPolished), 1) << pasted().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Interruptions, Fcitx5InterruptedX11Test,
                         ::testing::Values(Interruption::restarted, Interruption::stoppedAndContinued),
                         [](const ::testing::TestParamInfo<Interruption> &info) {
                             return std::string(info.param == Interruption::restarted ? "Restarted"
                                                                                      : "StoppedAndContinued");
                         });

INSTANTIATE_TEST_SUITE_P(Sharing, InputMethodFocusX11Test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "StateSharedByAllWindows" : "StateOfEachWindow");
                         });

INSTANTIATE_TEST_SUITE_P(
    Targets, InputMethodX11Test,
    ::testing::Values(Case{"Fcitx5Gtk3", InputMethodDaemon::Kind::fcitx5, Toolkit::gtk3, Start::withoutKey},
                      Case{"Fcitx5Qt", InputMethodDaemon::Kind::fcitx5, Toolkit::qt, Start::chord},
                      Case{"IbusGtk3", InputMethodDaemon::Kind::ibus, Toolkit::gtk3, Start::withoutKey},
                      Case{"IbusQt", InputMethodDaemon::Kind::ibus, Toolkit::qt, Start::chord},
                      Case{"Fcitx5Gtk3Chord", InputMethodDaemon::Kind::fcitx5, Toolkit::gtk3, Start::chord},
                      Case{"IbusGtk3Chord", InputMethodDaemon::Kind::ibus, Toolkit::gtk3, Start::chord}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Engines, RimeX11Test,
    ::testing::Values(Case{"Fcitx5Gtk3", InputMethodDaemon::Kind::fcitx5, Toolkit::gtk3, Start::chord,
                           InputMethodDaemon::Engine::rime},
                      Case{"IbusGtk3", InputMethodDaemon::Kind::ibus, Toolkit::gtk3, Start::chord,
                           InputMethodDaemon::Engine::rime}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Targets, IbusUnicodeEntryX11Test,
                         ::testing::Values(Case{"Gtk3", InputMethodDaemon::Kind::ibus, Toolkit::gtk3, Start::chord,
                                                InputMethodDaemon::Engine::pinyin,
                                                InputMethodDaemon::Extension::on},
                                           Case{"Qt", InputMethodDaemon::Kind::ibus, Toolkit::qt, Start::chord,
                                                InputMethodDaemon::Engine::pinyin,
                                                InputMethodDaemon::Extension::on}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
