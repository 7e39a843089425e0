// "history.json" as the history store meets it at a start (another version's, another machine's, a damaged disk's),
// then the next dictation's write of the list: the store over a data folder of its own, with files beside it that no
// record may touch.
//
// Invariants: a file the store cannot read is moved aside byte for byte and the list starts empty (nothing lost); a
// file it reads gives at most the newest 500 records; after a dictation the file reads back whole, the new record
// first; no file outside the store's own is removed, whatever the records name as their recordings.

#include "FuzzQt.h"
#include "FuzzTarget.h"

#include "TestClock.h"
#include "stores/DictationRecord.h"
#include "stores/DictationStatisticsSink.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Json.h"
#include "support/SerialQueue.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class NoStatistics final : public DictationStatisticsSink {
public:
    void record(const QUuid &, const QDateTime &, double, qint64, const std::optional<StatisticsScope> &) override {}
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "a file of the fixture");
}

// The number of records the file holds when it reads as the store's rules read it: one list of objects, the newest
// 500 valid records and the rest valid outlines; nothing otherwise.
std::optional<qsizetype> readableRecords(const QByteArray &bytes)
{
    const auto items = Json::splitArrayOfObjects(bytes, nullptr);
    if (!items)
        return std::nullopt;
    for (qsizetype i = 0; i < items->size(); ++i) {
        const auto object = Json::parseObject(items->at(i), nullptr);
        if (!object)
            return std::nullopt;
        const bool valid = i < HistoryStore::kMaxRecords ? DictationRecord::fromJson(*object, nullptr).has_value()
                                                          : DictationRecord::outlineFromJson(*object, nullptr).has_value();
        if (!valid)
            return std::nullopt;
    }
    return items->size();
}

} // namespace

QUILLON_FUZZ_WITH_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qsizetype> readable = readableRecords(bytes);

    QTemporaryDir folder(fuzzScratchTemplate());
    const QDir root(folder.path());
    const QString dataFolder = root.filePath(QStringLiteral("data"));
    FUZZ_CHECK(root.mkpath(QStringLiteral("data/audio")), "the data folder");
    // Files a record's recording name could point at from the recordings' folder.
    const QStringList others{root.filePath(QStringLiteral("outside.wav")), root.filePath(QStringLiteral("data/keep.wav"))};
    for (const QString &path : others)
        writeFile(path, "keep");
    const QString historyPath = root.filePath(QStringLiteral("data/history.json"));
    writeFile(historyPath, bytes);

    Settings settings(root.filePath(QStringLiteral("settings.json")));
    TestClock clock;
    NoStatistics statistics;
    {
        SerialQueue queue(QStringLiteral("fuzz-store-io"));
        StoreIO io(dataFolder, queue, clock);
        HistoryStore store(io, settings, statistics);
        store.flush();
        while (store.isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);

        const QStringList aside = QDir(dataFolder).entryList({QStringLiteral("history.json.corrupt-*")}, QDir::Files);
        if (!readable) {
            FUZZ_CHECK(store.records().isEmpty(), "an unreadable file gives no records");
            FUZZ_CHECK(aside.size() == 1, "an unreadable file is moved aside");
            FUZZ_CHECK(contentOf(QDir(dataFolder).filePath(aside.value(0))) == bytes,
                       "an unreadable file is kept byte for byte");
        } else {
            FUZZ_CHECK(aside.isEmpty(), "a readable file stays where it is");
            FUZZ_CHECK(store.records().size() <= std::min(*readable, HistoryStore::kMaxRecords),
                       "at most the newest 500 records");
        }

        HistoryStore::NewDictation dictation;
        dictation.rawTextFromASR = dictation.renderText = QStringLiteral("新的一句");
        const QUuid added = store.add(dictation);
        store.flush();
        QString error;
        const auto written = Json::parse(contentOf(historyPath), &error);
        const auto records = written ? Json::decodeList<DictationRecord>(*written, &error) : std::nullopt;
        if (!records)
            std::fprintf(stderr, "history.json after a dictation: %s\n", qPrintable(error));
        FUZZ_CHECK(records.has_value(), "after a dictation the file reads back whole");
        FUZZ_CHECK(!records->isEmpty() && records->first().id == added, "the new record first");
        FUZZ_CHECK(records->size() <= HistoryStore::kMaxRecords, "a dictation cuts the list to 500");
        io.flush();
    }
    for (const QString &path : others)
        FUZZ_CHECK(QFile::exists(path), "no file but the store's own recordings is removed");
    return 0;
}
