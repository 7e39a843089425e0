#include "platform/linux/PulseLibrary.h"

// Named here too, though the header brings it: this file uses its names itself.
#include <pulse/pulseaudio.h>

const PulseLibrary *PulseLibrary::get()
{
    // Never closed: the library's threads and callbacks may run until the process ends.
    static const std::unique_ptr<PulseLibrary> library = DynamicLibrary::load<PulseLibrary>(kSoname);
    return library.get();
}
