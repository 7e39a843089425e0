// Latency and idle cost of the composed application, on the end-to-end test's harness. Run by scripts/bench, never
// by ctest: it takes minutes and its figures depend on the machine. Every stamp is on CLOCK_MONOTONIC, across the
// three processes involved (this one, the target window, the X server in between).
//
// QUILLON_BENCH_RUNS (20) and QUILLON_BENCH_IDLE_SECONDS (60) shorten a trial run.
#include "BenchFigures.h"
#include "DictationAppHarness.h"
#include "HeavyUserStores.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "app/Quillon3App.h"
#include "dictation/AppController.h"
#include "platform/linux/X11Connection.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QWidget>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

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
