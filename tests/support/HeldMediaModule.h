#pragma once

#include "platform/linux/PluginModule.h"

#include <QList>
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

    struct PlayerMade {
        qint64 at = 0;  // steady clock, nanoseconds
        QString thread; // "main", or the thread's name
    };
    // The clip players the module has made, in order.
    QList<PlayerMade> playersMade() const;

private:
    QTemporaryDir m_folder;
    const QString m_latch;
    PluginModule m_module;
};
