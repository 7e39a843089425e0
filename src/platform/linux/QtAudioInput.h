#pragma once

#include "platform/AudioInput.h"

#include <QAudioSource>
#include <QMediaDevices>
#include <QPointer>

#include <memory>

class QIODevice;

// Audio input through Qt Multimedia: QMediaDevices for the list and its changes, QAudioSource in pull mode for
// capture, on the main thread.
class QtAudioInput final : public AudioInput {
    Q_OBJECT
public:
    explicit QtAudioInput(QObject *parent = nullptr);
    ~QtAudioInput() override;

    QList<Device> devices() const override;
    QString defaultDeviceId() const override;
    Format format(const QString &deviceId) const override;
    std::optional<QString> start(const QString &deviceId, const Format &format, BufferHandler handler) override;
    void stop() override;

private:
    QAudioDevice device(const QString &deviceId) const;
    void readAvailable();

    QMediaDevices *m_mediaDevices;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
    BufferHandler m_handler;
    QByteArray m_partialFrame;
    int m_bytesPerFrame = 0;
};
