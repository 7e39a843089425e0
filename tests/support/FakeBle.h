/*
 * Stands in for the microphone model with no radio behind it. The base class setters are made
 * public here so that a test can publish any state, while the overridden operations mostly just
 * append a line of text. Operations do not move the published state: after connectDiscovered() the
 * test itself calls setConnecting() or setConnected() to play the device's part.
 */
#pragma once

#include "device/BleDeviceModel.h"

#include <QSet>
#include <QStringList>

// The microphone for page tests: every published field settable, every operation recorded ("startScan",
// "connect <id>", "rename <name>", ...).
class FakeBle final : public BleDeviceModel {
    Q_OBJECT
public:
    using BleDeviceModel::BleDeviceModel;

    // One list for all operations, so a test can check their order as well as their presence.
    QStringList operations;
    bool userInitiated = false;
    // The identifiers a connection would find a peripheral for.
    QSet<QUuid> peripherals;
    // recorderTap() hands out a reference to this member, so whatever is done through it can be
    // seen here, and it lives as long as the fake.
    RecorderTap tap;

    using BleDeviceModel::setAuthDenied;
    using BleDeviceModel::setAuthNotDetermined;
    using BleDeviceModel::setBatteryLevel;
    using BleDeviceModel::setConnected;
    using BleDeviceModel::setConnecting;
    using BleDeviceModel::setDeviceName;
    using BleDeviceModel::setDiscovered;
    using BleDeviceModel::setE73Info;
    using BleDeviceModel::setE73PowerStatus;
    using BleDeviceModel::setLastScanFoundNothing;
    using BleDeviceModel::setPoweredOn;
    using BleDeviceModel::setScanning;
    using BleDeviceModel::setStatusMessage;
    void setFirmwareUpdating(bool v) { setFirmwareUpdatingField(v); }

    bool userInitiatedDisconnect() const override { return userInitiated; }
    void setUserInitiatedDisconnect(bool value) override
    {
        // Stored as well as logged, so the getter returns the latest value; a test that assigns
        // the field directly leaves no line.
        userInitiated = value;
        operations << QStringLiteral("userInitiatedDisconnect ") +
                          (value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    void ensureCentral() override { operations << QStringLiteral("ensureCentral"); }
    void startScan() override { operations << QStringLiteral("startScan"); }
    void stopScan() override { operations << QStringLiteral("stopScan"); }
    void stopSilentReconnect() override { operations << QStringLiteral("stopSilentReconnect"); }
    void connectDiscovered(const QUuid &id) override
    {
        // The id is logged in upper case without braces, unlike the lower case that FakeBleCentral
        // writes for its own connect lines.
        operations << QStringLiteral("connect ") + id.toString(QUuid::WithoutBraces).toUpper();
    }
    void forget() override { operations << QStringLiteral("forget"); }
    void rename(const QString &name) override { operations << QStringLiteral("rename ") + name; }
    // Answered from the test's set alone; publishing a device through setDiscovered() does not add
    // it here.
    bool hasDiscoveredPeripheral(const QUuid &id) const override { return peripherals.contains(id); }
    RecorderTap &recorderTap() override { return tap; }
    void send(const QString &command) override { operations << QStringLiteral("send ") + command; }
    void setDoubleTapReporting(bool enabled) override
    {
        operations << QStringLiteral("doubleTap ") + (enabled ? QStringLiteral("on") : QStringLiteral("off"));
    }
};
