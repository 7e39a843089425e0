#pragma once

#include <memory>

// Loading a system library by its soname at the first use of one of its functions, for the tables of functions that
// stand in for linking it (PulseLibrary, SoxrLibrary, OpusLibrary, the update check's libcrypto): a start need not map
// and relocate a library that only later features call. A table lists its functions once, by their C names, and gets
// all of them or none. What is missing is logged in one form: "[Library] <soname> cannot be loaded: <the loader's
// reason>" or "[Library] <soname> has no <function>". Any thread.
namespace DynamicLibrary {

// The library, loaded now and never closed (what was made from it may live until the process ends); null when it
// cannot be loaded (logged).
void *open(const char *soname);
// The named function of an opened library; null when it has none (logged).
void *symbol(void *handle, const char *soname, const char *name);

// The table of the library's functions, every one resolved; none when the library or any function is missing (each
// gap logged). Table is declared with QUILLON_LIBRARY_TABLE.
template <class Table> std::unique_ptr<Table> load(const char *soname)
{
    void *handle = open(soname);
    if (!handle)
        return nullptr;
    auto table = std::make_unique<Table>();
    bool complete = true;
    table->resolve([&](const char *name) {
        void *function = symbol(handle, soname, name);
        complete = complete && function;
        return function;
    });
    if (!complete)
        return nullptr;
    return table;
}

} // namespace DynamicLibrary

// The members of a table of a library's functions, from an X macro that lists them by their C names: a pointer of the
// function's own type per name, and resolve(), which DynamicLibrary::load calls to fill them.
//   #define QUILLON_OPUS_FUNCTIONS(X) X(opus_decode) X(opus_decoder_create)
//   struct OpusLibrary { QUILLON_LIBRARY_TABLE(QUILLON_OPUS_FUNCTIONS) };
#define QUILLON_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
#define QUILLON_LIBRARY_RESOLVE(name) name = reinterpret_cast<decltype(&::name)>(resolveOne(#name));
#define QUILLON_LIBRARY_TABLE(FUNCTIONS)                                                                               \
    FUNCTIONS(QUILLON_LIBRARY_POINTER)                                                                                 \
    template <class Resolve> void resolve(Resolve &&resolveOne)                                                        \
    {                                                                                                                  \
        FUNCTIONS(QUILLON_LIBRARY_RESOLVE)                                                                             \
    }
