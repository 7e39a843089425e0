#pragma once

#include <QString>

#include <mutex>

// A shared module of ours, installed beside the executable and loaded at its first use. Libraries that only some
// features need (the keyring's, the media player's, the Bluetooth central's) are linked into such a module instead
// of the program, so that a start does not map and relocate them. Any thread.
class SharedModule {
public:
    // fileName: the module's file in the executable's folder ("libquillon-secrets.so").
    explicit SharedModule(QString fileName);
    SharedModule(const SharedModule &) = delete;
    SharedModule &operator=(const SharedModule &) = delete;

    // The named function, the module loaded first; null when the module or the function is missing (logged once).
    void *symbol(const char *name);
    // The folder modules are loaded from: the running executable's.
    static QString folder();
    // The media module (libquillon-multimedia.so): Qt Multimedia's clip and cue players, one for the process.
    static SharedModule &media();

private:
    QString m_fileName;
    std::once_flag m_loaded;
    void *m_handle = nullptr;
};
