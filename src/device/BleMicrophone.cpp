/*
 * Gives the answers of a microphone without a device: start throws, commands are logged and
 * dropped, and the waits complete at once. recorderStream returns a finished stream, so its reader
 * sees the end instead of waiting.
 */
#include "device/BleMicrophone.h"

#include "support/Log.h"

AsyncStream<QByteArray>::Ptr BleMicrophone::start()
{
    throw BleMicrophoneError(QStringLiteral("蓝牙麦克风未连接"));
}

void BleMicrophone::send(const QString &command)
{
    Log::line(QStringLiteral("[BLEMic] 未连接设备, 忽略指令 %@"), {command});
}

void BleMicrophone::setDoubleTapReporting(bool) {}

void BleMicrophone::stopStream() {}

QCoro::Task<void> BleMicrophone::finishUtterance()
{
    co_return;
}

AsyncStream<QByteArray>::Ptr BleMicrophone::recorderStream()
{
    auto stream = AsyncStream<QByteArray>::create();
    stream->finish();
    return stream;
}

QCoro::Task<void> BleMicrophone::finishSpeakerStream(bool)
{
    co_return;
}

#include "moc_BleMicrophone.cpp"
