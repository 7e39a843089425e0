// What the Bluetooth microphone sends over the air to a verified link while it streams: Opus audio notifications,
// the control channel's texts (keys, the end-of-stream tail "EOS <sent> [<lost>]"), the power record, the board
// record, its name and battery level. A radio link drops and corrupts; a device of another maker can speak the same
// service. The input is a list of notifications: a byte choosing the characteristic, a length byte, the value.
//
// Invariants: the PCM is handed on in whole chunks of 3200 bytes, and all of it is 640 bytes for each 60-byte Opus
// frame of the well-sized packets (a frame that does not decode becomes silence, never a gap); a power record that
// is taken stays within its ranges; the battery level stays within 0 to 100.

#include "FuzzQt.h"
#include "FuzzTarget.h"

#include "FakeBleCentral.h"
#include "StreamCollector.h"
#include "TestClock.h"
#include "device/BLEMicManager.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <memory>

namespace {

constexpr qsizetype kFrameBytes = 60;
constexpr qsizetype kChunkBytes = 3200;

void settle()
{
    for (int i = 0; i < 40; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

const QList<QUuid> &channels()
{
    static const QList<QUuid> list{BLEMicManager::audioUuid(),   BLEMicManager::controlUuid(),
                                   BLEMicManager::powerUuid(),   BLEMicManager::boardInfoUuid(),
                                   BLEMicManager::nameUuid(),    BLEMicManager::batteryUuid()};
    return list;
}

} // namespace

QUILLON_FUZZ_WITH_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTemporaryDir folder(fuzzScratchTemplate());
    Settings settings(folder.filePath(QStringLiteral("settings.json")));
    TestClock clock;
    SimulatedMicrophone mic;
    mic.localName = QStringLiteral("Quillon Mic");
    mic.values.insert(BLEMicManager::nameUuid(), QByteArray("E73 麦克风"));
    mic.values.insert(BLEMicManager::batteryUuid(), QByteArray(1, char(80)));
    settings.setValue(QStringLiteral("ble.deviceKey"), mic.deviceKey);
    FakeBlePlatform platform;
    platform.microphones << &mic;
    BLEMicManager manager(settings, clock, platform);
    settle();
    manager.startScan();
    platform.central()->advertise(mic);
    settle();
    manager.connectDiscovered(mic.id);
    settle();
    FUZZ_CHECK(manager.trusted(), "the simulated microphone is verified");

    auto pcm = std::make_unique<StreamCollector<QByteArray>>(manager.startAudio());
    qsizetype wellSizedFrames = 0;
    for (size_t at = 0; at + 2 <= size;) {
        const QUuid &channel = channels().at(data[at] % channels().size());
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const QByteArray value(reinterpret_cast<const char *>(data + at + 2), qsizetype(length));
        at += 2 + length;
        if (channel == BLEMicManager::audioUuid() && !value.isEmpty() && value.size() % kFrameBytes == 0)
            wellSizedFrames += value.size() / kFrameBytes;
        platform.central()->notify(mic, channel, value);
        settle();
        if (const auto &power = manager.e73PowerStatus()) {
            FUZZ_CHECK(!power->percent || (*power->percent >= 0 && *power->percent <= 100), "a charge in percent");
            FUZZ_CHECK(!power->millivolts || (*power->millivolts >= 1500 && *power->millivolts <= 4500),
                       "a battery voltage within its range");
        }
        if (const auto level = manager.batteryLevel())
            FUZZ_CHECK(*level >= 0 && *level <= 100, "a battery level in percent");
    }
    manager.stopAudio();
    FUZZ_CHECK(pcm->waitForEnd(), "the stream ends when the audio stops");

    qsizetype total = 0;
    const QList<QByteArray> &chunks = pcm->items();
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        FUZZ_CHECK(chunks[i].size() == kChunkBytes || (i == chunks.size() - 1 && chunks[i].size() < kChunkBytes),
                   "whole chunks, only the last one shorter");
        total += chunks[i].size();
    }
    FUZZ_CHECK(total == wellSizedFrames * 640, "640 bytes of PCM for every frame of a well-sized packet");
    return 0;
}
