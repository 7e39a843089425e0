#include "platform/linux/PulseLibrary.h"

#include "platform/linux/DynamicLibrary.h"

#include <mutex>

const PulseLibrary *PulseLibrary::get()
{
    static std::once_flag loaded;
    static PulseLibrary library;
    static bool complete = false;
    std::call_once(loaded, [] {
        // Never closed: the library's threads and callbacks may run until the process ends.
        void *handle = DynamicLibrary::open("libpulse.so.0");
        if (!handle)
            return;
        complete = true;
#define QUILLON_PULSE_RESOLVE(name)                                                                                    \
    library.name = reinterpret_cast<decltype(&::name)>(DynamicLibrary::symbol(handle, "libpulse.so.0", #name));       \
    complete = complete && library.name;
        QUILLON_PULSE_FUNCTIONS(QUILLON_PULSE_RESOLVE)
#undef QUILLON_PULSE_RESOLVE
    });
    return complete ? &library : nullptr;
}
