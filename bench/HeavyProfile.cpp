#include "HeavyProfile.h"

#include "BenchFigures.h"
#include "DictationAppHarness.h"
#include "HeavyUserStores.h"
#include "X11TestDesktop.h"

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Connection.h"
#include "support/Settings.h"
#include "ui/main-window/PageTitles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QTimer>

#include <array>
#include <cstdio>

// A namespace of its own: its helpers keep clear of the names of the benchmark's other files, linked beside it.
namespace heavyprofile {

constexpr int kWarmUp = 10;
constexpr int kBlock = 100;
constexpr double kTextGoalMs = 10;      // p95 of the heavy profile above the empty one's
constexpr double kOpenWindowGoalMs = 10; // the window open on its home page above no window, p50 and p95
constexpr double kHistoryGoalMs = 100;  // the history page with 500 records
constexpr double kDictionaryGoalMs = 200; // the dictionary page with 5,000 terms
constexpr qint64 kMemoryGoalKb = 1024;  // per 100 dictations after the warm-up

constexpr std::chrono::milliseconds kAxTimeout{3000};


// CPU time of the process's main thread (its first field of schedstat), in nanoseconds.
qint64 mainThreadCpu(qint32 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toLongLong() : 0;
}

// Waits until the main thread has used less than 2 ms of CPU in the last 300 ms; its CPU time then. What a window
// that is left alone still does (a caret's blink) stays well under that.
std::optional<qint64> settledMainThread(qint32 pid, int timeoutMs = 60000)
{
    QList<std::pair<qint64, qint64>> samples; // (when, CPU)
    std::optional<qint64> settled;
    waitFor(
        [&] {
            const qint64 now = monotonicNanoseconds();
            const qint64 cpu = mainThreadCpu(pid);
            samples.append({now, cpu});
            for (qsizetype i = samples.size() - 1; i >= 0; --i)
                if (now - samples[i].first >= 300'000'000) {
                    if (cpu - samples[i].second < 2'000'000)
                        settled = cpu;
                    break;
                }
            return settled.has_value();
        },
        timeoutMs, 25);
    return settled;
}

qint64 anonymousKb(qint32 pid)
{
    return statusField(QStringLiteral("/proc/%1/status").arg(pid), "RssAnon");
}

// The stores of the next process: the heavy user's, or none (the history, its recordings and the dictionary gone).
bool prepareStores(const QString &dataPath, bool heavy)
{
    QFile::remove(dataPath + QStringLiteral("/history.json"));
    QFile::remove(dataPath + QStringLiteral("/dictionary.json"));
    QDir(dataPath + QStringLiteral("/audio")).removeRecursively();
    return !heavy || writeHeavyUserStores(dataPath);
}

// The sidebar's rows of the main window, found in the application's accessibility tree by their titles.
std::optional<QMap<MainPage, AxElement>> sidebarRows(AtspiAccessibility &ax, qint32 pid,
                                                     const QList<MainPage> &pages)
{
    std::optional<AxElement> application;
    if (!waitFor([&] { return (application = ax.applicationElement(pid)).has_value(); }, 30000, 100))
        return std::nullopt;
    QMap<MainPage, AxElement> found;
    // Breadth first: the sidebar sits a few levels below the window, above the page's many widgets.
    QList<AxElement> queue{*application};
    for (qsizetype i = 0; i < queue.size() && i < 5000 && found.size() < pages.size(); ++i) {
        // A row's description names its page ("打开 Quillon 的历史记录页面。"), unlike a page's own heading.
        const AxReply name = ax.attribute(queue[i], AxAttribute::title, kAxTimeout);
        for (MainPage page : pages)
            if (name.as<QString>() && *name.as<QString>() == title(page)) {
                const AxReply hint = ax.attribute(queue[i], AxAttribute::description, kAxTimeout);
                if (hint.as<QString>() && hint.as<QString>()->contains(title(page)))
                    found.insert(page, queue[i]);
            }
        const AxReply children = ax.attribute(queue[i], AxAttribute::children, kAxTimeout);
        if (const auto *list = children.as<QList<AxElement>>())
            queue.append(*list);
    }
    if (found.size() < pages.size())
        return std::nullopt;
    return found;
}

// Presses the sidebar's row and gives the main-thread time from the press until the window settles with the page
// shown, in milliseconds.
std::optional<QString> openPage(AtspiAccessibility &ax, const AxElement &row, qint32 pid, double *ms)
{
    const std::optional<qint64> before = settledMainThread(pid);
    if (!before)
        return QStringLiteral("the main thread does not settle before the press");
    if (const qint32 error = ax.performAction(row, AxAction::press, kAxTimeout); error != AxError::success)
        return QStringLiteral("the sidebar's row refused the press (%1)").arg(error);
    const std::optional<qint64> after = settledMainThread(pid);
    if (!after)
        return QStringLiteral("the main thread does not settle after the press");
    const AxReply selected = ax.attribute(row, AxAttribute::selected, kAxTimeout);
    const AxReply value = ax.attribute(row, AxAttribute::value, kAxTimeout);
    if (!(selected.as<bool>() && *selected.as<bool>()) &&
        !(value.as<QString>() && *value.as<QString>() == QStringLiteral("当前页面")))
        return QStringLiteral("the page did not open");
    *ms = milliseconds(*after - *before);
    return std::nullopt;
}

// Asks the window manager to close the main window (as its close button does) and waits until it is gone.
bool closeMainWindow(const X11Connection &x, qint32 pid)
{
    const std::optional<XID> window = x11test::clientWindowOf(x, pid);
    if (!window)
        return false;
    x11test::rootMessage(x, *window, "_NET_CLOSE_WINDOW", 0);
    return waitFor([&] { return !x11test::clientWindowOf(x, pid); }, 15000);
}

enum class Kind { empty, historyAlive, homeAlive, homeOpen, heavyAtLogin };

const char *describe(Kind kind)
{
    switch (kind) {
    case Kind::empty:
        return "empty stores, started at login (no window)";
    case Kind::historyAlive:
        return "heavy, plain start, window closed on its history page";
    case Kind::homeAlive:
        return "heavy, plain start, window closed on its home page";
    case Kind::homeOpen:
        return "heavy, plain start, window open on its home page";
    case Kind::heavyAtLogin:
        return "heavy, started at login (no window)";
    }
    return "";
}

struct Figures {
    QList<double> toText;
    QList<double> kbPer100;
};

std::optional<QString> run(HeavyProfileDesktop &desktop, int runs)
{
    {
        // A user of months has been through the guide: a plain start shows the main window, not the guide's sheet.
        Settings settings(desktop.settingsPath);
        settings.setValue(QStringLiteral("onboarding.shown"), true);
    }
    AtspiAccessibility ax{[] { return true; }, [] { return std::optional<qint32>(); }};
    QMap<Kind, Figures> figures;
    QList<double> historyOpens, dictionaryOpens;
    QStringList failures;
    constexpr std::array kHeavyKinds{Kind::historyAlive, Kind::homeAlive, Kind::homeOpen, Kind::heavyAtLogin};
    // At least one block for each of the heavy profile's ways.
    const int blocks = std::max(int(kHeavyKinds.size()), (runs + kBlock - 1) / kBlock);
    std::printf("heavy user's profile (500-record history, 5,000-term dictionary) beside empty stores: %d dictations "
                "each, %d per process after %d of warm-up, the profiles taking turns; load average %s\n",
                runs, std::max(1, (runs + blocks - 1) / blocks), kWarmUp, qPrintable(loadAverage()));
    std::fflush(stdout);
    for (int b = 0; b < blocks; ++b) {
        const int count = std::max(1, runs / blocks + (b < runs % blocks ? 1 : 0));
        const Kind heavyKind = kHeavyKinds[size_t(b) % kHeavyKinds.size()];
        for (const Kind kind : {Kind::empty, heavyKind}) {
            const bool heavy = kind != Kind::empty;
            const bool window = kind == Kind::historyAlive || kind == Kind::homeAlive || kind == Kind::homeOpen;
            const QString where = QStringLiteral("%1, block %2: ").arg(describe(kind)).arg(b + 1);
            if (!prepareStores(desktop.dataPath, heavy))
                return where + QStringLiteral("the stores could not be written");
            if (const std::optional<QString> failure = desktop.start(window))
                return where + *failure;
            const qint32 pid = desktop.pid();
            if (window) {
                // The plain start opens the window on its home page; then the dictionary page and the history page,
                // each opened by its sidebar row, and the window closed on the page that stays alive behind the
                // dictations, or left open on its home page (behind the target, which takes the focus).
                if (!waitFor([&] { return x11test::clientWindowOf(desktop.x, pid).has_value(); }, 30000))
                    return where + QStringLiteral("the plain start showed no window");
                const std::optional<QMap<MainPage, AxElement>> rows = sidebarRows(
                    ax, pid, {MainPage::home, MainPage::history, MainPage::dictionary});
                if (!rows)
                    return where + QStringLiteral("the sidebar's rows are not in the accessibility tree");
                double ms = 0;
                if (const std::optional<QString> failure = openPage(ax, rows->value(MainPage::dictionary), pid, &ms))
                    return where + QStringLiteral("dictionary page: ") + *failure;
                dictionaryOpens.append(ms);
                if (const std::optional<QString> failure = openPage(ax, rows->value(MainPage::history), pid, &ms))
                    return where + QStringLiteral("history page: ") + *failure;
                historyOpens.append(ms);
                if (kind == Kind::homeAlive || kind == Kind::homeOpen)
                    if (const std::optional<QString> failure = openPage(ax, rows->value(MainPage::home), pid, &ms))
                        return where + QStringLiteral("home page: ") + *failure;
                if (kind != Kind::homeOpen && !closeMainWindow(desktop.x, pid))
                    return where + QStringLiteral("the main window did not close");
            }
            if (!desktop.focusTarget())
                return where + QStringLiteral("the target window did not get the focus");
            qint64 memoryAfterWarmUp = 0;
            for (int i = 0; i < kWarmUp + count; ++i) {
                if (i == kWarmUp)
                    memoryAfterWarmUp = anonymousKb(pid);
                qint64 finalToText = 0;
                // A dictation that fails is counted and told, and the day goes on: one stray failure in hundreds
                // should not cost the figures of all the others.
                if (const std::optional<QString> failure = desktop.dictate(&finalToText)) {
                    failures.append(where + QStringLiteral("dictation %1: ").arg(i) + *failure);
                    std::printf("  %s\n", qPrintable(failures.last()));
                    if (failures.size() > 5)
                        return QStringLiteral("more than five dictations failed");
                    if (!desktop.focusTarget())
                        return where + QStringLiteral("the target window did not get the focus back");
                    continue;
                }
                if (i >= kWarmUp)
                    figures[kind].toText.append(milliseconds(finalToText));
            }
            const qint64 grown = anonymousKb(pid) - memoryAfterWarmUp;
            figures[kind].kbPer100.append(double(grown) * 100 / count);
            std::printf("  block %d, %s: done; load average %s\n", b + 1, describe(kind), qPrintable(loadAverage()));
            std::fflush(stdout);
            desktop.stop();
        }
    }

    // The window left open on its home page is a case of its own beside the rest: the page on screen, not the
    // stores, is what it measures.
    QList<double> heavyToText =
        figures[Kind::historyAlive].toText + figures[Kind::homeAlive].toText + figures[Kind::heavyAtLogin].toText;
    std::printf("final results sent -> target shows text, no polish; load average %s:\n", qPrintable(loadAverage()));
    for (const Kind kind : {Kind::empty, Kind::historyAlive, Kind::homeAlive, Kind::heavyAtLogin, Kind::homeOpen})
        if (!figures[kind].toText.isEmpty())
            printFigure(describe(kind), figures[kind].toText);
    printFigure("heavy, all with the window closed or none", heavyToText);
    const double over = percentile(heavyToText, 0.95) - percentile(figures[Kind::empty].toText, 0.95);
    std::printf("  p95 heavy - p95 empty: %+.1f ms (goal <= %.0f ms)\n", over, kTextGoalMs);
    const QList<double> &open = figures[Kind::homeOpen].toText;
    const QList<double> &none = figures[Kind::heavyAtLogin].toText;
    if (!open.isEmpty() && !none.isEmpty())
        std::printf(
            "  window open on its home page - no window (heavy): p50 %+.1f ms, p95 %+.1f ms (goal <= %.0f ms)\n",
            percentile(open, 0.5) - percentile(none, 0.5), percentile(open, 0.95) - percentile(none, 0.95),
            kOpenWindowGoalMs);
    std::printf("anonymous memory (RssAnon) each 100 dictations add after the warm-up (goal <= %lld kB):\n",
                static_cast<long long>(kMemoryGoalKb));
    for (const Kind kind : {Kind::empty, Kind::historyAlive, Kind::homeAlive, Kind::heavyAtLogin, Kind::homeOpen}) {
        QStringList values;
        for (double kb : figures[kind].kbPer100)
            values.append(QStringLiteral("%1%2").arg(kb >= 0 ? "+" : "").arg(kb, 0, 'f', 0));
        if (!values.isEmpty())
            std::printf("  %-58s %s kB\n", describe(kind), qPrintable(values.join(QStringLiteral(", "))));
    }
    const auto opens = [](const QList<double> &values) {
        QStringList out;
        for (double ms : values)
            out.append(QString::number(ms, 'f', 1));
        return out.join(QStringLiteral(", "));
    };
    std::printf("pages opened from the sidebar, main-thread time from the press until the window settles:\n");
    std::printf("  %-58s %s ms (goal < %.0f ms)\n", "history page, 500 records", qPrintable(opens(historyOpens)),
                kHistoryGoalMs);
    std::printf("  %-58s %s ms (goal < %.0f ms)\n", "dictionary page, 5,000 terms",
                qPrintable(opens(dictionaryOpens)), kDictionaryGoalMs);
    std::printf("failed dictations: %lld\n", static_cast<long long>(failures.size()));
    std::printf("load average at end %s\n", qPrintable(loadAverage()));
    std::fflush(stdout);
    return std::nullopt;
}

} // namespace heavyprofile

std::optional<QString> runHeavyProfile(HeavyProfileDesktop &desktop, int runs)
{
    return heavyprofile::run(desktop, runs);
}
