/*
 * Holds the handler given to start() and passes injected PCM to it on the injecting thread. A
 * stored handler is what counts as running, so stop() only has to clear it.
 */
#include "FakeAudioInput.h"

std::optional<QString> FakeAudioInput::start(const QString &deviceId, const Format &, BufferHandler handler)
{
    {
        const std::lock_guard lock(m_mutex);
        // Counted before the scripted error is checked, so a failed start counts too, but leaves
        // device and handler as they were.
        ++m_startCount;
        if (startError)
            return startError;
        m_startedDevice = deviceId;
        m_handler = std::move(handler);
    }
    // Called after the lock is released, so the callback may wait for another thread that uses
    // this object.
    if (onStart)
        onStart();
    return std::nullopt;
}

void FakeAudioInput::stop()
{
    const std::lock_guard lock(m_mutex);
    m_handler = nullptr;
}

bool FakeAudioInput::isRunning() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_handler);
}

QString FakeAudioInput::startedDevice() const
{
    const std::lock_guard lock(m_mutex);
    return m_startedDevice;
}

int FakeAudioInput::startCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_startCount;
}

void FakeAudioInput::inject(const QByteArray &frames)
{
    const std::lock_guard lock(m_mutex);
    if (m_handler)
        m_handler(frames);
}

void FakeAudioInput::injectInBuffers(const QByteArray &frames, int bufferFrames)
{
    // With 16-bit mono and bufferFrames 160 a step is 320 bytes, so 800 bytes arrive as 320, 320
    // and 160. bufferFrames must be above zero, or the offset would not advance.
    const qsizetype step = qsizetype(bufferFrames) * inputFormat.bytesPerFrame();
    for (qsizetype offset = 0; offset < frames.size(); offset += step)
        inject(frames.mid(offset, step));
}

#include "moc_FakeAudioInput.cpp"
