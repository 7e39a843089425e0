#include "platform/linux/OpusLibrary.h"

#include "platform/linux/DynamicLibrary.h"

std::unique_ptr<OpusLibrary> OpusLibrary::load(const char *soname)
{
    void *handle = DynamicLibrary::open(soname);
    if (!handle)
        return nullptr;
    auto library = std::make_unique<OpusLibrary>();
    bool complete = true;
#define QUILLON_OPUS_RESOLVE(name)                                                                                     \
    library->name = reinterpret_cast<decltype(&::name)>(DynamicLibrary::symbol(handle, soname, #name));                \
    complete = complete && library->name;
    QUILLON_OPUS_FUNCTIONS(QUILLON_OPUS_RESOLVE)
#undef QUILLON_OPUS_RESOLVE
    if (!complete)
        return nullptr;
    return library;
}

const OpusLibrary *OpusLibrary::get()
{
    static const std::unique_ptr<OpusLibrary> library = load("libopus.so.0");
    return library.get();
}
