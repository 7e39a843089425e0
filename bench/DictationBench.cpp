// Latency and idle cost of the composed application, on the end-to-end test's harness. Run by scripts/bench, never
// by ctest: it takes minutes and its figures depend on the machine. Every stamp is on CLOCK_MONOTONIC, across the
// three processes involved (this one, the target window, the X server in between).
//
// QUILLON_BENCH_RUNS (20) and QUILLON_BENCH_IDLE_SECONDS (60) shorten a trial run.
#include "BenchFigures.h"
#include "DictationAppHarness.h"
#include "HeavyUserStores.h"
#include "PulseTestServer.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "app/Quillon3App.h"
#include "dictation/AppController.h"
#include "dictation/MainPage.h"
#include "platform/linux/X11Connection.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <time.h>

namespace {

qint64 processCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Timer events of the main thread's objects, by the class of the object that owns the timer.
class TimerCounter final : public QObject {
public:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            const QObject *owner = receiver->parent() && receiver->inherits("QTimer") ? receiver->parent() : receiver;
            ++counts[owner->metaObject()->className()];
        }
        return false;
    }
    std::map<std::string, int> counts;
};

} // namespace

TEST(DictationBench, LatencyAndIdleCost)
{
    const int runs = benchSetting("QUILLON_BENCH_RUNS", 20);
    const int idleSeconds = benchSetting("QUILLON_BENCH_IDLE_SECONDS", 60);
    std::printf("machine: %d cores, %s; load average at start %s\n", QThread::idealThreadCount(),
                qPrintable(cpuModel()), qPrintable(loadAverage()));

    const qint64 rssBefore = statusField(QStringLiteral("/proc/self/status"), "VmRSS");
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();

    // Idle: the application composed, nobody dictating.
    TimerCounter timers;
    qApp->installEventFilter(&timers);
    int mainWakeUps = 0;
    const auto awake = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                        [&] { ++mainWakeUps; });
    const qint64 cpu0 = processCpuNanoseconds();
    const ThreadCounters switches0 = threadContextSwitches(QStringLiteral("/proc/self"));
    const qint64 wall0 = monotonicNanoseconds();
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double wall = double(monotonicNanoseconds() - wall0) / 1e9;
    const qint64 cpu = processCpuNanoseconds() - cpu0;
    const qint64 switches = threadDelta(switches0, threadContextSwitches(QStringLiteral("/proc/self"))).added;
    QObject::disconnect(awake);
    qApp->removeEventFilter(&timers);
    const qint64 rss = statusField(QStringLiteral("/proc/self/status"), "VmRSS");

    std::printf("idle for %.0f s after start:\n", wall);
    std::printf("  CPU time (whole process)          %.1f ms (%.3f %% of one core)\n", milliseconds(cpu),
                100.0 * double(cpu) / 1e9 / wall);
    std::printf("  main-thread wake-ups              %d (%.2f/s)\n", mainWakeUps, mainWakeUps / wall);
    int timerEvents = 0;
    for (const auto &[owner, count] : timers.counts)
        timerEvents += owner == "QEventLoop" ? 0 : count; // the bench's own one-minute timer
    std::printf("  timer events (main thread)        %d (%.2f/s)\n", timerEvents, timerEvents / wall);
    for (const auto &[owner, count] : timers.counts)
        std::printf("    %-30s %d\n", owner.c_str(), count);
    std::printf("  context switches (all threads)    %lld (%.2f/s)\n", static_cast<long long>(switches),
                double(switches) / wall);
    std::printf("  resident memory                   %lld kB (harness alone before composing: %lld kB)\n",
                static_cast<long long>(rss), static_cast<long long>(rssBefore));

    // Latency, one warm-up dictation before each series.
    QList<double> toFirstFrame, toTargetPlain, toTargetPolished, chatReply;
    for (const bool polish : {false, true}) {
        h.setPolish(polish);
        const QString expected = polish ? DictationAppHarness::kPolished : DictationAppHarness::kTranscript;
        for (int i = 0; i <= runs; ++i) {
            DictationAppHarness::Stamps s;
            if (const std::optional<QString> failure = h.dictate(expected, &s))
                FAIL() << (polish ? "polished" : "plain") << " run " << i << ": " << failure->toStdString();
            if (i == 0)
                continue;
            ASSERT_TRUE(s.firstAudio && s.finalsSent && s.targetSeen);
            if (!polish) {
                toFirstFrame.append(milliseconds(s.firstAudio - s.chordPressed));
                toTargetPlain.append(milliseconds(s.targetSeen - s.finalsSent));
            } else {
                ASSERT_TRUE(s.chatRequest && s.chatReply);
                const qint64 reply = *s.chatReply - *s.chatRequest;
                chatReply.append(milliseconds(reply));
                toTargetPolished.append(milliseconds(s.targetSeen - s.finalsSent - reply));
            }
        }
    }
    std::printf("latency over %d runs each (after one warm-up):\n", runs);
    printFigure("(a) chord key press -> first audio frame at the service", toFirstFrame);
    printFigure("(b) final results sent -> target shows text, no polish", toTargetPlain);
    printFigure("(c) same with polish, minus the chat service's reply", toTargetPolished);
    printFigure("    the fake chat service's own reply time", chatReply);
    std::printf("load average at end %s\n", qPrintable(loadAverage()));
}

