#include "ClipboardOwnerChange.h"
#include "DictationAppHarness.h"
#include "GtkTextViewScript.h"
#include "InputMethodDaemon.h"
#include "LogCapture.h"
#include "TestUtil.h"

#include "delivery/CorrectionObserver.h"
#include "delivery/PasteInjector.h"
#include "dictation/AppController.h"
#include "support/Settings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include <signal.h>

// The paste's hold on the clipboard through the composed application, against windows that read late: a window that
// was sent a paste's keys gets the text they were for however late it reads, never the user's older clipboard or
// another dictation's text, and whatever of the user's clipboard does not come back is said.
namespace {

using HUD = AppController::HUDPhase;

const QString kOwnerText = QStringLiteral("owner text é");
const QString kSuperseded = QStringLiteral("目标应用没有及时粘贴，这段文字已保存在历史记录中");
const QString kNotRestored = QStringLiteral("无法确认目标应用已粘贴，原剪贴板内容未恢复");

// Another program reads the user's own copy from the clipboard again within the bound.
bool userClipboardIsBack(int timeoutMs)
{
    return pumpUntil(
        [] {
            const auto seen = readClipboardInAnotherProgram();
            return seen && seen->text == kOwnerText;
        },
        timeoutMs);
}

QString decoded(const QString &line)
{
    return QString::fromUtf8(QByteArray::fromBase64(line.mid(line.indexOf(u' ') + 1).toLatin1()));
}

// Every text a window reported for its field, in order ("text <base64>" lines).
QStringList fieldTexts(ChildProcess &window, const QString &prefix = QStringLiteral("text "))
{
    window.waitLine(QStringLiteral("\x01"), 0);
    QStringList texts;
    for (const QString &line : window.lines())
        if (line.startsWith(prefix))
            texts.append(decoded(line));
    return texts;
}

// Whether any text the window showed holds the user's older clipboard.
bool showedOwnerText(ChildProcess &window, const QString &prefix = QStringLiteral("text "))
{
    const QStringList texts = fieldTexts(window, prefix);
    return std::any_of(texts.cbegin(), texts.cend(), [](const QString &t) { return t.contains(kOwnerText); });
}

// The HUD's messages with when each showed and when it went, on the event loop's clock.
struct TimedMessages {
    explicit TimedMessages(AppController &controller)
    {
        clock.start();
        QObject::connect(&controller, &AppController::changed, &context, [this, &controller] {
            const QString message = controller.hud().message;
            if (!shown.isEmpty() && !shown.last().gone && shown.last().text != message)
                shown.last().gone = clock.elapsed();
            if (!message.isEmpty() && (shown.isEmpty() || shown.last().gone))
                shown.append({message, clock.elapsed(), std::nullopt});
        });
    }
    struct Shown {
        QString text;
        qint64 at = 0;
        std::optional<qint64> gone;
    };
    bool contains(const QString &text) const
    {
        return std::any_of(shown.cbegin(), shown.cend(), [&](const Shown &s) { return s.text == text; });
    }
    QString list() const
    {
        QStringList all;
        for (const Shown &s : shown)
            all.append(s.text);
        return all.join(u'|');
    }
    QObject context;
    QElapsedTimer clock;
    QList<Shown> shown;
};

// A Qt 6 window in another process (reading the clipboard at every change of owner with "reads"), behind the input
// method, in front and focused.
std::optional<QString> openQtWindow(X11Connection &x, InputMethodDaemon &daemon, ChildProcess &window,
                                    const QStringList &arguments)
{
    window.process().setProcessEnvironment(daemon.clientEnvironment());
    window.start(testHelperPath("ime_target"), arguments);
    if (!window.waitLine(QStringLiteral("ready "), 30000))
        return QStringLiteral("the Qt window did not start");
    if (!x11test::activateProcess(x, window.pid()))
        return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
    return daemon.focusTarget();
}

// A paste into a window the test stops, watched: the user's clipboard owned by another program as the user left it
// (the delivery tests' selection owner), and the HUD's messages from then on.
struct PasteWatch {
    explicit PasteWatch(DictationAppHarness &h)
        : harness(h)
        , messages(h.app().controller())
    {
        owner.start(testHelperPath("selection_owner"), {QStringLiteral("own")});
        if (!owner.waitLine(QStringLiteral("owned")))
            failure = QStringLiteral("the owner did not take the clipboard");
    }
    // The dictation, its stop chord running the harness's beforeStop; when it fails, the processes the test stopped
    // go on, so that none is left standing still.
    std::optional<QString> dictate(std::initializer_list<qint32> stopped)
    {
        std::optional<QString> failed = harness.dictateWithoutWaiting();
        if (failed)
            for (qint32 pid : stopped)
                ::kill(pid, SIGCONT);
        return failed;
    }

