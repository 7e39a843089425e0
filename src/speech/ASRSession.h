#pragma once

#include "speech/ASREvent.h"
#include "speech/ASRFinalizationPolicy.h"
#include "support/AsyncStream.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

class Settings;

// One streaming recognition session, driven the same way for every service: events() once and first, then send()
// for each PCM chunk after `started`, finish() when the audio has ended; cancel() at any time. Every operation runs
// on the main thread. Once the session is closed, send() and finish() do nothing and succeed.
//
// The event stream delivers started, sentences, then finished or failed, and then ends normally; a transport
// failure ends it with the transport's error, or with the ManagedProxyError that a refused handshake's HTTP status
// maps to. A cancel ends it normally.
class ASRSession {
public:
    virtual ~ASRSession() = default;

    virtual ASRFinalizationPolicy finalizationPolicy() const = 0;
    virtual AsyncStream<ASREvent>::Ptr events() = 0;
    // Throws the transport's error when the chunk cannot be sent.
    virtual QCoro::Task<void> send(QByteArray chunk) = 0;
    // Reports no failure.
    virtual QCoro::Task<void> finish() = 0;
    virtual void cancel() = 0;
};

// "asr.serverSideCleanup": the services' own disfluency removal and normalisation; on unless stored as false.
bool serverSideCleanupEnabled(const Settings &settings);
