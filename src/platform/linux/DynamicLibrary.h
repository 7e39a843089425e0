#pragma once

// Loading a system library by its soname at the first use of one of its functions, for the tables of audio functions
// that stand in for linking it (PulseLibrary, SoxrLibrary, OpusLibrary). What is missing is said in the log. Any
// thread.
namespace DynamicLibrary {

// The library, loaded now and never closed (what was made from it may live until the process ends); null when it
// cannot be loaded.
void *open(const char *soname);
// The named function of an opened library; null when it has none.
void *symbol(void *handle, const char *soname, const char *name);

} // namespace DynamicLibrary
