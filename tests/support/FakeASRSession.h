/*
 * Stands in for a live recognition session. The code under test reads one shared event stream
 * through events(), while the test feeds that stream with push() and its shorthands. finished(),
 * failed() and cancel() also end the stream; finish() only counts the call, so the test decides
 * when the closing event comes.
 */
#pragma once

#include "speech/ASRSession.h"

#include <QList>

#include <exception>
#include <functional>

// A recognition session driven by the test: events pushed on its stream, every call recorded.
class FakeASRSession final : public ASRSession {
public:
    explicit FakeASRSession(ASRFinalizationPolicy policy = ASRFinalizationPolicy::explicitFinal(10.0))
        : policy(policy)
    {}

    ASRFinalizationPolicy finalizationPolicy() const override { return policy; }
    AsyncStream<ASREvent>::Ptr events() override
    {
        ++eventsCalls;
        return stream;
    }
    QCoro::Task<void> send(QByteArray chunk) override
    {
        sent.append(chunk);
        // Runs after the chunk is recorded, so a callback that pushes events already finds it in
        // sent.
        if (onSend)
            onSend(chunk);
        co_return;
    }
    QCoro::Task<void> finish() override
    {
        ++finishCalls;
        co_return;
    }
    void cancel() override
    {
        ++cancelCalls;
        stream->finish();
    }

    void push(const ASREvent &event) { stream->push(event); }
    void started() { push(ASREvent::makeStarted()); }
    void sentence(qint64 id, const QString &text, bool end = true) { push(ASREvent::makeSentence({id, text, end})); }
    void finished()
    {
        push(ASREvent::makeFinished());
        stream->finish();
    }
    void failed(const QString &code, const QString &message)
    {
        push(ASREvent::makeFailed(code, message));
        stream->finish();
    }
    // Ends the stream with an exception instead of a failed event, for the path where the stream
    // itself breaks.
    template <typename E> void breakWith(const E &error) { stream->finish(std::make_exception_ptr(error)); }

    ASRFinalizationPolicy policy;
    AsyncStream<ASREvent>::Ptr stream = AsyncStream<ASREvent>::create();
    QList<QByteArray> sent;
    std::function<void(const QByteArray &)> onSend;
    int eventsCalls = 0;
    int finishCalls = 0;
    int cancelCalls = 0;
};
