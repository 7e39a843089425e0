#include "LogCapture.h"

#include "platform/linux/OpusLibrary.h"
#include "platform/linux/PulseLibrary.h"
#include "platform/linux/SoxrLibrary.h"

// Named here too, though the header brings it: this file uses its names itself.
#include <pulse/pulseaudio.h>

#include <gtest/gtest.h>

// The sound server's client, the resampler and the Opus codec are loaded at their first use, not linked: the
// installed libraries give every function the program calls.
TEST(DynamicLibraryTest, TheInstalledResamplerAndCodecLoadWhole)
{
    EXPECT_TRUE(PulseLibrary::get());

    const SoxrLibrary *soxr = SoxrLibrary::get();
    ASSERT_TRUE(soxr);
    EXPECT_EQ(SoxrLibrary::get(), soxr) << "loaded once";
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr->soxr_create(48000, 16000, 1, &error, nullptr, nullptr, nullptr);
    ASSERT_TRUE(resampler) << error;
    soxr->soxr_delete(resampler);

    const OpusLibrary *opus = OpusLibrary::get();
    ASSERT_TRUE(opus);
    int status = OPUS_INTERNAL_ERROR;
    OpusDecoder *decoder = opus->opus_decoder_create(16000, 1, &status);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(status, OPUS_OK);
    opus->opus_decoder_destroy(decoder);
}

// A library that is missing, or that lacks a function the program calls, gives no table of functions, and the log
// says which.
TEST(DynamicLibraryTest, AMissingLibraryOrFunctionGivesNone)
{
    {
        LogCapture log;
        EXPECT_FALSE(DynamicLibrary::load<SoxrLibrary>("libquillon-absent.so.0"));
        EXPECT_FALSE(DynamicLibrary::load<OpusLibrary>("libquillon-absent.so.0"));
        EXPECT_FALSE(DynamicLibrary::load<PulseLibrary>("libquillon-absent.so.0"));
        ASSERT_EQ(log.lines().size(), 3) << log.text().toStdString();
        for (const QString &line : log.lines())
            EXPECT_TRUE(line.startsWith("[Library] libquillon-absent.so.0 cannot be loaded: ")) << line.toStdString();
    }
    {
        LogCapture log;
        EXPECT_FALSE(DynamicLibrary::load<SoxrLibrary>("libopus.so.0"));
        EXPECT_EQ(log.lines(), (QStringList{"[Library] libopus.so.0 has no soxr_create",
                                            "[Library] libopus.so.0 has no soxr_delete",
                                            "[Library] libopus.so.0 has no soxr_io_spec",
                                            "[Library] libopus.so.0 has no soxr_process",
                                            "[Library] libopus.so.0 has no soxr_quality_spec"}));
    }
    {
        LogCapture log;
        EXPECT_FALSE(DynamicLibrary::load<OpusLibrary>("libsoxr.so.0"));
        EXPECT_EQ(log.lines(), (QStringList{"[Library] libsoxr.so.0 has no opus_decode",
                                            "[Library] libsoxr.so.0 has no opus_decoder_create",
                                            "[Library] libsoxr.so.0 has no opus_decoder_destroy"}));
    }
}
