#include "platform/linux/SoxrLibrary.h"

#include "platform/linux/DynamicLibrary.h"

#include <thread>

std::unique_ptr<SoxrLibrary> SoxrLibrary::load(const char *soname)
{
    void *handle = DynamicLibrary::open(soname);
    if (!handle)
        return nullptr;
    auto library = std::make_unique<SoxrLibrary>();
    bool complete = true;
#define QUILLON_SOXR_RESOLVE(name)                                                                                     \
    library->name = reinterpret_cast<decltype(&::name)>(DynamicLibrary::symbol(handle, soname, #name));                \
    complete = complete && library->name;
    QUILLON_SOXR_FUNCTIONS(QUILLON_SOXR_RESOLVE)
#undef QUILLON_SOXR_RESOLVE
    if (!complete)
        return nullptr;
    return library;
}

const SoxrLibrary *SoxrLibrary::get()
{
    static const std::unique_ptr<SoxrLibrary> library = load("libsoxr.so.0");
    return library.get();
}

void SoxrLibrary::loadAhead()
{
    std::thread([] { get(); }).detach();
}
