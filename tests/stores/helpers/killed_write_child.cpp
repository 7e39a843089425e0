// Writes one store file in the given folder, then a second, larger version under a file-size limit, so the process is
// killed in the middle of the second write and leaves its temporary file behind. Modes: "settings", "history".
#include "../StoreFakes.h"

#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Clock.h"
#include "support/Settings.h"

#include <QCoreApplication>

#include <sys/resource.h>

namespace {
void limitFileSize()
{
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    Settings settings(folder + QStringLiteral("/settings.json"));
    if (mode == QLatin1String("settings")) {
        settings.setValue(QStringLiteral("a"), 1);
        limitFileSize();
        settings.setValue(QStringLiteral("big"), QString(100000, QLatin1Char('x')));
        return 3;
    }
    SerialQueue queue(kStoreIOQueueLabel);
    SystemClock clock;
    StoreIO io(folder, queue, clock);
    FakeStatisticsSink statistics;
    HistoryStore history(io, settings, statistics);
    HistoryStore::NewDictation d;
    d.renderText = QStringLiteral("first");
    history.add(d);
    io.flush();
    limitFileSize();
    d.renderText = QString(100000, QLatin1Char('x'));
    history.add(d);
    io.flush();
    return 3;
}