    DictationAppHarness &harness;
    ChildProcess owner;
    TimedMessages messages;
    // Why the owner did not take the clipboard.
    std::optional<QString> failure;
};

// A dictation into a window that stands still from just before its stop chord (continued after stoppedMs, or by the
// caller): returns once the dictation has ended, its paste still to come; the reason when it does not end.
std::optional<QString> dictateIntoStoppedWindow(DictationAppHarness &h, qint32 window, std::optional<int> stoppedMs,
                                                const std::function<void()> &atStop = {})
{
    h.beforeStop = [window, stoppedMs, atStop]() -> std::optional<QString> {
        ::kill(window, SIGSTOP);
        if (atStop)
            atStop();
        if (stoppedMs)
            QTimer::singleShot(*stoppedMs, [window] { ::kill(window, SIGCONT); });
        return std::nullopt;
    };
    std::optional<QString> failure = h.dictateWithoutWaiting();
    h.beforeStop = {};
    if (!failure &&
        !pumpUntil([&] { return h.app().controller().state() == AppController::DictationState::idle; }, 10000))
        failure = QStringLiteral("the dictation did not end");
    return failure;
}

// A GTK 3 text view (fcitx5's client when the daemon is given) opened as the window dictations go into; the script's
// arguments (as "reads") after its path.
struct GtkWindow {
    std::optional<QString> open(X11Connection &x, InputMethodDaemon *daemon = nullptr,
                                const QStringList &arguments = {})
    {
        const QString script = scratch.filePath(QStringLiteral("gtk_target.py"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly) || file.write(kGtkTargetScript) < 0)
            return QStringLiteral("cannot write the GTK target");
        file.close();
        if (daemon)
            window.process().setProcessEnvironment(daemon->clientEnvironment());
        window.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-u"), script} + arguments);
        if (!window.waitLine(QStringLiteral("ready "), 30000))
            return QStringLiteral("the GTK window did not start");
        if (!x11test::activateProcess(x, window.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return daemon ? daemon->focusTarget() : std::nullopt;
    }
    QTemporaryDir scratch;
    ChildProcess window;
};

// A desktop without a window manager, as a bare X session has it: nothing names the active window, and the focus
// stays on the process's window, where it was put.
std::optional<QString> leaveWithoutWindowManager(X11Connection &x, qint32 pid)
{
    const std::optional<XID> window = x11test::clientWindowOf(x, pid);
    if (!window)
        return QStringLiteral("the window is not there");
    X11WindowManager::stopShared();
    XDeleteProperty(x.display(), x.rootWindow(), x.atom("_NET_ACTIVE_WINDOW"));
    XSetInputFocus(x.display(), *window, RevertToPointerRoot, CurrentTime);
    XSync(x.display(), False);
    if (!pumpUntil([&] { return x11test::hasFocus(x, *window); }))
        return QStringLiteral("the window did not keep the focus");
    return std::nullopt;
}

} // namespace

// The recognition's final, held back by the service until afterStopMs after the stop chord (a slower service): the
// paste's write comes that much later.
struct LateFinal {
    LateFinal(DictationAppHarness &h, int afterStopMs)
        : harness(h)
        , delay(afterStopMs)
    {
        h.asr.finishOnFinishTask = false;
    }
    ~LateFinal() { harness.asr.finishOnFinishTask = true; }
    // From the stop chord on: the final goes once the delay has passed and the application has asked for it.
    void startAtStop()
    {
        sinceStop.start();
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (sinceStop.elapsed() < delay || !harness.asr.finalsSentAt)
                return;
            poll.stop();
            const int connection = harness.asr.connectionCount() - 1;
            for (const FakeDashScopeServer::Result &result : std::as_const(harness.asr.finalResults))
                harness.asr.sendText(connection,
                                     FakeDashScopeServer::resultGenerated(result.id, result.text, result.end));
            harness.asr.sendText(connection, FakeDashScopeServer::taskFinished());
        });
        poll.start(5);
    }
    DictationAppHarness &harness;
    int delay;
    QElapsedTimer sinceStop;
    QTimer poll;
};

// A GTK 3 window stopped just before the stop chord and continued 2 s later (a swapping program): it pastes the
// dictation, never the user's older clipboard, whether the clipboard is written as soon as the recognition ends (with
// the field read first for the correction watch, which a stopped window makes wait for its bound, or without), after
// the polish's round trip, or a second after the stop (a slow service); the clipboard is written while the window
// still stands still, the user's clipboard comes back afterwards, and nothing is said. Without a window manager
// nothing names the window the keys go to, so nothing can tell its read: the dictation stays on the clipboard, and the
// user is told that theirs did not come back.
TEST(PasteHoldX11Test, AWindowBusyAtTheStopChordPastesTheDictationHoweverSoonTheClipboardIsWritten)
{
    struct Case {
        const char *what;
        bool polish;
        int finalAfterMs;
        bool fieldRead;
        bool windowManager;
    };
    constexpr int kStoppedMs = 2000;
    for (const Case &c : {Case{"written at once", false, 0, true, true},
                          Case{"written at once, the field not read first", false, 0, false, true},
                          Case{"written after the polish", true, 0, true, true},
                          Case{"written a second after the stop", false, 1000, true, true},
                          Case{"written at once without a window manager", false, 0, false, false}}) {
        SCOPED_TRACE(c.what);
        GtkWindow gtk;
        DictationAppHarness h;
        const auto opened = [&](X11Connection &x) -> std::optional<QString> {
            if (std::optional<QString> failure = gtk.open(x))
                return failure;
            return c.windowManager ? std::nullopt : leaveWithoutWindowManager(x, gtk.window.pid());
        };
        if (const std::optional<QString> failure = h.start(opened))
            FAIL() << failure->toStdString();
        h.setPolish(c.polish);
        h.app().settings().setValue(CorrectionLearning::kAutoLearnKey, c.fieldRead);
        const QString expected = c.polish ? DictationAppHarness::kPolished : DictationAppHarness::kTranscript;
        PasteWatch paste(h);
        ASSERT_FALSE(paste.failure) << paste.failure->toStdString();
        const qint32 target = gtk.window.pid();
        TimedMessages &messages = paste.messages;
        std::optional<LateFinal> late;
        if (c.finalAfterMs)
            late.emplace(h, c.finalAfterMs);
        QElapsedTimer sinceStop;
        std::optional<qint64> writtenAfter;
        std::unique_ptr<OwnerChangeWatch> watch;
        h.beforeStop = [&]() -> std::optional<QString> {
            ::kill(target, SIGSTOP);
            sinceStop.start();
            if (late)
                late->startAtStop();
            watch = std::make_unique<OwnerChangeWatch>([&] { writtenAfter = sinceStop.elapsed(); });
            QTimer::singleShot(kStoppedMs, [target] { ::kill(target, SIGCONT); });
            return std::nullopt;
        };
        const std::optional<QString> failure = paste.dictate({target});
        ASSERT_FALSE(failure) << failure->toStdString();
        const bool arrived = gtk.window.waitExactLine(
            QStringLiteral("text ") + QString::fromLatin1(expected.toUtf8().toBase64()), 20000);
        std::printf("%s: the clipboard was written %lld ms after the stop chord\n", c.what,
                    qint64(writtenAfter.value_or(-1)));
        // Written after the window went on, the case would not be one of a busy window.
        EXPECT_TRUE(writtenAfter && *writtenAfter >= c.finalAfterMs && *writtenAfter < kStoppedMs)
            << "written " << writtenAfter.value_or(-1) << " ms after the stop";
        EXPECT_TRUE(arrived) << "the window shows: " << fieldTexts(gtk.window).join(u'|').toStdString()
                             << "; messages: " << messages.list().toStdString();
        EXPECT_FALSE(showedOwnerText(gtk.window)) << "the user's older clipboard was pasted";
        if (!c.windowManager) {
            EXPECT_TRUE(pumpUntil([&] { return messages.contains(kNotRestored); }, 15000))
                << messages.list().toStdString();
            const auto seen = readClipboardInAnotherProgram();
            EXPECT_TRUE(seen && seen->text == expected) << "the dictation stays on the clipboard";
            EXPECT_EQ(messages.list(), kNotRestored);
            continue;
        }
        EXPECT_TRUE(userClipboardIsBack(20000)) << "the user's clipboard came back after the read";
        EXPECT_TRUE(messages.shown.isEmpty()) << messages.list().toStdString();
    }
}

