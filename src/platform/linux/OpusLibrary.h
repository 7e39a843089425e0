#pragma once

#include "platform/linux/DynamicLibrary.h"

#include <opus.h>

// The functions of the Opus codec library that this program calls, loaded at their first use instead of with the
// program: only the microphone device's audio and the speaker recordings are Opus, so a start need not map and
// relocate libopus. Any thread.
#define QUILLON_OPUS_FUNCTIONS(X) \
    X(opus_decode) \
    X(opus_decoder_create) \
    X(opus_decoder_destroy)

struct OpusLibrary {
    QUILLON_LIBRARY_TABLE(QUILLON_OPUS_FUNCTIONS)

    static constexpr const char *kSoname = "libopus.so.0";
    // The Debian package that installs it.
    static constexpr const char *kPackage = "libopus0";
    // The library, loaded by the first call; null when it or one of its functions is missing (said once in the
    // log), as on a desktop without the library.
    static const OpusLibrary *get();
};
