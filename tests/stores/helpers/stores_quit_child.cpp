// Changes the dictionary, its learning memory and the history, and quits at once; the termination flush must leave
// all three files whole.
#include "stores/DictationStatisticsSink.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Clock.h"
#include "support/Settings.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
class NoStatistics final : public DictationStatisticsSink {
public:
    void record(const QUuid &, const QDateTime &, double, qint64, const std::optional<StatisticsScope> &) override {}
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString directory = QString::fromLocal8Bit(argv[1]);
    SerialQueue queue(kStoreIOQueueLabel);
    SystemClock clock;
    StoreIO io(directory, queue, clock);
    Settings settings(directory + QStringLiteral("/settings.json"));
    NoStatistics statistics;
    DictionaryStore dictionary(io);
    HistoryStore history(io, settings, statistics);
    QTimer::singleShot(0, &app, [&] {
        QList<DictEntry> entries;
        for (int i = 0; i < 5000; ++i)
            entries.append(DictEntry{QUuid::createUuid(), QStringLiteral("词条%1").arg(i), QStringLiteral("说明"),
                                     DictEntry::Source::manual, true, QStringList{}, 0, clock.now()});
        dictionary.setEntries(entries);
        dictionary.add(QStringLiteral("最后一个"), QString(), {}, DictEntry::Source::manual);
        dictionary.observeCorrection(QStringLiteral("Cloud"), QStringLiteral("Claude"), QUuid::createUuid());
        for (int i = 0; i < 40; ++i) {
            HistoryStore::NewDictation d;
            d.renderText = QString(20000, QChar(0x5B57));
            d.durationSec = 1;
            history.add(d);
        }
        QCoreApplication::quit();
    });
    const int rc = app.exec();
    // Leave without destructors: only the flush at quit may have finished the writes.
    std::_Exit(rc);
}