// Two dictations into one window that stands still from the first stop chord past the first paste's bound (7 s, 9 s),
// the second ended well before that bound: the window's queued paste keys never read the user's clipboard or one
// text twice. Each text arrives once in order, or the first is said to be in the history and the second arrives once;
// that message keeps its whole time on the HUD.
TEST(PasteHoldX11Test, TwoDictationsIntoAWindowBusyPastTheBoundNeverPasteTheUsersClipboard)
{
    struct Case {
        const char *what;
        bool gtk;
        int stoppedMs;
    };
    for (const Case &c : {Case{"a Qt field stopped 7 s", false, 7000}, Case{"a GTK 3 view stopped 9 s", true, 9000}}) {
        SCOPED_TRACE(c.what);
        GtkWindow gtk;
        DictationAppHarness h;
        const std::optional<QString> started =
            c.gtk ? h.start([&](X11Connection &x) { return gtk.open(x); }) : h.start();
        if (started)
            FAIL() << started->toStdString();
        ChildProcess &window = c.gtk ? gtk.window : h.target();
        if (!c.gtk) {
            window.send("clear");
            ASSERT_TRUE(window.waitLine(QStringLiteral("cleared")));
        }
        PasteWatch paste(h);
        ASSERT_FALSE(paste.failure) << paste.failure->toStdString();
        TimedMessages &messages = paste.messages;
        // The first text polished, the second raw: each case starts from the polished one, whatever the last left.
        h.setPolish(true);
        const qint32 target = window.pid();
        QElapsedTimer sinceStop;
        std::optional<QString> failure =
            dictateIntoStoppedWindow(h, target, c.stoppedMs, [&sinceStop] { sinceStop.start(); });
        h.setPolish(false);
        if (!failure)
            failure = h.dictateWithoutWaiting();
        const qint64 secondAfter = sinceStop.elapsed();
        if (failure) {
            ::kill(target, SIGCONT);
            FAIL() << failure->toStdString();
        }
        std::printf("%s: the second dictation ended %lld ms after the first stop chord\n", c.what, secondAfter);
        const QString both = DictationAppHarness::kPolished + DictationAppHarness::kTranscript;
        QString last;
        const bool settled = pumpUntil(
            [&] {
                const QStringList texts = fieldTexts(window);
                last = texts.value(texts.size() - 1);
                return last == both || (last == DictationAppHarness::kTranscript && messages.contains(kSuperseded));
            },
            30000);
        EXPECT_TRUE(settled) << "the field holds \"" << last.toStdString()
                             << "\"; messages: " << messages.list().toStdString();
        EXPECT_FALSE(showedOwnerText(window)) << "the user's older clipboard was pasted";
        // Nothing more comes once the field is settled: a second paste of either text would show here.
        ASSERT_TRUE(pumpUntil([&] { return !h.app().paster().isRestorePending(); }, 15000));
        EXPECT_EQ(fieldTexts(window).value(fieldTexts(window).size() - 1), last);
        for (const TimedMessages::Shown &shown : messages.shown) {
            if (shown.text != kSuperseded)
                continue;
            ASSERT_TRUE(pumpUntil([&] { return messages.shown.constLast().gone.has_value(); }, 15000));
            const qint64 showedFor = messages.shown.constLast().gone.value_or(0) - shown.at;
            std::printf("%s: the message showed for %lld ms\n", c.what, showedFor);
            EXPECT_GE(showedFor, 3900) << "the superseded paste's message keeps its time";
        }
    }
}

