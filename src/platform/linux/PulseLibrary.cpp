#include "platform/linux/PulseLibrary.h"

#include "support/Log.h"

#include <dlfcn.h>

#include <mutex>

const PulseLibrary *PulseLibrary::get()
{
    static std::once_flag loaded;
    static PulseLibrary library;
    static bool complete = false;
    std::call_once(loaded, [] {
        // Never closed: the library's threads and callbacks may run until the process ends.
        void *handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            Log::line(QStringLiteral("[Audio] libpulse.so.0 cannot be loaded: %@"), {QString::fromLocal8Bit(dlerror())});
            return;
        }
        complete = true;
#define QUILLON_PULSE_RESOLVE(name)                                                                                    \
    library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                                         \
    if (!library.name) {                                                                                               \
        Log::line(QStringLiteral("[Audio] libpulse.so.0 has no %@"), {QStringLiteral(#name)});                           \
        complete = false;                                                                                              \
    }
        QUILLON_PULSE_FUNCTIONS(QUILLON_PULSE_RESOLVE)
#undef QUILLON_PULSE_RESOLVE
    });
    return complete ? &library : nullptr;
}
