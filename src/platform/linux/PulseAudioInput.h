#pragma once

#include "platform/AudioInput.h"

#include <atomic>
#include <memory>

// Audio input through the sound server's client library, libpulse, which PulseAudio and PipeWire's PulseAudio
// service both answer. The device list and the default input are asked of the server at each call, so a start
// always sees the current default. Capture is pinned to the source it starts on: the server never moves it to
// another microphone, and when that source goes away the capture fails. A subscription to source and server
// changes drives devicesChanged. Without a server the list is empty; the connection is tried again at the next
// call, also after the server went away; without the client library, it stays empty. The signals come on the thread
// that created the object.
class PulseAudioInput final : public AudioInput {
    Q_OBJECT
public:
    explicit PulseAudioInput(QObject *parent = nullptr);
    ~PulseAudioInput() override;

    // Loads the client library and connects to the server on a thread of its own, so that the start goes on
    // meanwhile (the tray icon's paint among it); the next input built takes that connection, waiting for it if it is
    // not made yet. A second call before an input has taken the connection does nothing.
    static void connectAhead();

    // Monitors of outputs are left out: they are not microphones.
    QList<Device> devices() const override;
    QString defaultDeviceId() const override;
    Format format(const QString &deviceId) const override;
    std::optional<QString> start(const QString &deviceId, const Format &format, BufferHandler handler) override;
    void stop() override;

private:
    class Connection;
    struct Ahead;
    static Ahead &ahead();

    void refresh();
    void streamLost(quint64 generation);
    void serverLost();
    void reportLoss(quint64 generation);

    std::unique_ptr<Connection> m_connection; // none without the client library
    std::atomic<bool> m_refreshPending{false};
    QList<Device> m_lastDevices;
    QString m_lastDefault;
    quint64 m_reportedLoss = 0; // the generation of the last capture reported as failed
};
