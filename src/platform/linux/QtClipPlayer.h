#pragma once

#include "platform/ClipPlayer.h"

#include <QUrl>

class QAudioOutput;
class QMediaPlayer;

// The clip player over QMediaPlayer and the default audio output. Opening is asynchronous in Qt: a file that exists
// but does not decode is reported later, and then counts as the end of that clip. The media backend is loaded on
// the first clip, not at start-up.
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
    void endClip(quint64 generation);
    // Built on the first clip: the media backend is loaded only when something is played.
    QMediaPlayer *player();

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
    QUrl m_source;
    // Counts the clips opened; a late report of an earlier one is ignored.
    quint64 m_generation = 0;
    bool m_active = false;
};
