#pragma once

#include "platform/BleCentral.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>

class FakeBleCentral;

// An in-process microphone: its advertisement, its GATT service and its answers, with what it received recorded.
struct SimulatedMicrophone {
    QUuid id;
    QString localName;
    QString name;
    int rssi = -50;
    bool inRange = true;
    bool hasService = true;
    QList<QUuid> characteristics; // all eight unless a test removes some
    QByteArray deviceKey;
    // The value a read of the authentication characteristic returns, by read index (0 first) for the challenge
    // written last; an empty result leaves the read unanswered. Default: the right answer.
    std::function<QByteArray(const QByteArray &challenge, int read)> answer;
    // Values other reads return, by characteristic.
    QHash<QUuid, QByteArray> values;
    bool failNameWrite = false;
    bool failOtaWrite = false;
    // A peer with GATT behaviour of its own (an update bootloader): sees every write in place of the recording
    // below, answers through the central, and returns true to fail a write with response.
    std::function<bool(FakeBleCentral &central, const QUuid &characteristic, const QByteArray &value)> onWrite;
    // Characteristics whose notifications are enabled.
    QSet<QUuid> notifying;

    QList<QByteArray> challenges;
    int authReads = 0;
    // Writes as "<characteristic short id> <text>" such as "0003 DBL1" (text writes) in order.
    QStringList writes;

    SimulatedMicrophone();
    QByteArray correctAnswer(const QByteArray &challenge) const;
    // The second group of the UUID, "0003" for the control characteristic.
    static QString shortId(const QUuid &uuid);
};

// A central over simulated microphones. Reports go out as signals at once; the manager queues them.
class FakeBleCentral final : public BleCentral {
    Q_OBJECT
public:
    explicit FakeBleCentral(BleCentralState initial);

    void addMicrophone(SimulatedMicrophone *mic) { m_mics.insert(mic->id, mic); }
    // Identifiers retrievePeripherals() knows; identifiers connected to the computer already.
    QSet<QUuid> known;
    QSet<QUuid> connectedElsewhere;
    int maxWriteLength = 512;
    // The link's ATT MTU; a write without response carries at most mtu - 3 bytes.
    int mtu = 247;
    // The operations asked of the central, in order ("scan", "stopScan", "connect <id>", "cancel <id>",
    // "notify 0002", "read 0004", "write 0005").
    QStringList operations;
    bool isScanning() const { return m_scanning; }
    bool isPending(const QUuid &id) const { return m_pending.contains(id); }

    void setState(BleCentralState state);
    // The microphone advertises: listed while scanning, and a pending connection to it completes.
    void advertise(SimulatedMicrophone &mic);
    // The microphone ends the connection.
    void dropConnection(SimulatedMicrophone &mic);
    // The link is gone without any report (as after a suspended computer).
    void loseSilently(SimulatedMicrophone &mic) { m_connected.remove(mic.id); }
    void notify(SimulatedMicrophone &mic, const QUuid &characteristic, const QByteArray &value);

    BleCentralState state() const override { return m_state; }
    void scanForPeripherals(const QUuid &service) override;
    void stopScan() override;
    QList<QUuid> retrievePeripherals(const QList<QUuid> &identifiers) override;
    QList<QUuid> retrieveConnectedPeripherals(const QUuid &service) override;
    void connectPeripheral(const QUuid &peripheral) override;
    void cancelPeripheralConnection(const QUuid &peripheral) override;
    bool isConnected(const QUuid &peripheral) const override { return m_connected.contains(peripheral); }
    int maximumWriteLength(const QUuid &) const override { return maxWriteLength; }
    int maximumWriteWithoutResponseLength(const QUuid &) const override { return mtu - 3; }
    void discoverServices(const QUuid &peripheral, const QUuid &service) override;
    void discoverCharacteristics(const QUuid &peripheral, const QUuid &service,
                                 const QList<QUuid> &characteristics) override;
    void readValue(const QUuid &peripheral, const QUuid &characteristic) override;
    void writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                    bool withResponse) override;
    void setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled) override;

private:
    SimulatedMicrophone *connectedMic(const QUuid &id) const;

    BleCentralState m_state;
    QHash<QUuid, SimulatedMicrophone *> m_mics;
    bool m_scanning = false;
    QSet<QUuid> m_pending;
    QSet<QUuid> m_connected;
};

class FakeBlePlatform final : public BlePlatform {
public:
    BleAuthorization auth = BleAuthorization::allowedAlways;
    BleCentralState initialState = BleCentralState::poweredOn;
    // Added to every central created.
    QList<SimulatedMicrophone *> microphones;
    QList<FakeBleCentral *> centrals;

    BleAuthorization authorization() const override { return auth; }
    std::unique_ptr<BleCentral> createCentral() override;
    FakeBleCentral *central() const { return centrals.isEmpty() ? nullptr : centrals.last(); }
};
