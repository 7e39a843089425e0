#pragma once

#include "speech/OmniSession.h"
#include "support/AppError.h"

#include <QStringList>

#include <optional>

// An omni session the test scripts: it records what the coordinator sends, finishes and closes, and delivers the
// events the test pushes, any number in one turn. close() ends the stream normally, as the real client does.
class FakeOmniSession final : public OmniSession {
public:
    AsyncStream<OmniEvent>::Ptr events() override
    {
        ++eventsCalls;
        return stream;
    }
    QCoro::Task<void> send(QByteArray chunk) override
    {
        if (sendError)
            throw AppError(*sendError);
        calls.append(QStringLiteral("send"));
        sentBytes += chunk.size();
        co_return;
    }
    QCoro::Task<void> finish() override
    {
        calls.append(QStringLiteral("finish"));
        co_return;
    }
    void close() override
    {
        ++closes;
        stream->finish();
    }

    void push(OmniEvent event) { stream->push(std::move(event)); }
    void fail(const QString &message) { stream->finish(std::make_exception_ptr(AppError(message))); }
    int finishes() const { return int(calls.count(QStringLiteral("finish"))); }

    AsyncStream<OmniEvent>::Ptr stream = AsyncStream<OmniEvent>::create();
    // "send" and "finish", in call order.
    QStringList calls;
    qsizetype sentBytes = 0;
    int eventsCalls = 0;
    int closes = 0;
    std::optional<QString> sendError;
};
