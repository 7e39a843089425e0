#pragma once

#include "platform/linux/PluginModule.h"

#include <QString>
#include <QTemporaryDir>

// The media module of bin/slow-media (a stand-in for libquillon-multimedia.so), whose load does not end until the
// test lets it (letTheLoadEnd): for tests of a load that blocks. Declare it before what uses it: at its end it lets the
// load go and waits until the sound thread is done with it and with what was handed to it for deletion.
class HeldMediaModule {
public:
    HeldMediaModule();
    ~HeldMediaModule();
    HeldMediaModule(const HeldMediaModule &) = delete;
    HeldMediaModule &operator=(const HeldMediaModule &) = delete;

    PluginModule &module() { return m_module; }
    void letTheLoadEnd();
    bool loadEnded() const;
    // Whether the module is mapped into this process, that is its load has begun.
    static bool mapped();

private:
    QTemporaryDir m_folder;
    const QString m_latch;
    PluginModule m_module;
};