namespace {

qint64 anonymousKilobytes()
{
    return statusField(QStringLiteral("/proc/self/status"), "RssAnon");
}

} // namespace

// A heavy user's day on the harness: the main window opened once on the history page and closed (closing only hides
// it, its page stays), then the same on the home page. Prints final results -> text
// for each half and the anonymous memory each 100 dictations add after a warm-up; compare the text figure with (b)
// of LatencyAndIdleCost or with QUILLON_BENCH_HEAVY_EMPTY=1, each run on its own (the data folder is the process's).
// QUILLON_BENCH_HEAVY_RUNS (300).
TEST(DictationBench, HeavyUserProfile)
{
    const int runs = benchSetting("QUILLON_BENCH_HEAVY_RUNS", 300);
    std::printf("machine: %d cores, %s; load average at start %s\n", QThread::idealThreadCount(),
                qPrintable(cpuModel()), qPrintable(loadAverage()));
    // QUILLON_BENCH_HEAVY_EMPTY=1 runs the same day on empty stores, the profile to compare with.
    const bool empty = benchSetting("QUILLON_BENCH_HEAVY_EMPTY", 0) != 0;
    if (!empty) {
        ASSERT_TRUE(writeHeavyUserStores(appSupportDirectory()));
    }
    std::printf("profile: %s\n", empty ? "empty stores" : "500-record history, 5,000-term dictionary");
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !h.app().history().isLoading(); }, 15000));
    X11Connection x;

    // Opened on the page, then closed: closing only hides the window, so the page stays alive behind the dictations
    // (the harness's dictations want none of our windows on screen, so a window left open is not measured here).
    const auto openAndCloseOn = [&](MainPage page) {
        h.app().controller().setMainPage(page);
        h.app().showMainWindow();
        if (!pumpUntil([] { return QApplication::activeWindow() != nullptr; }, 10000))
            return false;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible())
                window->close();
        drainEvents();
        return x11test::activateProcess(x, h.targetPid());
    };
    const auto series = [&](const char *name, int count) {
        QList<double> toText;
        QList<qint64> memory;
        constexpr int kWarmUp = 10;
        for (int i = 0; i < kWarmUp + count; ++i) {
            DictationAppHarness::Stamps s;
            if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript, &s)) {
                ADD_FAILURE() << name << " run " << i << ": " << failure->toStdString();
                return;
            }
            if (i == kWarmUp - 1 || (i >= kWarmUp && (i - kWarmUp + 1) % 100 == 0))
                memory.append(anonymousKilobytes());
            if (i >= kWarmUp)
                toText.append(milliseconds(s.targetSeen - s.finalsSent));
        }
        std::printf("%s, %d dictations after %d of warm-up:\n", name, count, kWarmUp);
        printFigure("  final results sent -> target shows text, no polish", toText);
        for (qsizetype i = 1; i < memory.size(); ++i)
            std::printf("  anonymous memory, dictations %lld-%lld: %+lld kB\n", static_cast<long long>(100 * (i - 1) + 1),
                        static_cast<long long>(100 * i), static_cast<long long>(memory[i] - memory[i - 1]));
    };

    h.setPolish(false);
    ASSERT_TRUE(openAndCloseOn(MainPage::history));
    series("window opened once on the history page and closed", runs / 2);
    ASSERT_TRUE(openAndCloseOn(MainPage::home));
    series("window opened once on the home page and closed", runs - runs / 2);
    std::printf("load average at end %s\n", qPrintable(loadAverage()));
}

namespace {

// Whether a stream of ours plays on the bench's sound server (a sink input that is not corked).
bool sounding(PulseTestServer &pulse)
{
    QString out;
    return pulse.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &out) &&
           out.contains(QLatin1String("Corked: no"));
}

struct Footprint {
    qint64 size = 0;     // VmSize, kB
    qint64 resident = 0; // VmRSS, kB
    qint64 threads = 0;
};

Footprint footprint()
{
    const QString status = QStringLiteral("/proc/self/status");
    return {statusField(status, "VmSize"), statusField(status, "VmRSS"), statusField(status, "Threads")};
}

