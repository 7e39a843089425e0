// The benchmark of what users run: the optimised Quillon3 executable (the one scripts/run starts), in a process of
// its own, driven from outside as a user would drive it. Its settings file (under a temporary XDG_CONFIG_HOME) points
// the dictation and polish slots at this process's fake recognition and chat services, as a user sets endpoints in
// 设置 › 高级, and its keys sit in its own credentials file. The microphone is a private PulseAudio server with a pipe
// source; the chord is typed on Xvfb's own keyboard device; the text goes into the delivery target, a window of
// another process; trayer hosts the tray icon. Run by scripts/bench, never by ctest. Every stamp is on
// CLOCK_MONOTONIC across the processes; the application's log lines are stamped when they reach this process.
//
// QUILLON_BENCH_EXECUTABLE names the executable (scripts/bench passes build-release/bin/Quillon3) and
// QUILLON_BENCH_BARE_EXECUTABLE the bare Qt tray program its start is measured against (build-release/bin/
// QuillonBareTray); QUILLON_BENCH_RUNS (20) and QUILLON_BENCH_IDLE_SECONDS (60) shorten a trial run.
// QUILLON_BENCH_HUGE_HISTORY (100000) sets the records of the huge history (AppBench.HugeHistory);
// QUILLON_BENCH_FLOOD_RUNS (3) the dictations with a flood from the recognition service (AppBench.WebSocketFlood).
#include "BenchFigures.h"
#include "DictationAppHarness.h"
#include "FakeSecretStore.h"
#include "HeavyProfile.h"
#include "PulseTestServer.h"
#include "SilentSecretService.h"
#include "SpokenRecording.h"
#include "TestUtil.h"
#include "TrayPixels.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include "delivery/CorrectionObserver.h"
#include "stores/CredentialStore.h"
#include "stores/DictationRecord.h"
#include "llm/PostProcess.h"
#include "platform/linux/X11Connection.h"
#include "support/Json.h"
#include "support/Settings.h"

#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

namespace {

// Everything the speech holds fits into the pipe source's FIFO before the chord (a pipe takes 64 KiB): the
// capture finds 2 s of audio waiting as soon as it starts, as the harness's microphone hands its buffers over.
constexpr qsizetype kSpeechBytes = 20 * DictationAppHarness::kChunkBytes;


// Sees a program's icon go into the tray from the X server's own notices: the window of the program that is
// reparented into one of the tray's windows. Walking the window tree every few milliseconds instead would keep the
// server busy while the program under measure starts against it, and a program that asks the server more at its
// start would pay more for being watched.
class DockWatch {
public:
    DockWatch()
    {
        if (Display *d = m_x.display()) {
            XSelectInput(d, Window(m_x.rootWindow()), SubstructureNotifyMask);
            XSync(d, False);
            // Only wakes the event loop; the notices are read where they are asked for.
            m_wake = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
        }
    }

    // Forgets the notices so far.
    void reset()
    {
        Display *d = m_x.display();
        if (!d)
            return;
        XSync(d, False);
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
        }
    }

    // Reads the notices that arrived: the window of pid that went into a window of the tray's process, once one did.
    std::optional<XID> docked(qint32 pid, qint32 trayPid)
    {
        Display *d = m_x.display();
        while (d && XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != ReparentNotify || event.xreparent.parent == Window(m_x.rootWindow()))
                continue;
            if (m_x.cardinal(event.xreparent.window, "_NET_WM_PID") == static_cast<unsigned long>(pid) &&
                insideProcess(event.xreparent.parent, trayPid))
                return XID(event.xreparent.window);
        }
        return std::nullopt;
    }

private:
    // The window or one it lies in belongs to the process.
    bool insideProcess(XID window, qint32 pid) const
    {
        for (int depth = 0; window && window != m_x.rootWindow() && depth < 32; ++depth) {
            if (m_x.cardinal(window, "_NET_WM_PID") == static_cast<unsigned long>(pid))
                return true;
            Window root = 0, parent = 0;
            Window *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_x.display(), Window(window), &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            window = parent;
        }
        return false;
    }

    X11Connection m_x;
    std::unique_ptr<QSocketNotifier> m_wake;
};

// A child whose output lines are stamped as they arrive.
class StampedProcess {
public:
    struct Line {
        qint64 at = 0;
        QString text;
    };

    StampedProcess()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
    }
    ~StampedProcess() { stop(); }

    void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        m_lines.clear();
        m_partial.clear();
        m_process.setProcessEnvironment(env);
        m_process.start(program, arguments);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    qint32 pid() const { return qint32(m_process.processId()); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    void send(const QByteArray &command) { m_process.write(command + '\n'); }
    qsizetype mark() const { return m_lines.size(); }

    // The first line from index on that starts with the prefix.
    std::optional<Line> find(const QString &prefix, qsizetype from = 0) const
    {
        const std::optional<qsizetype> i = indexOf(prefix, from);
        return i ? std::optional<Line>(m_lines[*i]) : std::nullopt;
    }
    std::optional<qsizetype> indexOf(const QString &prefix, qsizetype from = 0) const
    {
        for (qsizetype i = from; i < m_lines.size(); ++i)
            if (m_lines[i].text.startsWith(prefix))
                return i;
        return std::nullopt;
    }
    // The application logged its return to idle from index on ("[Dictate] <state> → idle").
    bool backToIdle(qsizetype from) const
    {
        for (qsizetype i = from; i < m_lines.size(); ++i)
            if (m_lines[i].text.startsWith(QStringLiteral("[Dictate] ")) &&
                m_lines[i].text.endsWith(QStringLiteral(" → idle")))
                return true;
        return false;
    }
    // The last line before index that starts with the prefix.
    std::optional<Line> findBefore(const QString &prefix, qsizetype before) const
    {
        for (qsizetype i = std::min(before, m_lines.size()) - 1; i >= 0; --i)
            if (m_lines[i].text.startsWith(prefix))
                return m_lines[i];
        return std::nullopt;
    }
    std::optional<Line> waitLine(const QString &prefix, qsizetype from, int timeoutMs)
    {
        std::optional<Line> line;
        waitFor([&] { return (line = find(prefix, from)).has_value() || !running(); }, timeoutMs);
        return line;
    }
    QString tail(int count) const
    {
        QStringList texts;
        for (qsizetype i = std::max<qsizetype>(0, m_lines.size() - count); i < m_lines.size(); ++i)
            texts.append(m_lines[i].text);
        return texts.join(QLatin1Char('\n'));
    }
    // The last lines, each with the milliseconds from origin to its arrival in front; decode rewrites a line's text.
    QString tail(int count, qint64 origin, const std::function<QString(const QString &)> &decode = {}) const
    {
        QStringList texts;
        for (qsizetype i = std::max<qsizetype>(0, m_lines.size() - count); i < m_lines.size(); ++i)
            texts.append(QStringLiteral("  %1 ms  %2")
                             .arg(double(m_lines[i].at - origin) / 1e6, 8, 'f', 1)
                             .arg(decode ? decode(m_lines[i].text) : m_lines[i].text));
        return texts.join(QLatin1Char('\n'));
    }

private:
    void read()
    {
        const qint64 now = monotonicNanoseconds();
        m_partial += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            m_lines.append({now, QString::fromUtf8(m_partial.left(end))});
            m_partial.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QList<Line> m_lines;
    QByteArray m_partial;
};

// The CPU time the process's threads spent since the reading before, in nanoseconds (each thread's own change).
qint64 cpuSince(qint32 pid, const ThreadCounters &before)
{
    return threadDelta(before, threadCpuNanoseconds(QStringLiteral("/proc/%1").arg(pid))).added;
}

QString fieldLine(const QString &text)
{
    return QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64());
}

