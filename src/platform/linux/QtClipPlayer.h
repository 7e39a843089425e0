#pragma once

#include "platform/ClipPlayer.h"

#include <qcoro/qcorotask.h>

#include <memory>

class PluginModule;

// The clip player of the media module (libquillon-multimedia.so, offering MediaPlugin), to which every call is
// forwarded: Qt Multimedia and its backend are loaded on the first clip, not at start-up, and on a worker thread, so
// that the interface keeps answering meanwhile (the first load takes seconds on a busy machine). Until then a clip is
// accepted if its file is there, and a play of it is starting (isStarting) until it sounds (started) or turns out
// unplayable (finished). Opening is asynchronous in Qt too: a file that exists but does not decode is reported later,
// and then counts as the end of that clip. Without the module nothing plays, and missingLibrary() says why.
class QtClipPlayer final : public ClipPlayer {
    Q_OBJECT
public:
    // media: the media module (PluginModule::media() in the application); outlives the player.
    explicit QtClipPlayer(PluginModule &media, QObject *parent = nullptr);
    ~QtClipPlayer() override;

    bool open(const QString &path) override;
    bool play() override;
    void stop() override;
    bool isPlaying() const override;
    bool isStarting() const override;
    std::optional<QString> missingLibrary() const override;

private:
    // Maps the module and prepares its backend on a worker, makes the module's player here, then hands it the clip
    // that waited.
    QCoro::Task<void> load();
    void loaded(std::unique_ptr<ClipPlayer> clip);

    PluginModule &m_media;
    // The module's player, made once the module is loaded; null before and without the module.
    std::unique_ptr<ClipPlayer> m_clip;
    bool m_loading = false;
    // The clip opened before the module's player was there, and whether it was started.
    QString m_waitingPath;
    bool m_waitingPlay = false;
};