// Waits until the process has not used the processor for quietMs (at most maxMs): what it was doing is over.
void settleProcess(int quietMs, int maxMs)
{
    qint64 last = processCpuNanoseconds();
    qint64 quietSince = monotonicNanoseconds();
    const qint64 end = monotonicNanoseconds() + qint64(maxMs) * 1000000;
    while (monotonicNanoseconds() < end) {
        QEventLoop wait;
        QTimer::singleShot(50, &wait, &QEventLoop::quit);
        wait.exec();
        const qint64 now = processCpuNanoseconds();
        // The wait's own turns cost microseconds; a millisecond of work in 50 ms is work.
        if (now - last > 1000000)
            quietSince = monotonicNanoseconds();
        last = now;
        if (monotonicNanoseconds() - quietSince >= qint64(quietMs) * 1000000)
            return;
    }
}

} // namespace

// What playing a recording costs and how soon the first play sounds, on the harness with a sound server of its own:
// the process's memory and threads at idle after the start and a dictation (no recording ever played: the media
// module is not loaded), after the history page was shown (the page loads the module on the sound thread), and
// after the first play; from the click to the stream playing, for the first play and a second one.
// QUILLON_BENCH_IDLE_SECONDS (60) is the idle before each reading, capped at 10 s here.
TEST(DictationBench, FirstPlayAndItsMemory)
{
    const int idleMs = std::min(benchSetting("QUILLON_BENCH_IDLE_SECONDS", 60), 10) * 1000;
    PulseTestServer pulse{QList<PulseTestServer::PipeSource>{}};
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    std::printf("load average at start %s\n", qPrintable(loadAverage()));
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    h.setPolish(false);
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !h.microphone.isRunning(); }, 30000));
    settleProcess(1000, idleMs);
    const Footprint idle = footprint();
    const bool mappedAtIdle = DictationAppHarness::playbackBackendMapped();

    h.app().settings().setValue(QStringLiteral("onboarding.shown"), true);
    h.app().controller().setMainPage(MainPage::history);
    h.app().showMainWindow();
    const qint64 shownAt = monotonicNanoseconds();
    QToolButton *play = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        QWidget *window = DictationAppHarness::shownMainWindow();
        if (window)
            for (QToolButton *button : window->findChildren<QToolButton *>(QStringLiteral("play")))
                if (button->isVisible())
                    play = button;
        return play != nullptr;
    }));
    ASSERT_EQ(DictationAppHarness::waitForThePlaybackModule(), std::nullopt);
    const double loadedMs = milliseconds(monotonicNanoseconds() - shownAt);
    settleProcess(1000, idleMs);
    const Footprint page = footprint();

    const auto playOnce = [&]() -> double {
        QWidget *window = DictationAppHarness::shownMainWindow();
        QToolButton *button = nullptr;
        for (QToolButton *b : window->findChildren<QToolButton *>(QStringLiteral("play")))
            if (b->isVisible())
                button = b;
        if (!button)
            return -1;
        const qint64 clicked = monotonicNanoseconds();
        button->click();
        if (!pumpUntil([&] { return sounding(pulse); }, 60000))
            return -1;
        const double ms = milliseconds(monotonicNanoseconds() - clicked);
        pumpUntil([&] { return !sounding(pulse); }, 30000);
        return ms;
    };
    const double first = playOnce();
    const double second = playOnce();
    settleProcess(1000, idleMs);
    const Footprint played = footprint();

    const auto line = [](const char *what, const Footprint &f, const Footprint &base) {
        std::printf("  %-52s VmSize %7lld kB (%+6lld)  VmRSS %7lld kB (%+6lld)  threads %3lld (%+lld)\n", what,
                    static_cast<long long>(f.size), static_cast<long long>(f.size - base.size),
                    static_cast<long long>(f.resident), static_cast<long long>(f.resident - base.resident),
                    static_cast<long long>(f.threads), static_cast<long long>(f.threads - base.threads));
    };
    std::printf(
        "\nthe media module and the first play (the whole harness process; the changes are the application's)\n");
    std::printf("  at idle after the start and a dictation, the playback backend %s\n",
                mappedAtIdle ? "IS MAPPED (loaded without a page asking)" : "not mapped");
    line("idle, no recording played", idle, idle);
    std::printf("  history page shown -> media module and backend loaded   %.0f ms\n", loadedMs);
    line("idle, the history page shown (module loaded)", page, idle);
    line("idle, after two plays", played, idle);
    std::printf("  click -> sound: the first play %.0f ms, the second %.0f ms\n", first, second);
    std::printf("load average at end %s\n", qPrintable(loadAverage()));
    EXPECT_FALSE(mappedAtIdle);
    EXPECT_GE(first, 0);
}
