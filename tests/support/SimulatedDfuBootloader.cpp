/*
 * Plays the device's side of a legacy DFU transfer on a fake BLE central. Writes to the control
 * point choose the phase, writes to the packet characteristic go into that phase's buffer, and
 * answers return as queued notifications on the control point. The sizes must come before the
 * image, whose end is judged by them. The peer's write handler captures this object, which
 * therefore has to stay in place while the peer is in use.
 */
#include "SimulatedDfuBootloader.h"

#include "device/LegacyDfuClient.h"

#include <QMetaObject>
#include <QPointer>
#include <QtEndian>

SimulatedDfuBootloader::SimulatedDfuBootloader(const QString &deviceID)
{
    peer.localName = QStringLiteral("E73DFU-") + deviceID;
    peer.characteristics = {LegacyDfu::controlPointUuid(), LegacyDfu::packetUuid(), LegacyDfu::versionUuid()};
    peer.values.insert(LegacyDfu::versionUuid(), QByteArray::fromHex("0800"));
    peer.onWrite = [this](FakeBleCentral &central, const QUuid &characteristic, const QByteArray &value) {
        return write(central, characteristic, value);
    };
}

quint32 SimulatedDfuBootloader::expectedImageLength() const
{
    // The image length is the little-endian number at offset 8 of the 12 size bytes: 00 04 00 00
    // there means 1024. Until all 12 have arrived it is 0.
    return sizes.size() >= 12 ? qFromLittleEndian<quint32>(sizes.constData() + 8) : 0;
}

void SimulatedDfuBootloader::notify(FakeBleCentral &central, QByteArray value)
{
    // The answer follows the write's acknowledgement, as a device's notification follows its write response.
    QPointer<FakeBleCentral> target(&central);
    QMetaObject::invokeMethod(
        &central,
        [this, target, value] {
            // Checked on delivery, not when queued: a central destroyed or a subscription ended in
            // the meantime gets nothing.
            if (target && peer.notifying.contains(LegacyDfu::controlPointUuid()))
                target->notify(peer, LegacyDfu::controlPointUuid(), value);
        },
        Qt::QueuedConnection);
}

bool SimulatedDfuBootloader::write(FakeBleCentral &central, const QUuid &characteristic, const QByteArray &value)
{
    using namespace LegacyDfu;
    if (characteristic == controlPointUuid()) {
        controlWrites << value;
        const quint8 op = value.isEmpty() ? 0 : quint8(value[0]);
        if (op == startDfu) {
            m_phase = Phase::sizes;
            sizes.clear();
        } else if (op == initParameters && value.size() == 2 && value[1] == 0) {
            m_phase = Phase::init;
        } else if (op == initParameters && value.size() == 2 && value[1] == 1) {
            m_phase = Phase::idle;
            notify(central, bytes({response, initParameters, initStatus}));
        } else if (op == receiptRequest && value.size() == 3) {
            // The interval follows the opcode, low byte first: 0A 00 asks for a receipt every 10
            // packets, and 0 turns receipts off.
            receiptInterval = qFromLittleEndian<quint16>(value.constData() + 1);
        } else if (op == receiveImage) {
            m_phase = Phase::image;
        } else if (op == validate) {
            if (answersValidation)
                notify(central, bytes({response, validate, validateStatus}));
        } else if (op == activateAndReset) {
            activated = true;
            if (restartsOnActivation) {
                QPointer<FakeBleCentral> target(&central);
                QMetaObject::invokeMethod(
                    &central,
                    [this, target] {
                        if (target)
                            target->dropConnection(peer);
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }
    if (characteristic != packetUuid())
        return false;
    switch (m_phase) {
    case Phase::sizes:
        sizes += value;
        if (sizes.size() >= 12) {
            m_phase = Phase::idle;
            notify(central, bytes({response, startDfu, startStatus}));
        }
        break;
    case Phase::init:
        initPacket += value;
        break;
    case Phase::image: {
        image += value;
        imagePacketSizes << int(value.size());
        // The bytes are still recorded, but from the packet that reaches the limit on, neither a
        // receipt nor the final response is sent.
        if (silentAfterImageBytes && image.size() >= *silentAfterImageBytes)
            break;
        // Completion is tested before the receipt, so a last packet that also falls on the
        // interval brings only the image response.
        if (image.size() >= qsizetype(expectedImageLength())) {
            m_phase = Phase::idle;
            notify(central, bytes({response, receiveImage, imageStatus}));
        } else if (receiptInterval > 0 && imagePacketSizes.size() % receiptInterval == 0) {
            if (strayNotification) {
                notify(central, *strayNotification);
                break;
            }
            // With 200 bytes received and receiptShortBy at 20, the receipt reports 180, sent
            // after the opcode as B4 00 00 00.
            const quint32 count = quint32(image.size()) - receiptShortBy;
            receiptsSent << count;
            QByteArray receiptValue(5, '\0');
            receiptValue[0] = char(receipt);
            qToLittleEndian<quint32>(count, receiptValue.data() + 1);
            notify(central, receiptValue);
        }
        break;
    }
    // Packets that arrive outside a phase are dropped, such as those after the image is complete.
    case Phase::idle:
        break;
    }
    return false;
}
