/*
 * Wraps dlopen and dlsym so that a failure is logged with the soname and returned as null.
 */
#include "platform/linux/DynamicLibrary.h"

#include "support/Log.h"

#include <dlfcn.h>

void *DynamicLibrary::open(const char *soname)
{
    // RTLD_NOW makes unresolved functions fail the load here, not at a later call.
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        Log::line(QStringLiteral("[Library] %@ cannot be loaded: %@"),
                  {QString::fromLocal8Bit(soname), QString::fromLocal8Bit(dlerror())});
    return handle;
}

void *DynamicLibrary::symbol(void *handle, const char *soname, const char *name)
{
    void *function = dlsym(handle, name);
    if (!function)
        Log::line(QStringLiteral("[Library] %@ has no %@"),
                  {QString::fromLocal8Bit(soname), QString::fromLatin1(name)});
    return function;
}