// The first window stands still from the stop chord past its paste's bound; the user dictates into a second window
// meanwhile. The first window's queued paste, when it wakes, reads its own dictation: never the second text, never the
// user's clipboard. The second window gets its own text once.
TEST(PasteHoldX11Test, AFirstWindowThatWakesAfterADictationIntoAnotherReadsItsOwnText)
{
    GtkWindow second;
    X11Connection *desktop = nullptr;
    DictationAppHarness h;
    const auto opened = [&](X11Connection &x) -> std::optional<QString> {
        desktop = &x;
        if (std::optional<QString> failure = second.open(x))
            return failure;
        h.target().start(testHelperPath("delivery_target"), {});
        if (!h.target().waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the first window did not start");
        return x11test::activateProcess(x, h.target().pid()) ? std::nullopt
                                                             : std::optional(QStringLiteral("no first window"));
    };
    if (const std::optional<QString> failure = h.start(opened))
        FAIL() << failure->toStdString();
    PasteWatch paste(h);
    ASSERT_FALSE(paste.failure) << paste.failure->toStdString();
    TimedMessages &messages = paste.messages;
    const qint32 first = h.target().pid();
    std::optional<QString> failure = dictateIntoStoppedWindow(h, first, std::nullopt);
    // The first paste has written its text (the owner lost the clipboard) and sent its keys when the user moves on.
    if (!failure && !paste.owner.waitLine(QStringLiteral("lost"), 20000))
        failure = QStringLiteral("the first paste never came");
    if (!failure && !x11test::activateProcess(*desktop, second.window.pid()))
        failure = QStringLiteral("the second window did not come to the front");
    h.setPolish(false);
    if (!failure)
        failure = h.dictateWithoutWaiting();
    // The chord's own key may reach a window that came to the front moments before it (a limit the README names).
    const auto secondHolds = [&] {
        const QStringList texts = fieldTexts(second.window);
        return texts.value(texts.size() - 1).endsWith(DictationAppHarness::kTranscript);
    };
    if (!failure && !pumpUntil(secondHolds, 20000))
        failure = QStringLiteral("the second window did not get its text: ") + fieldTexts(second.window).join(u'|');
    // The first window wakes once the second paste's text is on the clipboard, past the first paste's bound.
    if (!failure && !pumpUntil([&] { return messages.contains(kSuperseded) || !messages.shown.isEmpty(); }, 15000))
        failure = QStringLiteral("the first paste's bound never passed");
    ::kill(first, SIGCONT);
    if (failure)
        FAIL() << failure->toStdString() << "; messages: " << messages.list().toStdString();
    QString last;
    EXPECT_TRUE(pumpUntil(
        [&] {
            const QStringList texts = fieldTexts(h.target());
            last = texts.value(texts.size() - 1);
            return last == DictationAppHarness::kPolished;
        },
        15000))
        << "the first window holds \"" << last.toStdString() << "\"; messages: " << messages.list().toStdString();
    EXPECT_FALSE(showedOwnerText(h.target())) << "the user's older clipboard was pasted";
    EXPECT_TRUE(secondHolds()) << fieldTexts(second.window).join(u'|').toStdString();
    EXPECT_EQ(fieldTexts(second.window).constLast().count(DictationAppHarness::kTranscript), 1);
}

// fcitx5 (pinyin on, a state of its own per program) serves the window the user dictates into (in the cases past the
// bound, the user clicks another program's window right after the paste). Either the window itself (GTK 3) stands still
// from the stop chord until 5.5 s after the paste, past its bound, and the user is told that it did not paste in time;
// or it reads the clipboard as it changes hands (its paste button follows the clipboard: at once, or as it goes on 2 s
// after the stop chord) while its keys wait in fcitx5, which stands still from the paste on, for 2 s or past the bound.
// That read, within the first 0.6 s where the window did not stand still, is not its paste: the user's clipboard comes
// back only once the window's program and fcitx5 are known to have handled the keys, so the keys fcitx5 hands back
// paste the dictation, never the user's older clipboard. Held 2 s, the user's clipboard then comes back and nothing is
// said (GTK 3 and Qt alike); held past the bound, nothing tells whether the paste is still to come: the dictation stays
// on the clipboard, and the user is told that theirs was not put back. (fcitx5 now and then hands the keys back as the
// window wakes: the window then pastes at once, which the cases allow.)
struct HeldKeys {
    const char *what;
    // The window goes on 2 s after the stop chord and reads at each change, and fcitx5 holds the keys; otherwise the
    // window stands still with them.
    bool windowReads;
    // How long the holder stands still from the write on.
    int heldMs;
    bool qt;
    // The user clicks another program's window right after the paste; the window stands still from the stop chord
    // until 2 s after it (a busy program), whatever holds its keys.
    bool movesAway;
};

void PrintTo(const HeldKeys &held, std::ostream *out)
{
    *out << held.what;
}

class HeldPasteKeysX11Test : public ::testing::TestWithParam<HeldKeys> {};

TEST_P(HeldPasteKeysX11Test, AWindowWhoseInputMethodHoldsThePasteKeysNeverGetsTheOlderClipboard)
{
    const QString unread = QStringLiteral("目标应用没有及时粘贴，文字已留在剪贴板");
    {
        const HeldKeys &c = GetParam();
        SCOPED_TRACE(c.what);
        InputMethodDaemon daemon(InputMethodDaemon::Kind::fcitx5);
        GtkWindow a;
        ChildProcess qtWindow;
        GtkWindow b;
        X11Connection *desktop = nullptr;
        DictationAppHarness h;
        const QStringList arguments = c.windowReads ? QStringList{QStringLiteral("reads")} : QStringList{};
        const auto opened = [&](X11Connection &x) -> std::optional<QString> {
            desktop = &x;
            if (std::optional<QString> failure = daemon.start())
                return failure;
            if (std::optional<QString> failure = daemon.shareInputState(QStringLiteral("Program")))
                return failure;
            if (std::optional<QString> failure = b.open(x, &daemon))
                return failure;
            if (!c.qt)
                return a.open(x, &daemon, arguments);
            return openQtWindow(x, daemon, qtWindow, arguments);
        };
        if (const std::optional<QString> failure = h.start(opened))
            FAIL() << failure->toStdString();
        h.toggleDictation = [&] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };
        PasteWatch paste(h);
        ASSERT_FALSE(paste.failure) << paste.failure->toStdString();
        TimedMessages &messages = paste.messages;
        ChildProcess &window = c.qt ? qtWindow : a.window;
        const qint32 target = window.pid();
        const qint32 fcitx = qint32(daemon.pid());
        // Who stands still with the paste keys from the write on.
        const qint32 holder = c.windowReads ? fcitx : target;
        std::unique_ptr<OwnerChangeWatch> watch;
        QObject timers;
        QElapsedTimer sinceWrite;
        h.beforeStop = [&]() -> std::optional<QString> {
            if (c.movesAway || !c.windowReads)
                ::kill(target, SIGSTOP);
            if (c.movesAway && c.windowReads)
                QTimer::singleShot(2000, &timers, [target] { ::kill(target, SIGCONT); });
            // Counted from the write, which the keys follow at once: from the stop chord, the write's own delay on a
            // busy machine would leave the keys inside the bound.
            watch = std::make_unique<OwnerChangeWatch>([&, holder] {
                sinceWrite.start();
                if (holder != target)
                    ::kill(holder, SIGSTOP);
                if (c.movesAway)
                    QTimer::singleShot(300, &timers, [&] { x11test::activateProcess(*desktop, b.window.pid(), 5000); });
                QTimer::singleShot(c.heldMs, &timers, [holder] { ::kill(holder, SIGCONT); });
            });
            return std::nullopt;
        };
        const std::optional<QString> failure = paste.dictate({target, fcitx});
        ASSERT_FALSE(failure) << failure->toStdString();
        const bool arrived = pumpUntil(
            [&] { return fieldTexts(window).contains(DictationAppHarness::kPolished) || showedOwnerText(window); },
            20000);
        std::printf("%s: the window pasted %lld ms after the write\n", c.what,
                    sinceWrite.isValid() ? sinceWrite.elapsed() : -1LL);
        EXPECT_FALSE(showedOwnerText(window)) << "the user's older clipboard was pasted";
        EXPECT_TRUE(arrived) << "the window shows " << fieldTexts(window).join(u'|').toStdString()
                             << "; messages: " << messages.list().toStdString();
        ASSERT_TRUE(pumpUntil([&] { return !h.app().paster().isRestorePending(); }, 15000));
        if (!c.windowReads) {
            // Read past the bound, the paste was said to be unread.
            EXPECT_TRUE(messages.contains(unread)) << messages.list().toStdString();
            for (const TimedMessages::Shown &shown : messages.shown)
                EXPECT_EQ(shown.text, unread) << messages.list().toStdString();
            return;
        }
        // The window read the dictation as the clipboard changed hands to it, besides its paste.
        EXPECT_TRUE(fieldTexts(window, QStringLiteral("clipboard ")).contains(DictationAppHarness::kPolished))
            << fieldTexts(window, QStringLiteral("clipboard ")).join(u'|').toStdString();
        if (c.heldMs > PasteInjector::restoreDeadline.count()) {
            EXPECT_TRUE(pumpUntil([&] { return messages.contains(kNotRestored); }, 15000))
                << messages.list().toStdString();
            EXPECT_EQ(messages.list(), kNotRestored);
            const auto seen = readClipboardInAnotherProgram();
            EXPECT_TRUE(seen && seen->text == DictationAppHarness::kPolished) << "the dictation stays";
            return;
        }
        EXPECT_TRUE(userClipboardIsBack(15000)) << "the user's clipboard came back for the others";
        EXPECT_TRUE(messages.shown.isEmpty()) << messages.list().toStdString();
        EXPECT_EQ(fieldTexts(window).constLast().count(DictationAppHarness::kPolished), 1) << "pasted once";
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldPasteKeysX11Test,
                         ::testing::Values(HeldKeys{"WindowStandsStill", false, 5500, false, true},
                                           HeldKeys{"Fcitx5Holds2sGtkReads", true, 2000, false, false},
                                           HeldKeys{"Fcitx5Holds2sQtReads", true, 2000, true, false},
                                           HeldKeys{"Fcitx5HoldsPastTheBoundGtkReadsUserMovesAway", true, 5500, false,
                                                    true}),
                         [](const ::testing::TestParamInfo<HeldKeys> &info) { return std::string(info.param.what); });

// fcitx5 (pinyin on) serves a Qt window that reads the clipboard at every change of owner, as a program whose paste
// button follows the clipboard does. fcitx5 stands still with the first paste's keys from that paste's write for 3 s,
// while the user ends a second dictation into the window; as fcitx5 goes on, the window is busy for a while before it
// takes the key fcitx5 hands back (a busy machine's Qt takes it 0.4–0.7 s after fcitx5 answers; busy 0.7 s, it would
// read the second text if the paste went by a time after fcitx5's answer). The window's read at the change of owner is
// not its paste: the first text arrives once, then the second once; or the second is not pasted and the user is told
// so. Never the second text twice with the first missing, never the user's older clipboard. Stopped and continued
// from a thread of the test's own at the moments the X server reports the write, the second dictation ends while
// fcitx5 holds the keys every time.
struct SecondDictation {
    const char *what;
    // How long the window stands still as fcitx5 goes on.
    int windowBusyMs;
};

void PrintTo(const SecondDictation &c, std::ostream *out)
{
    *out << c.what;
}

class SecondDictationX11Test : public ::testing::TestWithParam<SecondDictation> {};

TEST_P(SecondDictationX11Test, ASecondDictationWhileFcitx5HoldsTheFirstsKeysPastesEachTextOnceInOrder)
{
    constexpr int kHeldMs = 3000;
    const int kWindowBusyMs = GetParam().windowBusyMs;
    const QString heldBack = QStringLiteral("上一段文字还没有确认粘贴完成，这段未粘贴，已保存在历史记录中");
    InputMethodDaemon daemon(InputMethodDaemon::Kind::fcitx5);
    ChildProcess window;
    DictationAppHarness h;
    const auto opened = [&](X11Connection &x) -> std::optional<QString> {
        if (std::optional<QString> failure = daemon.start())
            return failure;
        return openQtWindow(x, daemon, window, {QStringLiteral("reads")});
    };
    if (const std::optional<QString> failure = h.start(opened))
        FAIL() << failure->toStdString();
    h.toggleDictation = [&] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };
    // The field is not read first: the window, busy as fcitx5 goes on, would hold that read up to its bound.
    h.app().settings().setValue(CorrectionLearning::kAutoLearnKey, false);
    PasteWatch watch(h);
    if (watch.failure)
        FAIL() << watch.failure->toStdString();
    const TimedMessages &messages = watch.messages;
    const qint32 fcitx = qint32(daemon.pid());
    const qint32 target = window.pid();
    std::unique_ptr<ClipboardWriteSchedule> schedule;
    h.setPolish(true);
    h.beforeStop = [&]() -> std::optional<QString> {
        schedule = std::make_unique<ClipboardWriteSchedule>(std::vector<ClipboardWriteSchedule::Step>{
            {0, [fcitx] { ::kill(fcitx, SIGSTOP); }},
            {kHeldMs,
             [fcitx, target] {
                 ::kill(target, SIGSTOP);
                 ::kill(fcitx, SIGCONT);
             }},
            {kHeldMs + kWindowBusyMs, [target] { ::kill(target, SIGCONT); }}});
        return schedule->watching() ? std::nullopt : std::optional(QStringLiteral("the clipboard cannot be watched"));
    };
    const auto goOn = [&] {
        ::kill(fcitx, SIGCONT);
        ::kill(target, SIGCONT);
    };
    std::optional<QString> failure = h.dictateWithoutWaiting();
    if (!failure &&
        !pumpUntil([&] { return h.app().controller().state() == AppController::DictationState::idle; }, 10000))
        failure = QStringLiteral("the first dictation did not end");
    // The second dictation ends while fcitx5 still holds the first paste's keys, the window having pasted nothing.
    h.setPolish(false);
    std::optional<qint64> secondStop;
    h.beforeStop = [&]() -> std::optional<QString> {
        secondStop = monotonicNanoseconds();
        if (schedule->writes().empty() || schedule->ranAt(1))
            return QStringLiteral("the second dictation did not end while fcitx5 held the first paste's keys");
        if (!fieldTexts(window).isEmpty())
            return QStringLiteral("the window pasted before fcitx5 went on: ") + fieldTexts(window).join(u'|');
        return std::nullopt;
    };
    if (!failure)
        failure = h.dictateWithoutWaiting();
    h.beforeStop = {};
    if (failure) {
        schedule.reset();
        goOn();
        FAIL() << failure->toStdString();
    }
    const QString both = DictationAppHarness::kPolished + DictationAppHarness::kTranscript;
    QString last;
    const bool settled = pumpUntil(
        [&] {
            const QStringList texts = fieldTexts(window);
            last = texts.value(texts.size() - 1);
            return last == both || (last == DictationAppHarness::kPolished && messages.contains(heldBack));
        },
        15000);
    const bool wentOn = pumpUntil([&] { return schedule->ranAt(2).has_value(); }, 15000);
    const std::vector<qint64> writes = schedule->writes();
    const auto ms = [](std::optional<qint64> from, std::optional<qint64> to) {
        return from && to ? (*to - *from) / 1000000 : -1;
    };
    const std::optional<qint64> firstWrite = writes.empty() ? std::nullopt : std::optional(writes.front());
    const std::optional<qint64> fcitxWentOn = schedule->ranAt(1);
    QStringList afterGoingOn;
    for (const qint64 write : writes)
        afterGoingOn.append(QString::number(ms(fcitxWentOn, write)));
    std::printf("fcitx5 held the keys %lld ms (stopped %lld ms after the write), the window was busy %lld ms after; "
                "the second stop chord %lld ms after the first write; clipboard writes at %s ms from fcitx5 going on\n",
                ms(schedule->ranAt(0), fcitxWentOn), ms(firstWrite, schedule->ranAt(0)),
                ms(fcitxWentOn, schedule->ranAt(2)), ms(firstWrite, secondStop),
                afterGoingOn.join(u' ').toUtf8().constData());
    schedule.reset();
    goOn();
    ASSERT_TRUE(wentOn) << "fcitx5 and the window did not go on";
    EXPECT_TRUE(settled) << "the field holds \"" << last.toStdString() << "\"; it showed "
                         << fieldTexts(window).join(u'|').toStdString()
                         << "; messages: " << messages.list().toStdString();
    // Nothing more comes once the field is settled: a late paste of either text would show here.
    ASSERT_TRUE(pumpUntil([&] { return !h.app().paster().isRestorePending(); }, 15000));
    EXPECT_EQ(fieldTexts(window).value(fieldTexts(window).size() - 1), last);
    EXPECT_FALSE(showedOwnerText(window)) << "the user's older clipboard was pasted";
    if (last == DictationAppHarness::kPolished) {
        EXPECT_EQ(messages.list(), heldBack);
        return;
    }
    EXPECT_TRUE(userClipboardIsBack(15000)) << "the user's clipboard came back";
    EXPECT_TRUE(messages.shown.isEmpty()) << messages.list().toStdString();
}

