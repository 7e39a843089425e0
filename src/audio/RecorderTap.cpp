#include "audio/RecorderTap.h"

#include "support/ThreadContext.h"

#include <QCoreApplication>
#include <QPointer>

AsyncStream<QByteArray>::Ptr RecorderTap::start()
{
    // The earlier stream ends under a newer generation, so its termination leaves the new one alone; the tap stays
    // active throughout.
    const auto previous = m_continuation;
    m_generation = QUuid::createUuid();
    if (previous)
        previous->finish();
    const QUuid generation = m_generation;
    auto stream = AsyncStream<QByteArray>::create();
    QPointer<RecorderTap> self(this);
    stream->onTermination([self, generation] {
        // May run on any thread: only the main thread touches the tap.
        postTo(QCoreApplication::instance(), [self, generation] {
            if (self && self->m_generation == generation)
                self->setContinuation(nullptr);
        });
    });
    setContinuation(stream);
    return stream;
}

void RecorderTap::stop()
{
    m_generation = QUuid::createUuid();
    auto stream = m_continuation;
    setContinuation(nullptr);
    if (stream)
        stream->finish();
}

void RecorderTap::setContinuation(AsyncStream<QByteArray>::Ptr stream)
{
    const bool wasActive = isActive();
    m_continuation = std::move(stream);
    if (isActive() != wasActive)
        Q_EMIT activeChanged();
}

#include "moc_RecorderTap.cpp"
