// Compiles a shared precompiled header once for all the targets that reuse it.