INSTANTIATE_TEST_SUITE_P(PasteHoldX11Test, SecondDictationX11Test,
                         ::testing::Values(SecondDictation{"WindowBusy300ms", 300},
                                           SecondDictation{"WindowBusy700ms", 700}),
                         [](const ::testing::TestParamInfo<SecondDictation> &info) {
                             return std::string(info.param.what);
                         });

// ibus serves a window (GTK 3, Qt) that reads the clipboard as it changes hands (its paste button follows the
// clipboard). The window is busy from the stop chord until just after the paste's keys, and as it goes on ibus stands
// still, for 1 s or 2 s, with the paste keys the window hands it. The window's read at the change of owner is not its
// paste: the keys ibus hands back paste the dictation, or the user is told what could not be known; never the user's
// older clipboard in silence. Where the dictation arrived and nothing was said, it arrived once and the user's
// clipboard came back.
TEST(PasteHoldX11Test, PasteKeysIbusHoldsNeverPasteTheOlderClipboardSilently)
{
    struct Case {
        const char *what;
        int heldMs;
        bool qt;
    };
    for (const Case c : {Case{"GTK 3, held 1 s", 1000, false}, Case{"GTK 3, held 2 s", 2000, false},
                         Case{"Qt, held 2 s", 2000, true}}) {
        SCOPED_TRACE(c.what);
        InputMethodDaemon ibus(InputMethodDaemon::Kind::ibus);
        GtkWindow gtk;
        ChildProcess qtWindow;
        DictationAppHarness h;
        const auto opened = [&](X11Connection &x) -> std::optional<QString> {
            if (std::optional<QString> failure = ibus.start())
                return failure;
            if (!c.qt)
                return gtk.open(x, &ibus, {QStringLiteral("reads")});
            return openQtWindow(x, ibus, qtWindow, {QStringLiteral("reads")});
        };
        if (const std::optional<QString> failure = h.start(opened))
            FAIL() << failure->toStdString();
        h.toggleDictation = [&] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };
        // The field is not read first: the busy window would hold that read up to its bound.
        h.app().settings().setValue(CorrectionLearning::kAutoLearnKey, false);
        PasteWatch paste(h);
        ASSERT_FALSE(paste.failure) << paste.failure->toStdString();
        TimedMessages &messages = paste.messages;
        const qint32 daemon = qint32(ibus.pid());
        ChildProcess &window = c.qt ? qtWindow : gtk.window;
        const qint32 target = window.pid();
        const auto pasted = [&] { return fieldTexts(window).contains(DictationAppHarness::kPolished); };
        std::unique_ptr<OwnerChangeWatch> watch;
        QObject timers;
        // Whether the window had pasted anything by the time ibus went on: then ibus held nothing.
        std::optional<bool> pastedBeforeIbusWentOn;
        h.beforeStop = [&]() -> std::optional<QString> {
            ::kill(target, SIGSTOP);
            watch = std::make_unique<OwnerChangeWatch>([&, daemon, target] {
                QTimer::singleShot(200, &timers, [&, daemon, target] {
                    ::kill(daemon, SIGSTOP);
                    ::kill(target, SIGCONT);
                    QTimer::singleShot(c.heldMs, &timers, [&, daemon] {
                        pastedBeforeIbusWentOn = pasted() || showedOwnerText(window);
                        ::kill(daemon, SIGCONT);
                    });
                });
            });
            return std::nullopt;
        };
        const std::optional<QString> failure = paste.dictate({target, daemon});
        ASSERT_FALSE(failure) << failure->toStdString();
        ASSERT_TRUE(pumpUntil([&] { return pastedBeforeIbusWentOn.has_value(); }, 20000)) << "never written";
        EXPECT_FALSE(*pastedBeforeIbusWentOn) << "ibus did not hold the keys";
        EXPECT_TRUE(
            pumpUntil([&] { return pasted() || showedOwnerText(window) || messages.contains(kNotRestored); }, 20000))
            << "the window shows " << fieldTexts(window).join(u'|').toStdString();
        ASSERT_TRUE(pumpUntil([&] { return !h.app().paster().isRestorePending(); }, 15000));
        EXPECT_FALSE(showedOwnerText(window))
            << "the user's older clipboard was pasted: " << fieldTexts(window).join(u'|').toStdString()
            << "; messages: " << messages.list().toStdString();
        if (!pasted() || messages.contains(kNotRestored)) {
            EXPECT_TRUE(messages.contains(kNotRestored)) << messages.list().toStdString();
            continue;
        }
        EXPECT_EQ(fieldTexts(window).constLast().count(DictationAppHarness::kPolished), 1) << "pasted once";
        EXPECT_TRUE(userClipboardIsBack(15000)) << "the user's clipboard came back for the others";
        EXPECT_TRUE(messages.shown.isEmpty()) << messages.list().toStdString();
    }
}

