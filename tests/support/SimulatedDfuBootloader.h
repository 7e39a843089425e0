#pragma once

#include "FakeBleCentral.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The microphone restarted into its update bootloader: it advertises the legacy DFU service as "E73DFU-<device
// identifier>" and takes the start request with the image sizes, the init packet and the image in packets, sending a
// receipt after every interval of packets; it validates on request and, on activation, restarts (the link drops).
// What it received is kept byte for byte; its answers can be spoiled one at a time.
class SimulatedDfuBootloader {
public:
    explicit SimulatedDfuBootloader(const QString &deviceID);

    SimulatedMicrophone peer;

    // Received.
    QList<QByteArray> controlWrites;
    QByteArray sizes;
    QByteArray initPacket;
    QByteArray image;
    QList<int> imagePacketSizes;
    int receiptInterval = 0;
    QList<quint32> receiptsSent;
    bool activated = false;

    // Answers: the status of each response, a receipt count short by some bytes, a device that stops answering
    // after some image bytes or never answers the validation, an unexpected notification instead of a receipt.
    quint8 startStatus = 1;
    quint8 initStatus = 1;
    quint8 imageStatus = 1;
    quint8 validateStatus = 1;
    quint32 receiptShortBy = 0;
    std::optional<qsizetype> silentAfterImageBytes;
    bool answersValidation = true;
    bool restartsOnActivation = true;
    std::optional<QByteArray> strayNotification;

private:
    enum class Phase { idle, sizes, init, image };

    bool write(FakeBleCentral &central, const QUuid &characteristic, const QByteArray &value);
    void notify(FakeBleCentral &central, QByteArray value);
    quint32 expectedImageLength() const;

    Phase m_phase = Phase::idle;
};
