/*
 * Simulates a Bluetooth central in memory, with SimulatedMicrophone objects holding the state of
 * each device. Requests emit their result signals directly, inside the call, so slots can run
 * before the request returns. A link comes about through connectPeripheral(), at once or at a
 * later advertise(); discovery, reads and writes then act only on a connected microphone and
 * otherwise emit nothing. Authentication is a write of a challenge followed by reads of the
 * answer.
 */
#include "FakeBleCentral.h"

#include "device/BLEMicManager.h"

#include <QMessageAuthenticationCode>
#include <QMetaObject>

SimulatedMicrophone::SimulatedMicrophone()
    : id(QUuid::createUuid())
    , characteristics(BLEMicManager::characteristicUuids())
    , deviceKey(QByteArray(32, '\x5a'))
{}

QByteArray SimulatedMicrophone::correctAnswer(const QByteArray &challenge) const
{
    // HMAC-SHA256 of the challenge, so the same challenge and key give the same answer.
    return QMessageAuthenticationCode::hash(challenge, deviceKey, QCryptographicHash::Sha256);
}

QString SimulatedMicrophone::shortId(const QUuid &uuid)
{
    // Characters 4 to 7 of the text form: "0000180f-0000-..." becomes "180f". UUIDs that differ
    // only elsewhere look alike in the logs.
    return uuid.toString(QUuid::WithoutBraces).mid(4, 4);
}

FakeBleCentral::FakeBleCentral(BleCentralState initial)
    : m_state(initial)
{
    // Queued so that the creator can connect to stateChanged first; the signal comes once the
    // event loop runs.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT stateChanged(); }, Qt::QueuedConnection);
}

void FakeBleCentral::setState(BleCentralState state)
{
    m_state = state;
    // Leaving poweredOn ends the scan, pending connects and links without a disconnected signal;
    // stateChanged is the only notice. Powering on again restores none of them.
    if (state != BleCentralState::poweredOn) {
        m_scanning = false;
        m_pending.clear();
        m_connected.clear();
    }
    Q_EMIT stateChanged();
}

void FakeBleCentral::advertise(SimulatedMicrophone &mic)
{
    mic.inRange = true;
    // Discovery happens only here, so a microphone that advertised before the scan began must
    // advertise again to be found.
    if (m_scanning)
        Q_EMIT discovered(mic.id, mic.localName, mic.name, mic.rssi);
    // Completes a connect that was requested while the microphone was out of reach.
    if (m_pending.remove(mic.id)) {
        m_connected.insert(mic.id);
        Q_EMIT connected(mic.id);
    }
}

void FakeBleCentral::dropConnection(SimulatedMicrophone &mic)
{
    mic.inRange = false;
    // Only an established link reports its loss; a pending connect stays and completes at a later
    // advertise().
    if (m_connected.remove(mic.id))
        Q_EMIT disconnected(mic.id, QStringLiteral("gone"));
}

void FakeBleCentral::notify(SimulatedMicrophone &mic, const QUuid &characteristic, const QByteArray &value)
{
    Q_EMIT valueUpdated(mic.id, characteristic, value, false);
}

void FakeBleCentral::scanForPeripherals(const QUuid &)
{
    operations << QStringLiteral("scan");
    m_scanning = true;
}

void FakeBleCentral::stopScan()
{
    operations << QStringLiteral("stopScan");
    m_scanning = false;
}

QList<QUuid> FakeBleCentral::retrievePeripherals(const QList<QUuid> &identifiers)
{
    QList<QUuid> found;
    // The result keeps the order of the request and leaves out unknown ids.
    for (const auto &id : identifiers) {
        if (known.contains(id))
            found << id;
    }
    return found;
}

QList<QUuid> FakeBleCentral::retrieveConnectedPeripherals(const QUuid &)
{
    return QList<QUuid>(connectedElsewhere.begin(), connectedElsewhere.end());
}

void FakeBleCentral::connectPeripheral(const QUuid &peripheral)
{
    operations << QStringLiteral("connect ") + peripheral.toString(QUuid::WithoutBraces);
    auto *mic = m_mics.value(peripheral);
    if (mic && mic->inRange && m_state == BleCentralState::poweredOn) {
        m_connected.insert(peripheral);
        Q_EMIT connected(peripheral);
    } else {
        // Stays pending with no timeout and no failure signal until advertise() completes it, or a
        // cancel or a power change removes it.
        m_pending.insert(peripheral);
    }
}

