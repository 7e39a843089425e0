#pragma once

#include "platform/ClipPlayer.h"

#include <memory>

class PluginModule;

// The clip player of the media module (libquillon-multimedia.so, offering MediaPlugin), to which every call is
// forwarded: Qt Multimedia and its backend are loaded on the first clip, not at start-up. Opening is asynchronous in
// Qt: a file that exists but does not decode is reported later, and then counts as the end of that clip. Without the
// module nothing opens, and missingLibrary() says why.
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
    std::optional<QString> missingLibrary() const override;

private:
    // The module's player, made on the first clip; null without the module.
    ClipPlayer *clip();

    PluginModule &m_media;
    std::unique_ptr<ClipPlayer> m_clip;
};