// The second of two dictations into one busy window waits for the first's read; the user moves to another window
// meanwhile. Nothing is pasted there: the text is kept in the history, and the user is told.
TEST(PasteHoldX11Test, ASecondDictationWhoseWindowLostTheFrontWhileItWaitedPastesNothing)
{
    ChildProcess recorder;
    X11Connection *desktop = nullptr;
    DictationAppHarness h;
    const auto opened = [&](X11Connection &x) -> std::optional<QString> {
        desktop = &x;
        recorder.start(testHelperPath("key_recorder_window"), {});
        if (!recorder.waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the key recorder did not start");
        h.target().start(testHelperPath("delivery_target"), {});
        if (!h.target().waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the target did not start");
        return x11test::activateProcess(x, h.target().pid()) ? std::nullopt
                                                             : std::optional(QStringLiteral("no target in front"));
    };
    if (const std::optional<QString> failure = h.start(opened))
        FAIL() << failure->toStdString();
    TimedMessages messages(h.app().controller());
    LogCapture log;
    const qint32 target = h.target().pid();
    std::optional<QString> failure = dictateIntoStoppedWindow(h, target, std::nullopt);
    h.setPolish(false);
    if (!failure)
        failure = h.dictateWithoutWaiting();
    // The second paste now waits for the first's read; the user goes to the other window.
    if (!failure && !pumpUntil([&] { return log.text().contains(QStringLiteral("等它读取后再粘贴")); }, 20000))
        failure = QStringLiteral("the second paste did not wait for the first's read");
    if (!failure && !x11test::activateProcess(*desktop, recorder.pid()))
        failure = QStringLiteral("the other window did not come to the front");
    const QString moved = QStringLiteral("目标窗口已切换，未粘贴，这段文字已保存在历史记录中");
    if (!failure && !pumpUntil([&] { return messages.contains(moved); }, 15000))
        failure = QStringLiteral("the user was not told");
    ::kill(target, SIGCONT);
    constexpr int kVKeycode = 55;
    if (failure)
        FAIL() << failure->toStdString() << "; messages: " << messages.list().toStdString()
               << "; keys: " << recorder.lines().join(u' ').toStdString();
    EXPECT_FALSE(recorder.lines().contains(QStringLiteral("press %1").arg(kVKeycode)))
        << "the second text was pasted into the other window: " << recorder.lines().join(u' ').toStdString();
    EXPECT_TRUE(pumpUntil(
        [&] {
            return fieldTexts(h.target()).value(fieldTexts(h.target()).size() - 1) == DictationAppHarness::kPolished;
        },
        15000))
        << "the first window gets its own text: " << fieldTexts(h.target()).join(u'|').toStdString();
}

// A program that copies whatever is put on the clipboard without holding CLIPBOARD_MANAGER (any clipboard manager on a
// busy machine) copies the dictation 1.5 s after the paste, while the target still has not read: the user's older
// clipboard does not come back over it, and the user is told.
TEST(PasteHoldX11Test, AClipboardCopiedByAnotherProgramBeforeTheRestoreIsSaid)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    PasteWatch paste(h);
    ASSERT_FALSE(paste.failure) << paste.failure->toStdString();
    TimedMessages &messages = paste.messages;
    const qint32 target = h.targetPid();
    ChildProcess copy;
    std::unique_ptr<OwnerChangeWatch> watch;
    h.beforeStop = [&]() -> std::optional<QString> {
        ::kill(target, SIGSTOP);
        watch = std::make_unique<OwnerChangeWatch>([&copy, target] {
            QTimer::singleShot(1500, [&copy] {
                copy.start(testHelperPath("selection_owner"), {QStringLiteral("copy"), DictationAppHarness::kPolished});
            });
            QTimer::singleShot(3000, [target] { ::kill(target, SIGCONT); });
        });
        return std::nullopt;
    };
    const std::optional<QString> failure = paste.dictate({target});
    ASSERT_FALSE(failure) << failure->toStdString();
    ASSERT_TRUE(copy.waitLine(QStringLiteral("owned"))) << "the other program copied";
    EXPECT_TRUE(pumpUntil(
        [&] { return messages.contains(QStringLiteral("剪贴板在恢复前已有新内容，原剪贴板内容未恢复")); }, 15000))
        << messages.list().toStdString();
    const auto seen = readClipboardInAnotherProgram();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->text, DictationAppHarness::kPolished) << "the newer copy stays";
}

