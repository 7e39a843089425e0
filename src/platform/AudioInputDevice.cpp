/*
 * Turns the inputs AudioInput reports into picker entries in a single pass.
 */
#include "platform/AudioInputDevice.h"

#include "platform/AudioInput.h"

QList<AudioInputDevice> AudioInputDevice::all(const AudioInput &input)
{
    QList<AudioInputDevice> out;
    for (const AudioInput::Device &device : input.devices()) {
        // An empty id must not get through: AudioInput::start and format take it as the default
        // input.
        if (device.maxChannels < 1 || device.id.isEmpty())
            continue;
        out.append(AudioInputDevice{device.id, device.name.isEmpty() ? QStringLiteral("未知设备") : device.name});
    }
    return out;
}
