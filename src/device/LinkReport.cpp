/*
 * Turns an utterance's sample counters into a missing-audio total, its length in seconds and a
 * Chinese notice.
 */
#include "device/LinkReport.h"

#include <limits>

namespace {

quint64 saturatingAdd(quint64 a, quint64 b)
{
    quint64 sum = 0;
    return qAddOverflow(a, b, &sum) ? std::numeric_limits<quint64>::max() : sum;
}

} // namespace

quint64 LinkReport::missingSamples() const
{
    // More received than sent counts as no gap; the unsigned subtraction would otherwise wrap to a
    // huge number.
    const quint64 gap = sentSamples > receivedSamples ? sentSamples - receivedSamples : 0;
    return saturatingAdd(saturatingAdd(lostSamples, gap), decodeLostSamples);
}

double LinkReport::missingSeconds() const
{
    return double(missingSamples()) / 16000.0;
}

QString LinkReport::userMessage() const
{
    if (!completed)
        return QStringLiteral("蓝牙音频未接收完整，请重试");
    return QStringLiteral("蓝牙音频不完整，本句缺了约 %1 秒语音").arg(missingSeconds(), 0, 'f', 2);
}
