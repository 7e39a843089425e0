#pragma once

#include "speech/OmniEvent.h"
#include "support/AsyncStream.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

// One voice command's session with the realtime omni model, as the coordinator drives it. Main thread.
class OmniSession {
public:
    virtual ~OmniSession() = default;

    // Connects and starts the session; called once. Ends after the response or a failure.
    virtual AsyncStream<OmniEvent>::Ptr events() = 0;
    // Queues or sends one chunk of 16 kHz mono PCM; throws the transport's error.
    virtual QCoro::Task<void> send(QByteArray chunk) = 0;
    // Ends the input and asks for the response; the stream then reports submitted.
    virtual QCoro::Task<void> finish() = 0;
    // Ends the session and its event stream; idempotent.
    virtual void close() = 0;
};

// What one session is opened with.
struct OmniSessionRequest {
    QString endpoint; // empty: the built-in one
    QString apiKey;
    QString model;
    QString instructions;
    QByteArray toolsJSON;
    std::optional<QString> transcriptionModel;

    bool operator==(const OmniSessionRequest &) const = default;
};
