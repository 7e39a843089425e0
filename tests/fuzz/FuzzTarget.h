#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What a fuzz target defines: libFuzzer's entry point, and optionally its start-up hook. The same sources link
// either to our own driver (FuzzDriver.cpp, which replays a seed folder and mutations of it, so ctest runs them with
// any compiler) or to libFuzzer (-DQUILLON_LIBFUZZER=ON with clang) for longer hunts by hand.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

// A broken invariant is a finding like a crash: the message names it and abort() hands the input to whichever
// driver runs the target (ours writes it out, libFuzzer keeps it as a crash file).
#define FUZZ_CHECK(condition, message)                                                                                 \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz invariant broken at %s:%d: %s (%s)\n", __FILE__, __LINE__, message,             \
                         #condition);                                                                                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
