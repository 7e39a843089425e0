#pragma once

#include "platform/AudioInput.h"

#include <QByteArray>

#include <memory>
#include <vector>

struct soxr;

// Converts captured frames of any supported input format to 16 kHz mono signed 16-bit little-endian PCM: channels
// are averaged, the rate is changed by libsoxr, which keeps its filter state (the resampling remainder) from one
// buffer to the next. Input already at 16 kHz is not resampled, so it passes through sample for sample.
class PcmConverter {
public:
    static constexpr int kOutputRate = 16000;

    // Null when the format cannot be converted (no rate, no channels, or the resampler cannot be made).
    static std::unique_ptr<PcmConverter> create(const AudioInput::Format &input);
    ~PcmConverter();

    PcmConverter(const PcmConverter &) = delete;
    PcmConverter &operator=(const PcmConverter &) = delete;

    // Whole frames in; a trailing partial frame is kept for the next call.
    QByteArray convert(const QByteArray &frames);
    // The end of the input: what the resampler's filter still holds. The converter takes no input after it.
    QByteArray flush();

private:
    explicit PcmConverter(const AudioInput::Format &input);
    static QByteArray toInt16(const std::vector<float> &samples);

    AudioInput::Format m_input;
    struct soxr *m_resampler = nullptr;
    QByteArray m_partialFrame;
};