// A line of the target as a reader wants it: a field's text decoded and quoted, the expected text named as such.
QString readableTargetLine(const QString &line, const QString &expected)
{
    if (!line.startsWith(QStringLiteral("text ")))
        return line;
    const QString text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1()));
    const auto quoted = [](const QString &part) -> QString {
        QString out = QStringLiteral("\"");
        for (const QChar c : part)
            out += c.isPrint() ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return out + QLatin1Char('"');
    };
    const qsizetype at = expected.isEmpty() ? -1 : text.indexOf(expected);
    if (at < 0)
        return QStringLiteral("field %1 (%2 characters)").arg(quoted(text)).arg(text.size());
    QStringList parts;
    if (at > 0)
        parts.append(quoted(text.left(at)));
    parts.append(QStringLiteral("the expected text"));
    if (at + expected.size() < text.size())
        parts.append(quoted(text.mid(at + expected.size())));
    return QStringLiteral("field ") + parts.join(QStringLiteral(" + "));
}

// The stamps of one dictation.
struct Dictation {
    qint64 chord = 0;
    std::optional<qint64> started; // the capture runs: "[Dictate] 开始"
    std::optional<qint64> context; // the focused field was read: "[Dictate] 上下文"
    std::optional<qint64> delivered; // the final text is handed to delivery: "[Dictate] 交付"
    std::optional<qint64> upgrade;
    std::optional<qint64> runTask;
    qint64 firstAudio = 0;
    qint64 stopReleased = 0; // the stopping chord's keys are all up
    std::optional<qint64> finishing; // the application stopped the capture: "[Dictate] streaming → finishing"
    qint64 finalsSent = 0;   // the end of the stream at the service ("finish-task"), which answers with the finals
    std::optional<qint64> chatRequest;
    std::optional<qint64> chatReply;
    qint64 targetSeen = 0;
};

