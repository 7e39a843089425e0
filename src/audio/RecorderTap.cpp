#include "audio/RecorderTap.h"

#include "support/ThreadContext.h"

#include <QCoreApplication>
#include <QPointer>

AsyncStream<QByteArray>::Ptr RecorderTap::start()
{
    stop();
    m_generation = QUuid::createUuid();
    const QUuid generation = m_generation;
    auto stream = AsyncStream<QByteArray>::create();
    QPointer<RecorderTap> self(this);
    stream->onTermination([self, generation] {
        // May run on any thread: only the main thread touches the tap.
        postTo(QCoreApplication::instance(), [self, generation] {
            if (self && self->m_generation == generation)
                self->m_continuation.reset();
        });
    });
    m_continuation = stream;
    return stream;
}

void RecorderTap::stop()
{
    m_generation = QUuid::createUuid();
    auto stream = std::move(m_continuation);
    m_continuation.reset();
    if (stream)
        stream->finish();
}
