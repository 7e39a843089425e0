#pragma once

#include "FakeBleCentral.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "device/BLEMicManager.h"
#include "support/Settings.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline const QString kPreferred = QStringLiteral("ble.preferredID");

// Every platform report reaches the manager queued, and answers chain several reports deep.
inline void settle()
{
    for (int i = 0; i < 40; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A manager over one simulated microphone on virtual time, with the device's events and log lines kept.
class BLEMicManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mic.localName = QStringLiteral("Quillon Mic");
        mic.values.insert(BLEMicManager::nameUuid(), QByteArray("E73 麦克风"));
        mic.values.insert(BLEMicManager::batteryUuid(), QByteArray(1, char(80)));
        settings.setValue(QStringLiteral("ble.deviceKey"), mic.deviceKey);
        platform.microphones << &mic;
    }

    BLEMicManager &make()
    {
        manager = std::make_unique<BLEMicManager>(settings, clock, platform);
        manager->onControl = [this](DeviceControl c) { controls << c; };
        manager->onDeviceReady = [this] { ++readyCount; };
        settle();
        return *manager;
    }
    FakeBleCentral &central() { return *platform.central(); }
    void advance(std::chrono::milliseconds d)
    {
        clock.advance(d);
        settle();
    }
    // A user search that lists the microphone, then a user connection to it.
    void connectByUser()
    {
        manager->startScan();
        central().advertise(mic);
        settle();
        manager->connectDiscovered(mic.id);
        settle();
    }
    void notify(const QUuid &c, const QByteArray &v)
    {
        central().notify(mic, c, v);
        settle();
    }
    void bindToMic() { settings.setValue(kPreferred, BLEMicManager::identifierText(mic.id)); }

    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    TestClock clock;
    SimulatedMicrophone mic;
    FakeBlePlatform platform;
    std::unique_ptr<BLEMicManager> manager;
    QList<DeviceControl> controls;
    int readyCount = 0;
    LogCapture log;
};