class AppBench : public ::testing::Test {
protected:
    // Everything but the application: sound server, window manager, tray host (trayer, or the panel with a clock
    // of bench/ClockPanel.cpp), the target in front, and the settings and keys the user entered. The reason when
    // something is missing.
    std::optional<QString> setUpDesktop(bool clockPanel = false)
    {
        executable = qEnvironmentVariable("QUILLON_BENCH_EXECUTABLE");
        if (!QFileInfo(executable).isExecutable())
            return QStringLiteral("QUILLON_BENCH_EXECUTABLE does not name an executable: ") + executable;
        bareExecutable = qEnvironmentVariable("QUILLON_BENCH_BARE_EXECUTABLE");
        if (!QFileInfo(bareExecutable).isExecutable())
            return QStringLiteral("QUILLON_BENCH_BARE_EXECUTABLE does not name an executable: ") + bareExecutable;
        if (const std::optional<QString> failure = silentKeyring.start())
            return QStringLiteral("the silent keyring: ") + *failure;
        QString error;
        pcm = spokenPcm(DictationAppHarness::kTranscript, &error).left(kSpeechBytes);
        if (pcm.size() < kSpeechBytes)
            return QStringLiteral("no speech: ") + error;
        asr.finalResults = {{0, DictationAppHarness::kTranscript, true}};
        chat.defaultReply = FakeChatServer::assistant(DictationAppHarness::kPolished);
        if (!keyboard.isOpen())
            return QStringLiteral("needs an X server with the \"Xvfb keyboard\" device");
        if (!pulse.start())
            return QStringLiteral("PulseAudio: ") + pulse.error();
        // The sound server's address, set by the server in this process's environment.
        session.env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));

        Settings settings(session.settingsPath());
        const std::optional<DictationAppHarness::KeyRefs> keys =
            DictationAppHarness::pointAtServices(settings, asr.url(QStringLiteral("/api-ws/v1/inference")),
                                                 chat.baseURL());
        if (!keys)
            return QStringLiteral("the model catalog assigns no provider to dictation or polish");
        // The first series without polish; the second switches it on.
        settings.setValue(PostProcess::kPolishEnabledKey, false);
        settings.setValue(PostProcess::kTranslateEnabledKey, false);
        // As it is by default: the field the text lands in is read for the corrections the user makes afterwards.
        settings.setValue(CorrectionLearning::kAutoLearnKey, true);
        {
            // Keys as the application keeps them without a keyring.
            FakeSecretStore none(false);
            SystemClock clock;
            CredentialStore credentials(session.dataPath(), settings, none, clock);
            credentials.set(DictationAppHarness::kDictationKey, keys->dictation);
            credentials.set(DictationAppHarness::kPolishKey, keys->polish);
        }

        accessibilityBefore = x11test::turnOnAccessibility(&error);
        if (!accessibilityBefore)
            return error;
        if (!wm.start())
            return QStringLiteral("openbox did not start");
        if (clockPanel)
            tray.start(testHelperPath("bench_clock_panel"), QStringList());
        else
            tray.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                  "--width", "120", "--height", "24", "--SetDockType", "true"});
        if (!waitFor([&] { return XGetSelectionOwner(x.display(), Atom(x.atom("_NET_SYSTEM_TRAY_S0"))) != 0; },
                     15000))
            return QStringLiteral("the tray host did not take the tray");
        // The tray as it looks with no icon, once the host has drawn it and nothing changes it any more (two looks
        // in a row alike: a clock's second changes it once a second).
        std::optional<QImage> previous;
        if (!waitFor(
                [&] {
                    if (!trayPixels.keepEmpty(x, qint32(tray.processId())))
                        return false;
                    const bool settledLook = previous == trayPixels.emptyLook();
                    previous = trayPixels.emptyLook();
                    return settledLook;
                },
                15000, 200))
            return QStringLiteral("the tray host's window never showed");
        target.start(testHelperPath("delivery_target"), {QStringLiteral("--stamps")},
                     QProcessEnvironment::systemEnvironment());
        if (!target.waitLine(QStringLiteral("ready "), 0, 15000))
            return QStringLiteral("the target did not start");
        return std::nullopt;
    }

    void TearDown() override
    {
        keyboard.releaseAll();
        app.stop();
        target.stop();
        tray.terminate();
        tray.waitForFinished(5000);
        wm.stop();
        if (accessibilityBefore)
            x11test::accessibilityStatus(*accessibilityBefore);
    }

    // Starts a program and waits for its icon in the tray: the time to the dock and, where asked, on to its first
    // painted pixels, in nanoseconds.
    std::optional<QString> startDocked(StampedProcess &process, const QString &program, const QStringList &arguments,
                                       const QProcessEnvironment &env, qint64 *toTray, qint64 *start = nullptr,
                                       qint64 *toPaint = nullptr)
    {
        // The last program's icon has left the tray, so that its pixels are not taken for this one's.
        if (toPaint && !waitFor([&] { return trayPixels.empty(x); }, 5000, 5))
            return QStringLiteral("the tray did not come back to its empty look");
        dockWatch.reset();
        const qint64 begin = monotonicNanoseconds();
        process.start(program, arguments, env);
        qint64 docked = 0;
        XID icon = 0;
        if (!waitFor(
                [&] {
                    const std::optional<XID> window = dockWatch.docked(process.pid(), qint32(tray.processId()));
                    if (!window)
                        return !process.running();
                    docked = monotonicNanoseconds();
                    icon = *window;
                    return true;
                },
                15000) ||
            !docked)
            return QStringLiteral("no tray icon from %1:\n%2").arg(program, process.tail(20));
        *toTray = docked - begin;
        dockedAt = docked;
        if (start)
            *start = begin;
        if (!toPaint)
            return std::nullopt;
        qint64 painted = 0;
        if (!waitFor(
                [&] {
                    if (trayPixels.changed(x, icon).value_or(0) < kPaintedPixels)
                        return !process.running();
                    painted = monotonicNanoseconds();
                    return true;
                },
                15000, 1) ||
            !painted)
            return QStringLiteral("the icon of %1 was never painted:\n%2").arg(program, process.tail(20));
        *toPaint = painted - begin;
        return std::nullopt;
    }

    // The bare tray program's start to its icon's dock and first paint, in nanoseconds.
    std::optional<QString> startBare(qint64 *toTray, qint64 *toPaint)
    {
        StampedProcess bare;
        return startDocked(bare, bareExecutable, {}, QProcessEnvironment::systemEnvironment(), toTray, nullptr,
                           toPaint);
    }

    // Starts the application as at login and waits for its icon in the tray; the time that took, in nanoseconds,
    // and the stamp of its own log line for the icon. keyringSilent: on a session bus whose keyring never answers.
    std::optional<QString> startApp(qint64 *toTray = nullptr, qint64 *toTrayLog = nullptr, bool keyringSilent = false,
                                    qint64 *toPaint = nullptr)
    {
        QProcessEnvironment env = session.env;
        if (keyringSilent)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), silentKeyring.address());
        qint64 docked = 0, start = 0;
        if (std::optional<QString> failure =
                startDocked(app, executable, {QStringLiteral("--login-item")}, env, &docked, &start, toPaint))
            return failure;
        if (toTray)
            *toTray = docked;
        const std::optional<StampedProcess::Line> logged =
            app.waitLine(QStringLiteral("[App] 托盘图标已显示"), 0, 5000);
        if (toTrayLog && logged)
            *toTrayLog = logged->at - start;
        // The icon docks while the rest of the application is still being built: a chord is pressed once that is
        // over, as a user would press it.
        startSettled = settle(app.pid(), 200'000'000, 5000);
        if (!x11test::activateProcess(x, target.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, &wm));
        return std::nullopt;
    }

    // The idle process's CPU time, wake-ups and memory over a window of seconds, printed under a heading that says
    // where it idles, with the goal where there is one.
    static void printIdle(const QString &proc, int idleSeconds, const char *beside, const char *goal = nullptr)
    {
        const ThreadCounters cpu0 = threadCpuNanoseconds(proc);
        const ThreadCounters switches0 = threadContextSwitches(proc);
        const qint64 wall0 = monotonicNanoseconds();
        waitFor([] { return false; }, idleSeconds * 1000, 1000);
        const double wall = double(monotonicNanoseconds() - wall0) / 1e9;
        const ThreadDelta cpuDelta = threadDelta(cpu0, threadCpuNanoseconds(proc));
        const qint64 cpu = cpuDelta.added;
        const ThreadCounters switches1 = threadContextSwitches(proc);
        const qint64 switches = threadDelta(switches0, switches1).added;
        std::printf("idle for %.0f s after start%s; load average %s:\n", wall, beside, qPrintable(loadAverage()));
        std::printf(
            "  What the waiting application costs the machine while nobody uses it: the process's CPU time and\n"
            "  its threads' context switches (each one a wake-up) over the window, and its memory at the end.\n");
        std::printf("  (each thread's own change; %d thread(s) ended in the window, their last work not counted)\n",
                    cpuDelta.ended);
        std::printf("  CPU time (all threads)            %.1f ms (%.3f %% of one core)\n", milliseconds(cpu),
                    100.0 * double(cpu) / 1e9 / wall);
        std::printf("  wake-ups (context switches)       %lld (%.2f/s)\n", static_cast<long long>(switches),
                    double(switches) / wall);
        if (goal)
            std::printf("  (goal: %s)\n", goal);
        std::printf("  resident memory                   %lld kB\n",
                    static_cast<long long>(statusField(proc + QStringLiteral("/status"), "VmRSS")));
        // Who woke: each thread's wake-ups in the window under its name.
        QMap<QString, qint64> wakeUpsByName;
        for (auto it = switches1.begin(); it != switches1.end(); ++it) {
            const qint64 added = it.value() - switches0.value(it.key(), 0);
            if (added <= 0)
                continue;
            QFile comm(proc + QStringLiteral("/task/") + it.key() + QStringLiteral("/comm"));
            const QString name =
                comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : it.key();
            wakeUpsByName[name] += added;
        }
        QStringList byName;
        for (auto it = wakeUpsByName.begin(); it != wakeUpsByName.end(); ++it)
            byName.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
        std::printf("  wake-ups by thread                %s\n",
                    byName.isEmpty() ? "none" : qPrintable(byName.join(QStringLiteral(", "))));
        std::fflush(stdout);
    }

    struct Settled {
        qint64 lastWake = 0; // monotonic
        qint64 wakeUps = 0;
    };
    // Waits until the process has not woken for quietNanoseconds (at most maxMs): the start's own work is over and
    // its event loop waits. When it last woke, and how often it woke meanwhile.
    static Settled settle(qint32 pid, qint64 quietNanoseconds, int maxMs)
    {
        const QString proc = QStringLiteral("/proc/%1").arg(pid);
        const qint64 first = contextSwitches(proc);
        qint64 seen = first;
        Settled settled{monotonicNanoseconds(), 0};
        waitFor(
            [&] {
                const qint64 now = contextSwitches(proc);
                if (now != seen) {
                    seen = now;
                    settled.lastWake = monotonicNanoseconds();
                }
                return monotonicNanoseconds() - settled.lastWake >= quietNanoseconds;
            },
            maxMs, 20);
        settled.wakeUps = seen - first;
        return settled;
    }

    std::optional<QString> dictate(const QString &expected, Dictation *d)
    {
        target.send("clear");
        if (!target.waitLine(QStringLiteral("cleared"), target.mark(), 5000))
            return QStringLiteral("the target did not clear its field");
        const qsizetype logMark = app.mark();
        const qsizetype targetMark = target.mark();
        const int connection = asr.connectionCount();
        asr.resetStamps();
        chat.requestAt.reset();
        chat.replyAt.reset();
        d->chord = DictationAppHarness::typeChord(keyboard);
        // Said as the chord goes down: a microphone opened before the chord (at the application's start) keeps only
        // what it hears from the press on, and the pipe source reads its FIFO while it records.
        if (!pulse.write(QStringLiteral("mic"), pcm, 1000))
            return QStringLiteral("the microphone's pipe is full");
        // The capture engine holds a tail shorter than a chunk back until the stop.
        if (!waitFor([&] {
                return asr.connectionCount() > connection &&
                       asr.audio(connection).size() >= kSpeechBytes - DictationAppHarness::kChunkBytes;
            }, 15000))
            return QStringLiteral("the service did not get the recording:\n") + app.tail(20);
        if (beforeStop)
            if (std::optional<QString> failure = beforeStop())
                return failure;
        DictationAppHarness::typeChord(keyboard);
        d->stopReleased = monotonicNanoseconds();

        if (!target.waitLine(fieldLine(expected), targetMark, 15000))
            return QStringLiteral("the target did not show the text; its last lines (ms from the chord):\n%1\n"
                                  "the application's last lines:\n%2")
                .arg(target.tail(24, d->chord, [&](const QString &line) { return readableTargetLine(line, expected); }),
                     app.tail(20, d->chord));
        // The field's change that showed the text: the stamp just before its line.
        const std::optional<StampedProcess::Line> seen =
            target.findBefore(QStringLiteral("seen "), *target.indexOf(fieldLine(expected), targetMark));
        if (!waitFor([&] { return app.backToIdle(logMark); }, 10000))
            return QStringLiteral("the application did not come back to idle:\n") + app.tail(20);

        const auto stamp = [&](const QString &prefix) -> std::optional<qint64> {
            const std::optional<StampedProcess::Line> line = app.find(prefix, logMark);
            return line ? std::optional<qint64>(line->at) : std::nullopt;
        };
        d->started = stamp(QStringLiteral("[Dictate] 开始"));
        d->context = stamp(QStringLiteral("[Dictate] 上下文"));
        d->delivered = stamp(QStringLiteral("[Dictate] 交付"));
        d->finishing = stamp(QStringLiteral("[Dictate] streaming → finishing"));
        d->upgrade = asr.upgradeAt;
        d->runTask = asr.runTaskAt;
        d->firstAudio = asr.firstAudioAt.value_or(0);
        d->finalsSent = asr.finalsSentAt.value_or(0);
        d->chatRequest = chat.requestAt;
        d->chatReply = chat.replyAt;
        d->targetSeen = seen ? seen->text.mid(5).toLongLong() : 0;
        return std::nullopt;
    }

    // Dictations with one warm-up first; the figures of the others.
    std::optional<QString> series(bool polish, int runs, QList<Dictation> *out)
    {
        const QString expected = polish ? DictationAppHarness::kPolished : DictationAppHarness::kTranscript;
        for (int i = 0; i <= runs; ++i) {
            Dictation d;
            if (const std::optional<QString> failure = dictate(expected, &d))
                return QStringLiteral("%1 run %2: %3").arg(polish ? "polished" : "plain").arg(i).arg(*failure);
            if (i > 0)
                out->append(d);
        }
        return std::nullopt;
    }

    // Runs in each dictation once the service has the recording, before the stopping chord; a failure ends it.
    std::function<std::optional<QString>()> beforeStop;
    QString executable;
    QString bareExecutable;
    SilentSecretService silentKeyring;
    QByteArray pcm;
    UserSessionFolders session;
    PulseTestServer pulse{{{QStringLiteral("mic"), 16000, 1}}};
    StampedDashScopeServer asr;
    SystemClock clock;
    StampedChatServer chat{clock};
    X11Connection x;
    UserKeyboard keyboard;
    X11WindowManager wm;
    QProcess tray;
    DockWatch dockWatch;
    TrayPixels trayPixels;
    qint64 dockedAt = 0; // monotonic, of the last start
    Settled startSettled; // after the last start of the application
    StampedProcess target;
    StampedProcess app;
    std::optional<bool> accessibilityBefore;
};

