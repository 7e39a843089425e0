/*
 * Sizes one sample by its format; bytesPerFrame multiplies this by the channel count, so stereo
 * int16 takes 4 bytes.
 */
#include "platform/AudioInput.h"

int AudioInput::Format::bytesPerSample() const
{
    switch (sampleFormat) {
    case SampleFormat::uint8:
        return 1;
    case SampleFormat::int16:
        return 2;
    case SampleFormat::int32:
    case SampleFormat::float32:
        return 4;
    }
    return 0;
}

#include "moc_AudioInput.cpp"
