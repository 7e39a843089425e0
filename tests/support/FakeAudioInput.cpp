#include "FakeAudioInput.h"

std::optional<QString> FakeAudioInput::start(const QString &deviceId, const Format &, BufferHandler handler)
{
    ++m_startCount;
    if (startError)
        return startError;
    m_startedDevice = deviceId;
    m_handler = std::move(handler);
    if (onStart)
        onStart();
    return std::nullopt;
}

void FakeAudioInput::stop()
{
    m_handler = nullptr;
}

void FakeAudioInput::inject(const QByteArray &frames)
{
    if (m_handler)
        m_handler(frames);
}

void FakeAudioInput::injectInBuffers(const QByteArray &frames, int bufferFrames)
{
    const qsizetype step = qsizetype(bufferFrames) * inputFormat.bytesPerFrame();
    for (qsizetype offset = 0; offset < frames.size(); offset += step)
        inject(frames.mid(offset, step));
}

#include "moc_FakeAudioInput.cpp"
