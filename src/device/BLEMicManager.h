#pragma once

#include "audio/RecorderTap.h"
#include "device/BleDeviceModel.h"
#include "platform/BleCentral.h"
#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QDateTime>
#include <QSet>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class E73FirmwareUpdater;
class Settings;
struct OpusDecoder;

// The link to the companion microphone: the Bluetooth central with its permission and power states, the user's
// device search, connecting, verifying (challenge and keyed answer) and binding the device, its automatic
// reconnection, the device-ready sequence, forget and rename, and the GATT text protocol of its control
// characteristic. Platform reports arrive queued on the main thread; reports about a peripheral the manager no
// longer holds are ignored. Main thread.
class BLEMicManager final : public BleDeviceModel {
    Q_OBJECT
public:
    // The service and its characteristics ("5a3eNNNN-1b2c-4f8a-9d6e-2a1b3c4d5e6f").
    static QUuid serviceUuid();
    static QUuid audioUuid();
    static QUuid controlUuid();
    static QUuid nameUuid();
    static QUuid authUuid();
    static QUuid batteryUuid();
    static QUuid boardInfoUuid();
    static QUuid otaUuid();
    static QUuid powerUuid();
    static const QList<QUuid> &characteristicUuids();

    // The built-in device key; the setting "ble.deviceKey" (32 bytes) replaces it.
    static QByteArray builtInDeviceKey();

    BLEMicManager(Settings &settings, Clock &clock, BlePlatform &platform, QObject *parent = nullptr);
    ~BLEMicManager() override;

    RecorderTap &recorderTap() override { return m_recorderTap; }
    // Called when the link is lost while a speaker recording takes the device's audio (after the tap stopped).
    std::function<void()> onRecorderInterruption;

    // Seams of the firmware update: the reply texts read from the update characteristic ("OTA_WRITE_FAILED" when
    // the request write failed), board information once read, and the device leaving during an update.
    std::function<void(const QString &)> onOtaReply;
    std::function<void(const E73DeviceInfo &)> onBoardInfo;
    std::function<void()> onDeviceLeftForUpdate;
    void setFirmwareUpdating(bool updating) { setFirmwareUpdatingField(updating); }
    void setOtaReconnecting(bool reconnecting) { m_otaReconnecting = reconnecting; }
    bool otaReconnecting() const { return m_otaReconnecting; }
    // Writes "OTA" with response to the update characteristic of the held peripheral.
    void requestOta();

    bool userInitiatedDisconnect() const override { return m_userInitiatedDisconnect; }
    void setUserInitiatedDisconnect(bool value) override { m_userInitiatedDisconnect = value; }
    void ensureCentral() override;
    void startScan() override;
    void stopScan() override;
    void stopSilentReconnect() override;
    void connectDiscovered(const QUuid &id) override;
    void forget() override;
    void rename(const QString &name) override;
    bool hasDiscoveredPeripheral(const QUuid &id) const override { return m_discoveredPeripherals.contains(id); }

    void send(const QString &command) override;
    void setDoubleTapReporting(bool enabled) override;
    void stopStream() override;

    // The application became active: a link that claims to be up but is not gets reset and reconnected.
    void checkLinkOnActivate();
    // The application quits: the system, not this process, holds the connection, so it is cancelled now.
    void disconnectOnTerminate();

    bool trusted() const { return m_trusted; }
    bool silentReconnecting() const { return m_silentReconnecting; }
    const QSet<QUuid> &discoveredPeripherals() const { return m_discoveredPeripherals; }
    std::optional<QUuid> peripheral() const { return m_peripheral; }
    BleCentral *central() const { return m_central.get(); }

    // End-of-stream latch of the control channel.
    std::optional<quint64> eosSamples() const { return m_eosSamples; }
    quint64 eosLostSamples() const { return m_eosLostSamples; }
    QDateTime eosLatchedAt() const { return m_eosLatchedAt; }
    bool eosSeenThisConnection() const { return m_eosSeenThisConnection; }

    // The 8-byte host identifier ("ble.hostID"), created on first use.
    QByteArray loadHostID();
    // "00000000-0000-0000-0000-0123456789AB" style: upper case without braces.
    static QString identifierText(const QUuid &id);

    // ---- Firmware update (BLEMicManagerFirmware.cpp) ----
    // The microphone's firmware updater, created on first use and kept; it receives the update replies, the board
    // information and the device leaving during an update from then on.
    E73FirmwareUpdater &firmwareUpdater();
    // Checks that a verified device with the update bootloader can update now, takes the link for the update and
    // asks the device to restart into its bootloader ("OTA"); throws E73OTAError with the reason otherwise.
    void beginFirmwareUpdate();
    // Takes the link for a recovery of a device waiting in its bootloader; throws E73OTAError while a device is
    // connected, audio or a speaker recording runs, or an update already runs.
    void beginFirmwareRecovery();
    // Gives the link back: a connected device gets its settings again, else with reconnect it is asked for again.
    void endFirmwareUpdate(bool reconnect);
    // The transfer finished and the device restarts: reconnect to it although the update still owns the link.
    void reconnectForFirmwareCheck();

private:
    E73FirmwareUpdater *m_firmwareUpdater = nullptr; // a child of the manager
    // ---- end of firmware update ----

private:
    void createCentral();
    void refreshAuthorization();
    void autoConnect();
    void startSilentReconnect();
    void cancelPendingConnect();
    void connectPeripheral(const QUuid &peripheral, bool silent);
    void armScanTimeout();
    void armConnectTimeout(bool userConnection);
    void resetLink();
    void completeVerification();
    void sendChallenge();
    void handleAuthAnswer(const QByteArray &value);
    void handleControl(const QByteArray &payload);
    void handleOtaReply(const QByteArray &payload);
    QByteArray deviceKey() const;
    bool has(const QUuid &characteristic) const { return m_characteristics.contains(characteristic); }
    bool isHeld(const QUuid &peripheral) const { return m_peripheral && *m_peripheral == peripheral; }
    std::optional<QUuid> preferredID() const;

