#pragma once

#include "platform/ClipPlayer.h"

#include <QPointer>

// The clip player over QMediaPlayer and the default audio output, which live in the media module (MediaModule):
// Qt Multimedia and its backend are loaded on the first clip, not at start-up. Opening is asynchronous in Qt: a file
// that exists but does not decode is reported later, and then counts as the end of that clip. Without the module
// nothing opens.
class QtClipPlayer final : public ClipPlayer {
    Q_OBJECT
public:
    explicit QtClipPlayer(QObject *parent = nullptr);
    ~QtClipPlayer() override;

    bool open(const QString &path) override;
    bool play() override;
    void stop() override;
    bool isPlaying() const override;

private:
    // The module's player, made on the first clip; null without the module.
    QObject *clip();

    QPointer<QObject> m_clip;
};
