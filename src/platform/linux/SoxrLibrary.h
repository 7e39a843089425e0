#pragma once

#include "platform/linux/DynamicLibrary.h"

#include <soxr.h>

// The functions of the resampler library that this program calls, loaded at their first use instead of with the
// program: libsoxr and the OpenMP runtime it brings (libgomp) would otherwise be mapped and relocated by every
// start, before the tray icon. Any thread.
#define QUILLON_SOXR_FUNCTIONS(X) \
    X(soxr_create) \
    X(soxr_delete) \
    X(soxr_io_spec) \
    X(soxr_process) \
    X(soxr_quality_spec)

struct SoxrLibrary {
    QUILLON_LIBRARY_TABLE(QUILLON_SOXR_FUNCTIONS)

    static constexpr const char *kSoname = "libsoxr.so.0";
    // The Debian package that installs it.
    static constexpr const char *kPackage = "libsoxr0";
    // The library, loaded by the first call; null when it or one of its functions is missing (said once in the
    // log), as on a desktop without the library.
    static const SoxrLibrary *get();
    // Starts that first load on a thread of its own, for a caller that knows the library will soon be needed.
    static void loadAhead();
};
