/*
 * Loads one shared soxr table, on demand or ahead.
 */
#include "platform/linux/SoxrLibrary.h"

#include <thread>

const SoxrLibrary *SoxrLibrary::get()
{
    static const std::unique_ptr<SoxrLibrary> library = DynamicLibrary::load<SoxrLibrary>(kSoname);
    return library.get();
}

void SoxrLibrary::loadAhead()
{
    // A get() meanwhile waits for the static's initialization.
    std::thread([] { get(); }).detach();
}
