#pragma once

#include "FakeBle.h"
#include "FakeFileChooser.h"
#include "FakeFirmwareUpdater.h"
#include "TestUtil.h"
#include "ui/WidgetTestKit.h"

#include "support/Settings.h"
#include "ui/main-window/home/DeviceCard.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The microphone card over the fake manager, the fake updater and the fake file chooser, with real settings in a
// temporary folder.
class DeviceCardFixture : public ::testing::Test {
protected:
    DeviceCardFixture()
        : settings(dir.filePath(QStringLiteral("settings.json")))
    {
        WidgetTestKit::useTestLook();
    }

    DeviceCard &makeCard()
    {
        card = std::make_unique<DeviceCard>(
            DeviceCardServices{ble, updater, chooser, settings, [this] { ++privacyOpened; }});
        card->resize(640, 400);
        return *card;
    }

    // A microphone found by the search, with a peripheral a connection would use.
    BleDeviceModel::Discovered found(int n, const QString &name, int rssi = -50)
    {
        const QUuid id(QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(n));
        ble.peripherals.insert(id);
        return {id, name, rssi};
    }

    void connectDevice(const QString &name)
    {
        ble.setPoweredOn(true);
        ble.setConnected(true);
        ble.setDeviceName(name);
        ble.setStatusMessage(QStringLiteral("已连接"));
    }

    template <typename T = QWidget> T *child(const QString &name)
    {
        return WidgetTestKit::requireChild<T>(card.get(), QStringLiteral("quillon.") + name);
    }
    bool shows(const QString &name) { return child(name) && child(name)->isVisibleTo(card.get()); }

    QTemporaryDir dir;
    Settings settings;
    FakeBle ble;
    FakeFirmwareUpdater updater;
    FakeFileChooser chooser;
    int privacyOpened = 0;
    std::unique_ptr<DeviceCard> card;
};
