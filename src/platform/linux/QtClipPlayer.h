#pragma once

#include "platform/ClipPlayer.h"

class PluginModule;
class SoundClip;

// The clip player of the media module (libquillon-multimedia.so, offering MediaPlugin), whose player lives on the
// sound thread (SoundThread): Qt Multimedia and its backend are loaded there on the first clip, not at start-up, and
// every call is posted to it, so that the interface keeps answering whatever the module, the backend or the sound
// server take (the first load takes seconds on a busy machine). Until the module's player is there a clip is
// accepted if its file is there, and a play of it is starting (isStarting) until it sounds (started) or turns out
// unplayable (finished). Opening is asynchronous: a file that exists but does not decode is reported later, and then
// counts as the end of that clip. Without the module nothing plays, and missingLibrary() says why.
// prepare has the module's player made ahead, so that the first play sounds as soon as a later one.
class QtClipPlayer final : public ClipPlayer {
    Q_OBJECT
public:
    // media: the media module (PluginModule::media() in the application); outlives the player.
    explicit QtClipPlayer(PluginModule &media, QObject *parent = nullptr);
    ~QtClipPlayer() override;

    // The sound thread loads the module and makes its player (with it Qt Multimedia and its backend), at the lowest
    // priority of that thread's events, so that a clip asked for meanwhile goes first. Once: the player is made once,
    // whether by this or by the first clip. Nothing is reported to this thread.
    void prepare();

    bool open(const QString &path) override;
    bool play() override;
    void stop() override;
    bool isPlaying() const override;
    bool isStarting() const override;
    std::optional<QString> missingLibrary() const override;

private:
    // The sound thread's player, made at the first clip or by prepare.
    SoundClip *side();
    void clipStarted(quint64 clip);
    void clipEnded(quint64 clip);

    PluginModule &m_media;
    SoundClip *m_side = nullptr; // lives on the sound thread, deleted there
    bool m_prepared = false;
    // Counts the clips opened; a report about an earlier one is dropped.
    quint64 m_clip = 0;
    bool m_open = false;
    bool m_playing = false;
    bool m_starting = false;
};
