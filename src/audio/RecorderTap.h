#pragma once

#include "support/AsyncStream.h"

#include <QByteArray>
#include <QObject>
#include <QUuid>

// Hands the Bluetooth microphone's raw audio payloads to a speaker recording. While a stream is open (continuation
// present) the manager pushes every audio notification payload into it, in arrival order. Main thread.
class RecorderTap : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The producer end of the open stream; null while no recording takes the device's audio.
    const AsyncStream<QByteArray>::Ptr &continuation() const { return m_continuation; }
    bool isActive() const { return bool(m_continuation); }
    const QUuid &generation() const { return m_generation; }

    // Ends an open stream, then opens a new, unbounded one. When its consumer gives up or it finishes, the tap
    // forgets it on the main thread, unless another start or stop came first.
    AsyncStream<QByteArray>::Ptr start();
    // Ends the open stream (items already pushed are still read); renews the generation either way.
    void stop();

Q_SIGNALS:
    // isActive() changed: a recording took the device's audio or gave it back.
    void activeChanged();

private:
    void setContinuation(AsyncStream<QByteArray>::Ptr stream);

    AsyncStream<QByteArray>::Ptr m_continuation;
    QUuid m_generation = QUuid::createUuid();
};
