#include "LogCapture.h"

#include "platform/linux/OpusLibrary.h"
#include "platform/linux/SoxrLibrary.h"

#include <gtest/gtest.h>

// The resampler and the Opus codec are loaded at their first use, not linked: the installed libraries give every
// function the program calls.
TEST(DynamicLibraryTest, TheInstalledResamplerAndCodecLoadWhole)
{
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
        EXPECT_FALSE(SoxrLibrary::load("libquillon-absent.so.0"));
        EXPECT_FALSE(OpusLibrary::load("libquillon-absent.so.0"));
        ASSERT_EQ(log.lines().size(), 2) << log.text().toStdString();
        for (const QString &line : log.lines())
            EXPECT_TRUE(line.startsWith("[Audio] libquillon-absent.so.0 cannot be loaded: ")) << line.toStdString();
    }
    {
        LogCapture log;
        EXPECT_FALSE(SoxrLibrary::load("libopus.so.0"));
        EXPECT_EQ(log.lines(),
                  (QStringList{"[Audio] libopus.so.0 has no soxr_create", "[Audio] libopus.so.0 has no soxr_delete",
                               "[Audio] libopus.so.0 has no soxr_io_spec", "[Audio] libopus.so.0 has no soxr_process",
                               "[Audio] libopus.so.0 has no soxr_quality_spec"}));
    }
    {
        LogCapture log;
        EXPECT_FALSE(OpusLibrary::load("libsoxr.so.0"));
        EXPECT_EQ(log.lines(), (QStringList{"[Audio] libsoxr.so.0 has no opus_decode",
                                            "[Audio] libsoxr.so.0 has no opus_decoder_create",
                                            "[Audio] libsoxr.so.0 has no opus_decoder_destroy"}));
    }
}
