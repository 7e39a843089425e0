#pragma once

#include <opus.h>

#include <memory>

// The functions of the Opus codec library that this program calls, loaded at their first use instead of with the
// program: only the microphone device's audio and the speaker recordings are Opus, so a start need not map and
// relocate libopus. Any thread.
#define QUILLON_OPUS_FUNCTIONS(X) \
    X(opus_decode) \
    X(opus_decoder_create) \
    X(opus_decoder_destroy)

struct OpusLibrary {
#define QUILLON_OPUS_POINTER(name) decltype(&::name) name = nullptr;
    QUILLON_OPUS_FUNCTIONS(QUILLON_OPUS_POINTER)
#undef QUILLON_OPUS_POINTER

    // libopus.so.0, loaded by the first call; null when it or one of its functions is missing (said once in the
    // log), as on a desktop without the library.
    static const OpusLibrary *get();
    // The library of that name, loaded now; null when it or one of its functions is missing (logged).
    static std::unique_ptr<OpusLibrary> load(const char *soname);
};
