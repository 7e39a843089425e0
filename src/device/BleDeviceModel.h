#pragma once

#include "audio/RecorderTap.h"
#include "device/BleMicrophone.h"
#include "device/E73DeviceInfo.h"
#include "device/E73PowerStatus.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The Bluetooth microphone as the device card, the firmware view and the onboarding pages see it: the published
// link state, each field with its own change signal (changed() follows every change too), and the operations those
// pages call. Main thread.
class BleDeviceModel : public BleMicrophone {
    Q_OBJECT
public:
    // One row of the search list.
    struct Discovered {
        QUuid id;     // the peripheral's identifier
        QString name; // advertised name, else the peripheral's name, else "Quillon 设备"
        int rssi = 0; // dBm of the latest advertisement
        bool operator==(const Discovered &) const = default;
    };

    using BleMicrophone::BleMicrophone;

    bool connected() const final { return m_connected; }
    bool firmwareUpdating() const final { return m_firmwareUpdating; }
    std::optional<int> batteryLevel() const final { return m_batteryLevel; }
    bool connecting() const { return m_connecting; }
    bool scanning() const { return m_scanning; }
    const QList<Discovered> &discovered() const { return m_discovered; }
    bool lastScanFoundNothing() const { return m_lastScanFoundNothing; }
    const QString &deviceName() const { return m_deviceName; }
    const QString &statusMessage() const { return m_statusMessage; }
    bool poweredOn() const { return m_poweredOn; }
    bool authDenied() const { return m_authDenied; }
    bool authNotDetermined() const { return m_authNotDetermined; }
    const std::optional<E73DeviceInfo> &e73Info() const { return m_e73Info; }
    const std::optional<E73PowerStatus> &e73PowerStatus() const { return m_e73PowerStatus; }

    // The next disconnection is the application's own; pages clear it before a user connection.
    virtual bool userInitiatedDisconnect() const = 0;
    virtual void setUserInitiatedDisconnect(bool value) = 0;

    // Creates the Bluetooth central when the permission allows (the grant-access button, onboarding).
    virtual void ensureCentral() = 0;
    virtual void startScan() = 0;
    virtual void stopScan() = 0;
    virtual void stopSilentReconnect() = 0;
    // Connects a row of the search list (not silently); nothing for an identifier the search has not seen.
    virtual void connectDiscovered(const QUuid &id) = 0;
    virtual void forget() = 0;
    virtual void rename(const QString &name) = 0;
    // Whether the current or last search holds a peripheral for the identifier (what a connection would use).
    virtual bool hasDiscoveredPeripheral(const QUuid &id) const = 0;
    // The tap of speaker recordings; active exactly while one takes the device's audio.
    virtual RecorderTap &recorderTap() = 0;

Q_SIGNALS:
    void connectedChanged();
    void connectingChanged();
    void scanningChanged();
    void discoveredChanged();
    void lastScanFoundNothingChanged();
    void deviceNameChanged();
    void statusMessageChanged();
    void poweredOnChanged();
    void authorizationChanged();
    void batteryLevelChanged();
    void e73InfoChanged();
    void e73PowerStatusChanged();
    void firmwareUpdatingChanged();

protected:
    void setConnected(bool v) { assign(m_connected, v, &BleDeviceModel::connectedChanged); }
    void setConnecting(bool v) { assign(m_connecting, v, &BleDeviceModel::connectingChanged); }
    void setScanning(bool v) { assign(m_scanning, v, &BleDeviceModel::scanningChanged); }
    void setDiscovered(QList<Discovered> v) { assign(m_discovered, std::move(v), &BleDeviceModel::discoveredChanged); }
    void setLastScanFoundNothing(bool v)
    {
        assign(m_lastScanFoundNothing, v, &BleDeviceModel::lastScanFoundNothingChanged);
    }
    void setDeviceName(QString v) { assign(m_deviceName, std::move(v), &BleDeviceModel::deviceNameChanged); }
    void setStatusMessage(QString v) { assign(m_statusMessage, std::move(v), &BleDeviceModel::statusMessageChanged); }
    void setPoweredOn(bool v) { assign(m_poweredOn, v, &BleDeviceModel::poweredOnChanged); }
    void setAuthDenied(bool v) { assign(m_authDenied, v, &BleDeviceModel::authorizationChanged); }
    void setAuthNotDetermined(bool v) { assign(m_authNotDetermined, v, &BleDeviceModel::authorizationChanged); }
    void setBatteryLevel(std::optional<int> v) { assign(m_batteryLevel, v, &BleDeviceModel::batteryLevelChanged); }
    void setE73Info(std::optional<E73DeviceInfo> v)
    {
        assign(m_e73Info, std::move(v), &BleDeviceModel::e73InfoChanged);
    }
    void setE73PowerStatus(std::optional<E73PowerStatus> v)
    {
        assign(m_e73PowerStatus, std::move(v), &BleDeviceModel::e73PowerStatusChanged);
    }
    void setFirmwareUpdatingField(bool v) { assign(m_firmwareUpdating, v, &BleDeviceModel::firmwareUpdatingChanged); }

private:
    template <typename T> void assign(T &field, T value, void (BleDeviceModel::*signal)())
    {
        if (field == value)
            return;
        field = std::move(value);
        (this->*signal)();
        Q_EMIT changed();
    }

    bool m_connected = false;
    bool m_connecting = false;
    bool m_scanning = false;
    QList<Discovered> m_discovered;
    bool m_lastScanFoundNothing = false;
    QString m_deviceName;
    QString m_statusMessage;
    bool m_poweredOn = false;
    bool m_authDenied = false;
    bool m_authNotDetermined = false;
    std::optional<int> m_batteryLevel;
    std::optional<E73DeviceInfo> m_e73Info;
    std::optional<E73PowerStatus> m_e73PowerStatus;
    bool m_firmwareUpdating = false;
};