    void centralStateChanged();
    void didDiscover(const QUuid &peripheral, const QString &localName, const QString &name, int rssi);
    void didConnect(const QUuid &peripheral);
    void didFailToConnect(const QUuid &peripheral);
    void didDisconnect(const QUuid &peripheral);
    void didDiscoverServices(const QUuid &peripheral, const QList<QUuid> &services);
    void didDiscoverCharacteristics(const QUuid &peripheral, const QList<QUuid> &characteristics);
    void didUpdateValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value, bool error);
    void didWriteValue(const QUuid &peripheral, const QUuid &characteristic, bool error);

    Settings &m_settings;
    Clock &m_clock;
    BlePlatform &m_platform;
    std::unique_ptr<BleCentral> m_central;
    RecorderTap m_recorderTap;

    std::optional<QUuid> m_peripheral;
    // Renewed for every held peripheral, so a timer started for one link never acts on the next.
    quint64 m_linkGeneration = 0;
    QSet<QUuid> m_characteristics;
    QSet<QUuid> m_discoveredPeripherals;
    bool m_trusted = false;
    std::optional<QByteArray> m_pendingChallenge;
    int m_authEchoRetries = 0;
    bool m_userInitiatedDisconnect = false;
    bool m_deviceSwitchedAway = false;
    bool m_deviceSleeping = false;
    bool m_silentReconnecting = false;
    bool m_otaReconnecting = false;
    std::optional<bool> m_commandDoubleTapRequested;
    std::optional<QByteArray> m_pendingRename;

    std::optional<quint64> m_eosSamples;
    quint64 m_eosLostSamples = 0;
    QDateTime m_eosLatchedAt;
    bool m_eosSeenThisConnection = false;

    TimerHandle m_scanTimer;
    TimerHandle m_silentScanTimer;
    TimerHandle m_connectTimer;
    TimerHandle m_authRetryTimer;
    TimerHandle m_otaReplyTimer;

    // ---- Device audio: the PCM stream, Opus decoding, the end of an utterance and its link report
    // (BLEMicManagerAudio.cpp) ----
public:
    // The capture source: startAudio() throws E73OTAError while the firmware is being updated; a stream still
    // open is finished first (its last PCM delivered, nothing sent to the device).
    AsyncStream<QByteArray>::Ptr start() override { return startAudio(); }
    void stop() override { stopAudio(); }
    AsyncStream<QByteArray>::Ptr startAudio();
    // Delivers the partial chunk, ends the stream and tells the device to stop streaming ("STOP"), unless a
    // speaker recording holds the device's single streaming switch.
    void stopAudio();
    bool delivering() const override { return m_delivering; }
    std::optional<LinkReport> lastLinkReport() const override { return m_lastLinkReport; }
    QCoro::Task<void> finishUtterance() override;
    AsyncStream<QByteArray>::Ptr recorderStream() override;
    QCoro::Task<void> finishSpeakerStream(bool sendFinish) override;
    // Whether the connected microphone is expected to send its end-of-stream tail.
    bool supportsEOS() const;

    // Creates the Opus decoder of a stream (16 kHz, mono), writing the libopus error code; replaceable so that a
    // decoder that cannot be created can be exercised.
    std::function<OpusDecoder *(int *error)> createDecoder;

    // Counters of the current (or last) stream, kept after it ends until the next start.
    qint64 deliveryGeneration() const { return m_deliveryGeneration; }
    quint64 sessionSamples() const { return m_sessionSamples; }
    qint64 decStatErrors() const { return m_decStatErrors; }
    qint64 decStatBadPackets() const { return m_decStatBadPackets; }
    float smoothedLevel() const { return m_smoothed; }
    QDateTime lastAudioAt() const { return m_lastAudioAt; }
    quint64 recordingLostBaseline() const { return m_recordingLostBaseline; }

private:
    struct DecoderDeleter {
        void operator()(OpusDecoder *decoder) const;
    };

    void handleAudioNotification(const QByteArray &payload);
    void decodeAudioPacket(const QByteArray &payload);
    void updateLevel(const QByteArray &chunk);
    void resetDecoder();
    // Finishes the open stream: delivered remainder, then the end; sends nothing.
    void closeStream();
    // Link loss while a stream is open: incomplete report, stream closed, interruption reported.
    void interruptAudio();
    // Waits for the device's tail after "FINISH" (commandTail false) or, while a speaker recording holds the
    // stream, for the next tail without asking for it.
    QCoro::Task<void> awaitTail(bool commandTail);
    // One 60 ms poll step of the waits; returns early when the manager goes away.
    QCoro::Task<void> pollPause();
    void recordCompleteReport(bool commandTail);
    void recordIncompleteReport();
    // Ends the waits and the open stream when the manager goes away.
    void releaseAudio();

    bool m_delivering = false;
    AsyncStream<QByteArray>::Ptr m_continuation;
    QByteArray m_residual;
    qint64 m_deliveryGeneration = 0;
    std::unique_ptr<OpusDecoder, DecoderDeleter> m_opusDecoder;
    std::array<qint16, 320> m_opusPCM{};
    quint64 m_sessionSamples = 0;
    qint64 m_decStatErrors = 0;
    qint64 m_decStatBadPackets = 0;
    float m_smoothed = 0;
    QDateTime m_lastAudioAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    quint64 m_recordingLostBaseline = 0;
    std::optional<LinkReport> m_lastLinkReport;
    CancelToken m_audioWaits;
};
