/*
 * Turns raw device frames into 16 kHz mono 16-bit samples by way of floats between -1 and 1.
 * create() checks the format and sets up a resampler only when the rate differs; convert() then
 * joins bytes left from the last call, averages the channels, resamples if needed and rounds to
 * integers. Two things carry over between calls, the partial frame and the resampler's filter, so
 * buffers must arrive in order, with flush() last.
 */
#include "audio/PcmConverter.h"

#include "platform/linux/SoxrLibrary.h"

#include <QtEndian>

#include <cmath>
#include <vector>

namespace {

float sampleAt(const uchar *p, AudioInput::SampleFormat format)
{
    switch (format) {
    case AudioInput::SampleFormat::uint8:
        // Unsigned 8-bit audio is centred on 128: 0 becomes -1.0, 128 becomes 0 and 255 about
        // 0.992.
        return (float(*p) - 128.0f) / 128.0f;
    case AudioInput::SampleFormat::int16:
        return float(qFromLittleEndian<qint16>(p)) / 32768.0f;
    case AudioInput::SampleFormat::int32:
        // The division is done in double because a float cannot hold every 32-bit integer exactly.
        return float(double(qFromLittleEndian<qint32>(p)) / 2147483648.0);
    case AudioInput::SampleFormat::float32: {
        const float value = qFromLittleEndian<float>(p);
        // One NaN or infinity would otherwise spread through the channel sum and the resampler's
        // filter into later samples.
        return std::isfinite(value) ? value : 0.0f;
    }
    }
    return 0.0f;
}

} // namespace

std::unique_ptr<PcmConverter> PcmConverter::create(const AudioInput::Format &input, const SoxrLibrary *resampler)
{
    if (input.sampleRate <= 0 || input.channelCount < 1 || input.bytesPerSample() == 0)
        return nullptr;
    std::unique_ptr<PcmConverter> converter(new PcmConverter(input, resampler));
    if (input.sampleRate != kOutputRate) {
        if (!resampler)
            return nullptr;
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = resampler->soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = resampler->soxr_quality_spec(SOXR_HQ, 0);
        converter->m_resampler =
            resampler->soxr_create(double(input.sampleRate), double(kOutputRate), 1, &error, &io, &quality, nullptr);
        if (error || !converter->m_resampler)
            return nullptr;
    }
    return converter;
}

PcmConverter::PcmConverter(const AudioInput::Format &input, const SoxrLibrary *soxr)
    : m_input(input)
    , m_soxr(soxr)
{}

PcmConverter::~PcmConverter()
{
    if (m_resampler)
        m_soxr->soxr_delete(m_resampler);
}

QByteArray PcmConverter::convert(const QByteArray &frames)
{
    const int frameBytes = m_input.bytesPerFrame();
    const int sampleBytes = m_input.bytesPerSample();
    // Bytes of a frame split across two buffers go in front, so channels and sample bytes stay
    // aligned.
    QByteArray bytes = m_partialFrame + frames;
    const qsizetype frameCount = bytes.size() / frameBytes;
    m_partialFrame = bytes.mid(frameCount * frameBytes);

    std::vector<float> mono(size_t(frameCount), 0.0f);
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype i = 0; i < frameCount; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < m_input.channelCount; ++c)
            sum += sampleAt(data + i * frameBytes + c * sampleBytes, m_input.sampleFormat);
        // Averaging rather than summing keeps the result in range: channels of 0.5 and -0.25 give
        // 0.125.
        mono[size_t(i)] = sum / float(m_input.channelCount);
    }

    std::vector<float> output;
    if (!m_resampler) {
        output = std::move(mono);
    } else {
        // Room for the converted frames plus what the filter still held from the previous buffer.
        const size_t capacity = size_t(double(kOutputRate) / m_input.sampleRate * double(frameCount)) + 16;
        // 480 frames at 48 kHz, for example, get 160 + 16 = 176 slots; the loop below doubles this
        // if it fills up.
        output.resize(capacity);
        size_t consumed = 0;
        size_t produced = 0;
        while (true) {
            size_t inDone = 0;
            size_t outDone = 0;
            if (m_soxr->soxr_process(m_resampler, mono.data() + consumed, mono.size() - consumed, &inDone,
                                     output.data() + produced, output.size() - produced, &outDone))
                return {};
            consumed += inDone;
            produced += outDone;
            // Input used up with room left in the output means the resampler has nothing more to
            // give for now. A completely full output may hide more, so the loop goes on; a round
            // without any progress ends it.
            if ((consumed >= mono.size() && produced < output.size()) || (inDone == 0 && outDone == 0))
                break;
            if (produced == output.size())
                output.resize(output.size() * 2);
        }
        output.resize(produced);
    }
    return toInt16(output);
}

QByteArray PcmConverter::flush()
{
    if (!m_resampler)
        return {};
    std::vector<float> output;
    std::vector<float> block(1024);
    while (true) {
        size_t produced = 0;
        // A null input tells soxr that no more audio follows; it is then called until it yields
        // nothing.
        if (m_soxr->soxr_process(m_resampler, nullptr, 0, nullptr, block.data(), block.size(), &produced) ||
            produced == 0)
            break;
        output.insert(output.end(), block.begin(), block.begin() + qsizetype(produced));
    }
    return toInt16(output);
}

QByteArray PcmConverter::toInt16(const std::vector<float> &samples)
{
    QByteArray out(qsizetype(samples.size()) * 2, Qt::Uninitialized);
    auto *target = reinterpret_cast<uchar *>(out.data());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Full scale 1.0 scales to 32768, which a qint16 cannot hold, hence the clamp to 32767.
        // 16-bit mono input returns to its exact value.
        const float scaled = std::clamp(std::round(samples[i] * 32768.0f), -32768.0f, 32767.0f);
        qToLittleEndian<qint16>(qint16(scaled), target + i * 2);
    }
    return out;
}
