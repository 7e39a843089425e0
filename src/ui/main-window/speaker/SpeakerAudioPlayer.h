#pragma once

#include <QObject>
#include <QString>

#include <optional>

class ClipPlayer;

// Plays one speaker recording's WAV at a time for the whole application; it outlives the page, so playback goes on
// when the user leaves it. It takes no notice of a clip's end: after a file played to its end, playingURL still
// names it and the next toggle of that file plays it again from the start. Main thread.
class SpeakerAudioPlayer final : public QObject {
    Q_OBJECT
public:
    explicit SpeakerAudioPlayer(ClipPlayer &clip, QObject *parent = nullptr);

    // The file last handed to the player, also when it could not be opened.
    const std::optional<QString> &playingURL() const { return m_playingURL; }
    bool hasPlayer() const { return m_hasPlayer; }

    // Stops the file when it is the one sounding; otherwise stops whatever plays and plays it from its start. A file
    // that cannot be opened or played is ignored silently, unless no file can be played at all (missingLibrary).
    void toggle(const QString &path);
    // Stops any playback and forgets the file.
    void stop();
    // Why no file can be played at all (the sound module or its library is missing), as the user is told.
    std::optional<QString> missingLibrary() const;

Q_SIGNALS:
    // A file that was starting could not play because a library turned out to be missing (missingLibrary): the first
    // play waits for the sound module to load, so this is known only after the toggle.
    void missingLibraryFound();

private:
    ClipPlayer &m_clip;
    bool m_hasPlayer = false;
    std::optional<QString> m_playingURL;
};