QList<double> spans(const QList<Dictation> &runs, qint64 Dictation::*from,
                    qint64 Dictation::*to)
{
    QList<double> out;
    for (const Dictation &d : runs)
        out.append(milliseconds(d.*to - d.*from));
    return out;
}

// Between two optional stamps, where both were taken.
QList<double> spans(const QList<Dictation> &runs,
                    const std::function<std::optional<qint64>(const Dictation &)> &from,
                    const std::function<std::optional<qint64>(const Dictation &)> &to)
{
    QList<double> out;
    for (const Dictation &d : runs)
        if (from(d) && to(d))
            out.append(milliseconds(*to(d) - *from(d)));
    return out;
}

} // namespace

TEST_F(AppBench, RealExecutable)
{
    const int runs = benchSetting("QUILLON_BENCH_RUNS", 20);
    const int idleSeconds = benchSetting("QUILLON_BENCH_IDLE_SECONDS", 60);
    std::printf("machine: %d cores, %s; load average at start %s\n", QThread::idealThreadCount(),
                qPrintable(cpuModel()), qPrintable(loadAverage()));
    std::printf("executable: %s\n", qPrintable(QFileInfo(qEnvironmentVariable("QUILLON_BENCH_EXECUTABLE"))
                                                   .canonicalFilePath()));
    if (const std::optional<QString> failure = setUpDesktop())
        FAIL() << failure->toStdString();

    // Start to tray icon: each start a fresh process of the same user, stopped again before the next. The bare tray
    // program, the application and the application with a keyring that never answers take turns, so that the
    // machine's load falls on each alike.
    QList<double> bareToTray, barePaint, toTray, toPaint, toTrayLog, silentToTray, silentPaint;
    for (int i = 0; i < runs; ++i) {
        qint64 bare = 0, bareShown = 0, docked = 0, shown = 0, logged = 0, silent = 0, silentShown = 0;
        if (const std::optional<QString> failure = startBare(&bare, &bareShown))
            FAIL() << "bare start " << i << ": " << failure->toStdString();
        bareToTray.append(milliseconds(bare));
        barePaint.append(milliseconds(bareShown));
        if (const std::optional<QString> failure = startApp(&docked, &logged, false, &shown))
            FAIL() << "start " << i << ": " << failure->toStdString();
        toTray.append(milliseconds(docked));
        toPaint.append(milliseconds(shown));
        if (logged)
            toTrayLog.append(milliseconds(logged));
        app.stop();
        if (const std::optional<QString> failure = startApp(&silent, nullptr, true, &silentShown))
            FAIL() << "start with a silent keyring " << i << ": " << failure->toStdString();
        silentToTray.append(milliseconds(silent));
        silentPaint.append(milliseconds(silentShown));
        app.stop();
    }
    const auto ratio = [](const QList<double> &of, const QList<double> &to, double p) {
        return percentile(of, p) / percentile(to, p);
    };
    const auto printRatio = [&](const char *name, const QList<double> &of, const QList<double> &to) {
        std::printf("  %-58s p50 %7.2f      p95 %7.2f      (goal <= 1.25)\n", name, ratio(of, to, 0.5),
                    ratio(of, to, 0.95));
    };
    std::printf("\nstart (login item) -> tray icon, %d alternating starts each; load average %s\n", runs,
                qPrintable(loadAverage()));
    std::printf("  From the moment the program is started to two moments the X server shows: the dock, when the tray\n"
                "  host takes the icon's window into its own (no pixel of the icon is visible yet), and the first\n"
                "  paint, when the icon's place in the tray first differs from the empty tray (the user sees it).\n"
                "  The floor is a Qt program that does nothing but show a tray icon (bench/BareTray.cpp), started in\n"
                "  turns with Quillon3; the ratios divide Quillon3's percentile by the floor's.\n");
    printFigure("floor: bare Qt tray program, icon docked", bareToTray);
    printFigure("floor: bare Qt tray program, icon first painted", barePaint);
    printFigure("Quillon3: icon docked", toTray);
    printFigure("Quillon3: icon first painted", toPaint);
    printFigure("Quillon3: its own log line of the icon", toTrayLog);
    std::printf("  (the log line is written when Quillon3 has asked for the dock; it reaches this process through a\n"
                "  pipe, so it may come after the dock itself)\n");
    printRatio("ratio Quillon3 / bare at the first paint", toPaint, barePaint);
    printRatio("ratio Quillon3 / bare at the dock", toTray, bareToTray);
    std::printf("  With a keyring that never answers (a session bus whose Secret Service takes the name and stays\n"
                "  silent): the icon must not wait for the keyring.\n");
    printFigure("Quillon3, silent keyring: icon docked", silentToTray);
    printFigure("Quillon3, silent keyring: icon first painted", silentPaint);
    printRatio("ratio Quillon3 with the silent keyring / bare, first paint", silentPaint, barePaint);
    std::fflush(stdout);

    // Idle after start, from the end of the start's own work: what the icon does not wait for (the keyring's answer,
    // the first exchanges with the sound server and the buses) may still run after it docks. The start counts as over
    // after a second without a context switch; a process that keeps waking never gets that second, and the idle
    // window then opens after ten and counts its wake-ups.
    if (const std::optional<QString> failure = startApp())
        FAIL() << failure->toStdString();
    const qint32 pid = app.pid();
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    // On from the short settling that startApp waits for, to a whole quiet second.
    const Settled settled = settle(pid, 1'000'000'000, 10000);
    const qint64 lastWake = settled.wakeUps ? settled.lastWake : startSettled.lastWake;
    std::printf("\nafter the icon docked, the start went on for %.0f ms: %lld wake-ups\n",
                milliseconds(lastWake - dockedAt), static_cast<long long>(startSettled.wakeUps + settled.wakeUps));
    std::printf("  The work the start leaves for after the icon (building the rest, the keyring's answer, the sound\n"
                "  server and the buses), up to the last wake-up before a whole second in which it never woke.\n");

    // Nothing of the playback module is loaded ahead at the start: the idle window below holds a process that never
    // played a recording (the harness bench's FirstPlayAndItsMemory measures what the history page and a play add).
    std::printf("the playback module at idle after the start: %s\n",
                DictationAppHarness::playbackBackendMapped(proc) ? "LOADED" : "not loaded");
    printIdle(proc, idleSeconds, "");

    QList<Dictation> plain, polished;
    if (const std::optional<QString> failure = series(false, runs, &plain))
        FAIL() << failure->toStdString();
    // Polish switched on as in the settings window, which the next start reads.
    app.stop();
    {
        Settings settings(session.settingsPath());
        settings.setValue(PostProcess::kPolishEnabledKey, true);
        settings.setValue(PostProcess::kTranslateEnabledKey, true);
    }
    if (const std::optional<QString> failure = startApp())
        FAIL() << failure->toStdString();
    if (const std::optional<QString> failure = series(true, runs, &polished))
        FAIL() << failure->toStdString();

    const bool autoLearn = CorrectionLearning::isAutoLearnEnabled(Settings(session.settingsPath()));
    using D = Dictation;
    std::printf("\nlatency over %d runs each (after one warm-up); load average %s:\n", runs,
                qPrintable(loadAverage()));
    std::printf("  Dictations as a user makes them: the chord typed on Xvfb's keyboard, speech from a PulseAudio pipe\n"
                "  source, a fake recognition service on this machine, the text pasted into a window of another\n"
                "  process. (a) is how long the user's first words wait before they reach the service; the stop is\n"
                "  how long the end of speech waits; (b) is how long the final text takes to appear in the window;\n"
                "  (c) is what the polish adds beyond the chat service's own answer.\n");
    printFigure("(a) chord key press -> first audio frame at the service", spans(plain, &D::chord, &D::firstAudio));
    printFigure("    stopping chord released -> end of the stream at the service",
                spans(plain, &D::stopReleased, &D::finalsSent));
    std::printf("      (measured before: p50 6-7 ms, p95 12-19 ms; keep it there)\n");
    printFigure("(b) final results sent -> target shows text, no polish",
                spans(plain, &D::finalsSent, &D::targetSeen));
    std::printf("      (\"dictionary.autoLearn\" %s; goal on an idle machine: p95 <= 40 ms; floor: another\n"
                "       process's paste of text it owns, p50 4 ms / p95 9 ms)\n",
                autoLearn ? "on" : "off");
    QList<double> polishOverhead, chatReply;
    for (const D &d : polished) {
        if (!d.chatRequest || !d.chatReply)
            continue;
        const qint64 reply = *d.chatReply - *d.chatRequest;
        chatReply.append(milliseconds(reply));
        polishOverhead.append(milliseconds(d.targetSeen - d.finalsSent - reply));
    }
    printFigure("(c) same with polish, minus the chat service's reply", polishOverhead);
    printFigure("    the fake chat service's own reply time", chatReply);
    std::printf("where (a) goes, no polish (stamps from the application's log lines and the fake service):\n");
    const auto at = [](std::optional<qint64> D::*field) {
        return [field](const D &d) { return d.*field; };
    };
    const auto chord = [](const D &d) { return std::optional<qint64>(d.chord); };
    const auto firstAudio = [](const D &d) { return std::optional<qint64>(d.firstAudio); };
    printFigure("chord -> capture started (log \"开始\")", spans(plain, chord, at(&D::started)));
    printFigure("capture started -> context read over AT-SPI (log \"上下文\")",
                spans(plain, at(&D::started), at(&D::context)));
    printFigure("context read -> WebSocket upgrade request at the service",
                spans(plain, at(&D::context), at(&D::upgrade)));
    printFigure("upgrade request -> run-task at the service (handshake)",
                spans(plain, at(&D::upgrade), at(&D::runTask)));
    printFigure("run-task -> first audio frame", spans(plain, at(&D::runTask), firstAudio));
    std::printf("where the stop goes:\n");
    const auto stopReleased = [](const D &d) { return std::optional<qint64>(d.stopReleased); };
    printFigure("stopping chord released -> capture stopped (log \"finishing\")",
                spans(plain, stopReleased, at(&D::finishing)));
    printFigure("capture stopped -> end of the stream at the service",
                spans(plain, at(&D::finishing), [](const D &d) { return std::optional<qint64>(d.finalsSent); }));
    std::printf("where (b) goes:\n");
    const auto finalsSent = [](const D &d) { return std::optional<qint64>(d.finalsSent); };
    const auto targetSeen = [](const D &d) { return std::optional<qint64>(d.targetSeen); };
    printFigure("final results sent -> delivery (log \"交付\")", spans(plain, finalsSent, at(&D::delivered)));
    printFigure("delivery -> target shows text (read, paste, the target's own)",
                spans(plain, at(&D::delivered), targetSeen));
    std::printf("load average at end %s\n", qPrintable(loadAverage()));
}

// The first dictation right after a start, its chord pressed a second after the icon docked while the start's own
// work may still hold the main thread, beside a later dictation of the same start: how much of what was said from
// the press on the capture did not hear (the application's own figure, "[Dictate] 按键起未录到 <ms> 毫秒", from the
// X server's stamp of the key and the capture's first audio), and the chord to the capture's start.
// QUILLON_BENCH_FIRST_RUNS (10) starts.
TEST_F(AppBench, FirstDictationAfterAStart)
{
    const int runs = benchSetting("QUILLON_BENCH_FIRST_RUNS", 10);
    if (const std::optional<QString> failure = setUpDesktop())
        FAIL() << failure->toStdString();
    const QString missedPrefix = QStringLiteral("[Dictate] 按键起未录到 ");
    const auto missedOf = [&](qsizetype from) -> std::optional<double> {
        const std::optional<StampedProcess::Line> line = app.find(missedPrefix, from);
        if (!line)
            return std::nullopt;
        return line->text.mid(missedPrefix.size()).section(u' ', 0, 0).toDouble();
    };
    QList<double> firstMissed, laterMissed, firstToStart, laterToStart;
    for (int i = 0; i < runs; ++i) {
        qint64 docked = 0;
        if (const std::optional<QString> failure =
                startDocked(app, executable, {QStringLiteral("--login-item")}, session.env, &docked))
            FAIL() << "start " << i << ": " << failure->toStdString();
        waitFor([] { return false; }, 1000, 1000);
        if (!x11test::activateProcess(x, target.pid()))
            FAIL() << x11test::describeDesktop(x, &wm);
        for (const bool first : {true, false}) {
            if (!first) // once the start is over
                settle(app.pid(), 1'000'000'000, 15000);
            const qsizetype mark = app.mark();
            Dictation d;
            if (const std::optional<QString> failure = dictate(DictationAppHarness::kTranscript, &d))
                FAIL() << (first ? "first" : "later") << " dictation of start " << i << ": " << failure->toStdString();
            const std::optional<double> missed = missedOf(mark);
            if (!missed)
                FAIL() << "no line \"" << missedPrefix.toStdString() << "\":\n" << app.tail(20).toStdString();
            (first ? firstMissed : laterMissed).append(*missed);
            if (d.started)
                (first ? firstToStart : laterToStart).append(milliseconds(*d.started - d.chord));
        }
        app.stop();
    }
    std::printf("\nthe first dictation after a start (chord 1 s after the dock) beside a later one, %d starts; load "
                "average %s\n",
                runs, qPrintable(loadAverage()));
    printFigure("first dictation: not heard from the chord's press on (ms)", firstMissed);
    printFigure("later dictation: not heard from the chord's press on (ms)", laterMissed);
    printFigure("first dictation: chord -> capture started (log \"开始\")", firstToStart);
    printFigure("later dictation: chord -> capture started (log \"开始\")", laterToStart);
}

// A heavy user's stores and window beside empty stores (bench/HeavyProfile.cpp). QUILLON_BENCH_HEAVY_RUNS (300).
TEST_F(AppBench, HeavyUser)
{
    if (const std::optional<QString> failure = setUpDesktop())
        FAIL() << failure->toStdString();
    HeavyProfileDesktop desktop{
        session.dataPath(), session.settingsPath(),
        [&](bool plain) {
            qint64 docked = 0;
            return plain ? startDocked(app, executable, {}, session.env, &docked) : startApp();
        },
        [&] { return app.pid(); }, [&] { app.stop(); },
        [&] { return x11test::activateProcess(x, target.pid()); },
        [&](qint64 *finalToText) -> std::optional<QString> {
            Dictation d;
            if (const std::optional<QString> failure = dictate(DictationAppHarness::kTranscript, &d))
                return failure;
            *finalToText = d.targetSeen - d.finalsSent;
            return std::nullopt;
        },
        x};
    if (const std::optional<QString> failure = runHeavyProfile(desktop, benchSetting("QUILLON_BENCH_HEAVY_RUNS", 300)))
        FAIL() << failure->toStdString();
}

// A history of 100,000 records, each with its recording (QUILLON_BENCH_HUGE_HISTORY), as an old data folder brings
// it: the first dictation cuts it to 500. How long each dictation's list takes to reach the disk after its text was
// delivered (from the file's time), the application's CPU time meanwhile, what a quit then waits for, and how long
// the next start takes to remove what the quit left.
TEST_F(AppBench, HugeHistory)
{
    const int count = benchSetting("QUILLON_BENCH_HUGE_HISTORY", 100000);
    if (const std::optional<QString> failure = setUpDesktop())
        FAIL() << failure->toStdString();
    const QString data = session.dataPath();
    const QString historyPath = data + QStringLiteral("/history.json");
    const QString audio = data + QStringLiteral("/audio");
    ASSERT_TRUE(QDir().mkpath(audio));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<DictationRecord> records;
    records.reserve(count);
    const QByteArray wav = QByteArray("RIFF") + QByteArray(3196, '\0'); // a tenth of a second's size
    for (int i = 0; i < count; ++i) {
        DictationRecord r;
        r.id = QUuid::createUuid();
        r.date = now.addSecs(-60 - i * 600);
        r.rawTextFromASR = r.dictionaryRenderText = r.localRuleRenderText = r.LLMRenderText = r.textBeforeHUDReview =
            r.textAfterHUDReview = r.renderText = DictationAppHarness::kTranscript;
        r.durationSec = 3;
        r.audioFile = Json::uuidToJson(r.id) + QStringLiteral(".wav");
        QFile file(audio + QLatin1Char('/') + *r.audioFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size());
        records.append(r);
    }
    writeFileBytes(historyPath, Json::encode(Json::encodeList(records)));
    const qint64 bigFile = QFileInfo(historyPath).size();
    records.clear();
    const auto recordings = [&] { return QDir(audio).entryList({QStringLiteral("*.wav")}, QDir::Files).size(); };
    std::printf("huge history: %d records with recordings, history.json %.1f MB; load average %s\n", count,
                double(bigFile) / 1e6, qPrintable(loadAverage()));

    const qint64 startedAt = monotonicNanoseconds();
    if (const std::optional<QString> failure = startApp())
        FAIL() << failure->toStdString();
    std::printf("  start -> tray icon and a settled main thread          %8.0f ms\n",
                milliseconds(monotonicNanoseconds() - startedAt));

    // The list of 500 with the dictation in front: the file shrinks from megabytes to about 300 KB.
    const auto listWith = [&](const QString &first) {
        if (QFileInfo(historyPath).size() >= bigFile / 2)
            return false;
        const std::optional<QJsonValue> value = Json::parse(readFileBytes(historyPath), nullptr);
        const QJsonArray list = value ? value->toArray() : QJsonArray();
        return list.size() == 500 && list.first().toObject().value(QStringLiteral("id")).toString() == first;
    };
    const auto firstId = [&]() -> QString {
        const std::optional<QJsonValue> value = Json::parse(readFileBytes(historyPath), nullptr);
        return value ? value->toArray().first().toObject().value(QStringLiteral("id")).toString() : QString();
    };
    QString previousFirst = firstId();
    for (int i = 1; i <= 3; ++i) {
        const ThreadCounters cpu0 = threadCpuNanoseconds(QStringLiteral("/proc/%1").arg(app.pid()));
        Dictation d;
        if (const std::optional<QString> failure = dictate(DictationAppHarness::kTranscript, &d))
            FAIL() << "dictation " << i << ": " << failure->toStdString();
        QString first;
        const bool saved = waitFor(
            [&] {
                if (QFileInfo(historyPath).size() >= bigFile / 2)
                    return false;
                first = firstId();
                return !first.isEmpty() && first != previousFirst && listWith(first);
            },
            300000, 5);
        ASSERT_TRUE(saved) << "dictation " << i << "'s list never reached the disk";
        ASSERT_TRUE(d.delivered) << "no delivery line";
        previousFirst = first;
        // When the list was written, from its file's time, on the monotonic clock of the stamps.
        const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
        const qint64 monoNow = monotonicNanoseconds();
        const qint64 writtenAt =
            monoNow - (wallNow - QFileInfo(historyPath).lastModified().toMSecsSinceEpoch()) * 1'000'000;
        std::printf("  dictation %d: delivered (log \"交付\") -> its list of 500 written %6.0f ms  (CPU %5.0f ms "
                    "since the chord; %lld recordings left)\n",
                    i, milliseconds(writtenAt - *d.delivered), milliseconds(cpuSince(app.pid(), cpu0)),
                    static_cast<long long>(recordings()));
    }

    const qint64 quitAt = monotonicNanoseconds();
    app.stop();
    std::printf("  quit (SIGTERM) -> process gone                         %8.0f ms  (%lld recordings left)\n",
                milliseconds(monotonicNanoseconds() - quitAt), static_cast<long long>(recordings()));
    EXPECT_EQ(firstId(), previousFirst) << "the quit kept the last save";

    const std::optional<QJsonValue> kept = Json::parse(readFileBytes(historyPath), nullptr);
    qsizetype named = 0;
    for (const QJsonValue &r : kept ? kept->toArray() : QJsonArray())
        named += r.toObject().contains(QStringLiteral("audioFile"));
    const qint64 restartAt = monotonicNanoseconds();
    if (const std::optional<QString> failure = startApp())
        FAIL() << failure->toStdString();
    const bool finished = waitFor([&] { return recordings() == named; }, 600000, 100);
    std::printf("  next start -> the recordings the quit left are gone    %8.0f ms  (%lld left, %lld named)\n",
                milliseconds(monotonicNanoseconds() - restartAt), static_cast<long long>(recordings()),
                static_cast<long long>(named));
    EXPECT_TRUE(finished);
    std::printf("  load average at end %s\n", qPrintable(loadAverage()));
}

// A flood of a million small text frames (9 bytes each, in one write) from the recognition service in the middle of a
// dictation, then one ping: how long from the write to the application's pong, which it sends once it has read
// everything that arrived. QUILLON_BENCH_FLOOD_RUNS (3) dictations, one flood each.
TEST_F(AppBench, WebSocketFlood)
{
    constexpr int kMessages = 1000000;
    const int runs = benchSetting("QUILLON_BENCH_FLOOD_RUNS", 3);
    const QByteArray frame("\x81\x07{\"n\":1}", 9);
    QByteArray flood;
    flood.reserve(frame.size() * kMessages + 6);
    for (int i = 0; i < kMessages; ++i)
        flood.append(frame);
    flood.append("\x89\x04last", 6);

    if (const std::optional<QString> failure = setUpDesktop())
        FAIL() << failure->toStdString();
    if (const std::optional<QString> failure = startApp())
        FAIL() << failure->toStdString();
    std::printf(
        "\nflood of %d text frames of 9 bytes (%.1f MB in one write) from the recognition service in the middle "
        "of a dictation,\n  to the application's pong to the ping behind it (sent once all that arrived is "
        "read); %d runs; load average %s\n",
        kMessages, double(flood.size()) / 1e6, runs, qPrintable(loadAverage()));
    QList<double> took;
    beforeStop = [&]() -> std::optional<QString> {
        const int index = asr.connectionCount() - 1;
        QWebSocket *service = asr.connection(index).socket;
        if (!service)
            return QStringLiteral("the recognition connection is gone");
        bool answered = false;
        const QMetaObject::Connection watch =
            QObject::connect(service, &QWebSocket::pong,
                             [&](quint64, const QByteArray &payload) { answered = answered || payload == "last"; });
        const ThreadCounters cpu0 = threadCpuNanoseconds(QStringLiteral("/proc/%1").arg(app.pid()));
        const qint64 start = monotonicNanoseconds();
        asr.sendRaw(index, flood);
        const bool done = waitFor([&] { return answered; }, 300000);
        const qint64 end = monotonicNanoseconds();
        QObject::disconnect(watch);
        if (!done)
            return QStringLiteral("the flood was not answered within five minutes");
        took.append(milliseconds(end - start));
        std::printf("  run %lld: %7.0f ms (the application's CPU meanwhile %.0f ms); load average %s\n",
                    static_cast<long long>(took.size()), took.last(), milliseconds(cpuSince(app.pid(), cpu0)),
                    qPrintable(loadAverage()));
        std::fflush(stdout);
        return std::nullopt;
    };
    for (int i = 0; i < runs; ++i) {
        Dictation d;
        if (const std::optional<QString> failure = dictate(DictationAppHarness::kTranscript, &d))
            FAIL() << "flood " << i + 1 << ": " << failure->toStdString();
    }
    printFigure("flood written -> pong to the ping behind it", took);
    std::printf("      (before frames were read in turns of the event loop: 1.6 s on a machine of this class)\n");
}

// The idle application beside a panel whose clock shows seconds (bench/ClockPanel.cpp: the panel hosts the tray, the
// clock redrawn every second just beside the icon). The icon's ink is measured on the panel's pixels, which the clock
// changes every second: the idle cost must not follow the clock.
TEST_F(AppBench, IdleBesideAClockPanel)
{
    const int idleSeconds = benchSetting("QUILLON_BENCH_IDLE_SECONDS", 60);
    if (const std::optional<QString> failure = setUpDesktop(true))
        FAIL() << failure->toStdString();
    if (const std::optional<QString> failure = startApp())
        FAIL() << failure->toStdString();
    settle(app.pid(), 1'000'000'000, 10000);
    std::printf("\n");
    printIdle(QStringLiteral("/proc/%1").arg(app.pid()), idleSeconds,
              " beside a panel redrawing its clock every second",
              "under 0.05 % of one core, well under one wake-up a second");
}