// A desktop that runs both fcitx5 and ibus, fcitx5 serving the GTK 3 window (pinyin on, nothing composed) that stands
// still for 2 s, from the stop chord or from the paste's write on; in the last case the user switches pinyin on again
// meanwhile (fcitx5's tray icon), which the paste had switched off. fcitx5's switch-off for the paste left nothing
// composed that could take the keys, and whatever fcitx5 does afterwards, the keys passed it by then: the window's
// silence is no swallowed paste. The clipboard is written once while the window stands still, never a second time with
// the same text; once it goes on, the dictation arrives once and the user's clipboard comes back, with nothing said.
TEST(PasteHoldX11Test, ABusyWindowServedByFcitx5BesideIbusIsWrittenOnce)
{
    struct Case {
        const char *what;
        // Stopped from the stop chord, or from the paste's write on.
        bool fromTheStop;
        bool switchedOnMeanwhile;
    };
    constexpr int kStoppedMs = 2000;
    for (const Case &c : {Case{"stopped from the stop chord", true, false}, Case{"stopped at the paste", false, false},
                          Case{"stopped at the paste, pinyin switched on meanwhile", false, true}}) {
        SCOPED_TRACE(c.what);
        InputMethodDaemon fcitx(InputMethodDaemon::Kind::fcitx5);
        InputMethodDaemon ibus(InputMethodDaemon::Kind::ibus);
        GtkWindow gtk;
        DictationAppHarness h;
        const auto opened = [&](X11Connection &x) -> std::optional<QString> {
            if (std::optional<QString> failure = ibus.start())
                return failure;
            if (std::optional<QString> failure = fcitx.start())
                return failure;
            return gtk.open(x, &fcitx);
        };
        if (const std::optional<QString> failure = h.start(opened))
            FAIL() << failure->toStdString();
        h.toggleDictation = [&] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };
        PasteWatch paste(h);
        ASSERT_FALSE(paste.failure) << paste.failure->toStdString();
        TimedMessages &messages = paste.messages;
        const qint32 target = gtk.window.pid();
        std::optional<ClipboardWrites> writes;
        // The writes made while the window stood still, taken as it goes on.
        std::optional<QList<ClipboardWrites::Write>> whileStopped;
        std::optional<QString> switchedOn;
        std::unique_ptr<OwnerChangeWatch> watch;
        QObject timers;
        h.beforeStop = [&]() -> std::optional<QString> {
            writes.emplace();
            if (c.fromTheStop)
                ::kill(target, SIGSTOP);
            watch = std::make_unique<OwnerChangeWatch>([&] {
                if (!c.fromTheStop)
                    ::kill(target, SIGSTOP);
                if (c.switchedOnMeanwhile)
                    QTimer::singleShot(0, &timers, [&] { switchedOn = fcitx.switchOn().value_or(QString()); });
                QTimer::singleShot(kStoppedMs, &timers, [&] {
                    whileStopped = writes->writes();
                    ::kill(target, SIGCONT);
                });
            });
            return std::nullopt;
        };
        const std::optional<QString> failure = paste.dictate({target});
        ASSERT_FALSE(failure) << failure->toStdString();
        ASSERT_TRUE(pumpUntil([&] { return whileStopped.has_value(); }, 20000)) << "the clipboard was never written";
        if (c.switchedOnMeanwhile) {
            EXPECT_EQ(switchedOn, QString()) << "the user could not switch pinyin on";
        }
        const bool arrived = gtk.window.waitExactLine(
            QStringLiteral("text ") + QString::fromLatin1(DictationAppHarness::kPolished.toUtf8().toBase64()), 20000);
        EXPECT_TRUE(arrived) << "the window shows: " << fieldTexts(gtk.window).join(u'|').toStdString()
                             << "; messages: " << messages.list().toStdString();
        QStringList after;
        for (const ClipboardWrites::Write &write : *whileStopped)
            after.append(QString::number(write.serverTime - whileStopped->constFirst().serverTime));
        EXPECT_EQ(whileStopped->size(), 1)
            << "written while the window stood still, ms after the first write: " << after.join(u' ').toStdString();
        EXPECT_TRUE(userClipboardIsBack(20000)) << "the user's clipboard came back after the read";
        ASSERT_TRUE(pumpUntil([&] { return !h.app().paster().isRestorePending(); }, 15000));
        EXPECT_EQ(fieldTexts(gtk.window).constLast().count(DictationAppHarness::kPolished), 1)
            << "pasted once: " << fieldTexts(gtk.window).join(u'|').toStdString();
        EXPECT_FALSE(showedOwnerText(gtk.window)) << "the user's older clipboard was pasted";
        EXPECT_TRUE(messages.shown.isEmpty()) << messages.list().toStdString();
    }
}

