#pragma once

#include "platform/AudioInput.h"

#include <QByteArray>

#include <memory>
#include <vector>

struct soxr;
struct SoxrLibrary;

// Converts captured frames of any supported input format to 16 kHz mono signed 16-bit little-endian PCM: channels
// are averaged, the rate is changed by libsoxr, which keeps its filter state (the resampling remainder) from one
// buffer to the next. Input already at 16 kHz is not resampled, so it passes through sample for sample.
class PcmConverter {
public:
    static constexpr int kOutputRate = 16000;

    // Null when the format cannot be converted (no rate, no channels, or the resampler cannot be made). resampler:
    // libsoxr's functions (SoxrLibrary::get()); without them (null) only 16 kHz input can be converted.
    static std::unique_ptr<PcmConverter> create(const AudioInput::Format &input, const SoxrLibrary *resampler);
    ~PcmConverter();

    PcmConverter(const PcmConverter &) = delete;
    PcmConverter &operator=(const PcmConverter &) = delete;

    // Whole frames in; a trailing partial frame is kept for the next call.
    QByteArray convert(const QByteArray &frames);
    // The end of the input: what the resampler's filter still holds. The converter takes no input after it.
    QByteArray flush();

private:
    PcmConverter(const AudioInput::Format &input, const SoxrLibrary *soxr);
    static QByteArray toInt16(const std::vector<float> &samples);

    AudioInput::Format m_input;
    const SoxrLibrary *m_soxr;
    struct soxr *m_resampler = nullptr;
    QByteArray m_partialFrame;
};
