#include "TestUtil.h"

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioCaptureError.h"
#include "audio/AudioInputDevice.h"
#include "platform/linux/QtAudioInput.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Whatever sound server this machine has (often none): the device list is consistent, and a start either captures
// or fails with the capture errors, never crashes.
TEST(QtAudioInputTest, StartsOrFailsCleanlyOnThisMachine)
{
    QtAudioInput input;
    const QList<AudioInputDevice> devices = AudioInputDevice::all(input);
    for (const AudioInputDevice &device : devices) {
        EXPECT_FALSE(device.uid.isEmpty());
        EXPECT_FALSE(device.name.isEmpty());
    }

    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    AudioCaptureEngine engine(input, settings);
    try {
        auto stream = engine.start();
        drainEvents();
        engine.stop();
        EXPECT_TRUE(stream->isFinished());
    } catch (const AudioCaptureError &error) {
        EXPECT_FALSE(error.message().isEmpty());
        if (devices.isEmpty()) {
            EXPECT_EQ(error.kind(), AudioCaptureError::Kind::formatUnsupported);
        }
    }
    engine.stop();
}
