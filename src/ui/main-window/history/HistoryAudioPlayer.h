#pragma once

#include <QObject>
#include <QUrl>
#include <QUuid>

#include <optional>

class ClipPlayer;

// Plays the saved audio of one dictation record at a time for the whole main window; every play control compares
// playingID with its own record. Starting a record stops whatever plays. Main thread.
class HistoryAudioPlayer final : public QObject {
    Q_OBJECT
public:
    explicit HistoryAudioPlayer(ClipPlayer &clip, QObject *parent = nullptr);

    const std::optional<QUuid> &playingID() const { return m_playingID; }
    bool isPlaying(const QUuid &id) const { return m_playingID && *m_playingID == id; }
    // Whether the record's play was taken but does not sound yet: the player is still being loaded. It counts as
    // playing meanwhile (a second toggle stops it); playingChanged says when it sounds.
    bool isStarting(const QUuid &id) const;

    // Why no record can be played, as the user is told where the play buttons are: a library the player loads is
    // missing. Set by a toggle that could not open its clip or by a clip that could not start once the player was
    // loaded, cleared by a toggle that could open one.
    const std::optional<QString> &problem() const { return m_problem; }

    // Stops the record when it is the one playing; otherwise stops what plays and starts it. A file that cannot be
    // opened or played leaves the player idle; only a missing library is reported (problem()).
    void toggle(const QUuid &id, const QUrl &url);
    // Stops and forgets the current clip; nothing happens when idle.
    void stop();

Q_SIGNALS:
    void playingChanged();
    void problemChanged();

private:
    void clipEnded(quint64 generation);
    void setPlayingID(std::optional<QUuid> id);
    void setProblem(std::optional<QString> problem);

    ClipPlayer &m_clip;
    std::optional<QUuid> m_playingID;
    std::optional<QString> m_problem;
    bool m_hasClip = false;
    // Counts the clips started; the end of an earlier clip, still queued when another one started, is ignored.
    quint64 m_generation = 0;
};