void FakeBleCentral::cancelPeripheralConnection(const QUuid &peripheral)
{
    operations << QStringLiteral("cancel ") + peripheral.toString(QUuid::WithoutBraces);
    // Cancelling a pending connect is silent; an open link is reported with an empty reason,
    // whereas dropConnection() gives "gone".
    m_pending.remove(peripheral);
    if (m_connected.remove(peripheral))
        Q_EMIT disconnected(peripheral, QString());
}

SimulatedMicrophone *FakeBleCentral::connectedMic(const QUuid &id) const
{
    return m_connected.contains(id) ? m_mics.value(id) : nullptr;
}

void FakeBleCentral::discoverServices(const QUuid &peripheral, const QUuid &service)
{
    if (auto *mic = connectedMic(peripheral)) {
        // A missing service is reported as an empty list, so the caller still gets a reply.
        QList<QUuid> services;
        if (mic->hasService)
            services << service;
        Q_EMIT servicesDiscovered(peripheral, services);
    }
}

void FakeBleCentral::discoverCharacteristics(const QUuid &peripheral, const QUuid &service, const QList<QUuid> &)
{
    if (auto *mic = connectedMic(peripheral))
        Q_EMIT characteristicsDiscovered(peripheral, service, mic->characteristics);
}

void FakeBleCentral::readValue(const QUuid &peripheral, const QUuid &characteristic)
{
    operations << QStringLiteral("read ") + SimulatedMicrophone::shortId(characteristic);
    auto *mic = connectedMic(peripheral);
    if (!mic)
        return;
    if (characteristic == BLEMicManager::authUuid()) {
        // Before the first challenge the index is -1, for which value() returns an empty array.
        const QByteArray challenge = mic->challenges.value(mic->challenges.size() - 1);
        // Counts reads since the latest challenge, starting at 0, so a scripted answer can stay
        // empty on read 0 and be correct on read 1. An empty answer sends no signal.
        const int read = mic->authReads++;
        const QByteArray value = mic->answer ? mic->answer(challenge, read) : mic->correctAnswer(challenge);
        if (!value.isEmpty())
            Q_EMIT valueUpdated(peripheral, characteristic, value, false);
        return;
    }
    if (mic->values.contains(characteristic))
        Q_EMIT valueUpdated(peripheral, characteristic, mic->values.value(characteristic), false);
}

void FakeBleCentral::writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                                bool withResponse)
{
    operations << QStringLiteral("write ") + SimulatedMicrophone::shortId(characteristic);
    auto *mic = connectedMic(peripheral);
    if (!mic)
        return;
    bool failed = false;
    // A set onWrite replaces all the handling below: challenges, writes and values stay untouched,
    // and its result decides whether the write failed.
    if (mic->onWrite) {
        failed = mic->onWrite(*this, characteristic, value);
    } else if (characteristic == BLEMicManager::authUuid()) {
        mic->challenges << value;
        mic->authReads = 0;
    } else {
        mic->writes << SimulatedMicrophone::shortId(characteristic) + QLatin1Char(' ') + QString::fromUtf8(value);
        // An accepted name is stored so that later reads return it; a refused one keeps the old
        // value, though the attempt is already in writes.
        if (characteristic == BLEMicManager::nameUuid()) {
            failed = mic->failNameWrite;
            if (!failed)
                mic->values.insert(characteristic, value);
        }
        if (characteristic == BLEMicManager::otaUuid())
            failed = mic->failOtaWrite;
    }
    // A failure shows only in this signal, so a write without response gives no sign of it.
    if (withResponse)
        Q_EMIT valueWritten(peripheral, characteristic, failed);
}

void FakeBleCentral::setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled)
{
    operations << QStringLiteral("notify ") + SimulatedMicrophone::shortId(characteristic);
    if (auto *mic = connectedMic(peripheral)) {
        if (enabled)
            mic->notifying.insert(characteristic);
        else
            mic->notifying.remove(characteristic);
    }
}

std::unique_ptr<BleCentral> FakeBlePlatform::createCentral()
{
    auto central = std::make_unique<FakeBleCentral>(initialState);
    // Each central gets the same microphone pointers, so challenges and stored values carry over
    // to the next central, while scan and links start afresh.
    for (auto *mic : microphones)
        central->addMicrophone(mic);
    // Only a plain pointer is kept; the caller owns the central, and the entry dangles once the
    // caller destroys it.
    centrals << central.get();
    return central;
}

#include "moc_FakeBleCentral.cpp"