// A program that reads the clipboard on another X connection than its window's, as LibreOffice Writer does (with
// "reads", at each change of owner too): its reads are its window's, since the program is its process, whichever of
// its connections asks. Two dictations into it, the second ended as soon as the first has gone to be pasted: each text
// arrives once and in order, the user's clipboard comes back, and nothing is said.
TEST(PasteHoldX11Test, AProgramReadingOnAConnectionOfItsOwnIsKnownToHaveReadByItsProcess)
{
    for (const bool followsOwners : {false, true}) {
        SCOPED_TRACE(followsOwners ? "reading at each change of owner too" : "reading for its paste key");
        ChildProcess window;
        DictationAppHarness h;
        const std::optional<QString> started = h.start([&](X11Connection &x) -> std::optional<QString> {
            window.start(testHelperPath("second_connection_reader"),
                         followsOwners ? QStringList{QStringLiteral("reads")} : QStringList{});
            if (!window.waitLine(QStringLiteral("ready "), 30000))
                return QStringLiteral("the window did not start");
            if (!x11test::activateProcess(x, window.pid()))
                return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
            return std::nullopt;
        });
        if (started)
            FAIL() << started->toStdString();
        PasteWatch paste(h);
        ASSERT_FALSE(paste.failure) << paste.failure->toStdString();
        TimedMessages &messages = paste.messages;
        h.setPolish(true);
        std::optional<QString> failure = h.dictateWithoutWaiting();
        if (!failure &&
            !pumpUntil([&] { return h.app().controller().state() == AppController::DictationState::idle; }, 10000))
            failure = QStringLiteral("the first dictation did not end");
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        h.setPolish(false);
        if (!failure)
            failure = h.dictateWithoutWaiting();
        ASSERT_FALSE(failure) << failure->toStdString();
        std::printf("the second dictation ended %lld ms after the first\n", sinceFirst.elapsed());
        const QString both = DictationAppHarness::kPolished + DictationAppHarness::kTranscript;
        EXPECT_TRUE(pumpUntil([&] { return fieldTexts(window).contains(both); }, 20000))
            << "the field showed " << fieldTexts(window).join(u'|').toStdString()
            << "; messages: " << messages.list().toStdString();
        ASSERT_TRUE(pumpUntil([&] { return !h.app().paster().isRestorePending(); }, 15000));
        EXPECT_EQ(fieldTexts(window).value(fieldTexts(window).size() - 1), both) << "each text once, in order";
        EXPECT_TRUE(userClipboardIsBack(15000)) << "the user's clipboard came back";
        EXPECT_TRUE(messages.shown.isEmpty()) << messages.list().toStdString();
    }
}
