#pragma once

#include "platform/ClipPlayer.h"
#include "platform/CuePlayer.h"

#include <QByteArray>
#include <QtPlugin>

#include <memory>

// The interface of the media module (libquillon-multimedia.so), a Qt plugin loaded at the first sound: the players
// that need Qt Multimedia. Loaded, and its players made and used, on the sound thread (SoundThread), whose event loop
// they need.
class MediaPlugin {
public:
    virtual ~MediaPlugin() = default;
    // A clip player over the default audio output; its media backend loads with its first clip.
    virtual std::unique_ptr<ClipPlayer> createClipPlayer() = 0;
    // A cue of 16-bit PCM samples (rate in Hz, one or two channels) over the default audio output; silent without
    // an output device.
    virtual std::unique_ptr<CuePlayer> createCuePlayer(int rate, int channels, const QByteArray &samples) = 0;
};

#define QUILLON_MEDIA_PLUGIN_IID "cn.torvek.quillon.MediaPlugin/3"
Q_DECLARE_INTERFACE(MediaPlugin, QUILLON_MEDIA_PLUGIN_IID)
