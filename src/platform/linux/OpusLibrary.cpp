/*
 * Loads Opus at first use and keeps that one result, even null.
 */
#include "platform/linux/OpusLibrary.h"

const OpusLibrary *OpusLibrary::get()
{
    static const std::unique_ptr<OpusLibrary> library = DynamicLibrary::load<OpusLibrary>(kSoname);
    return library.get();
}
