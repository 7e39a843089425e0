#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Plays one audio file at a time, once, from its start, at the default volume. Main thread.
class ClipPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ClipPlayer() override = default;

    // Makes the file the current clip (any earlier one is dropped); false when it cannot be opened.
    virtual bool open(const QString &path) = 0;
    // Starts the current clip; false when it cannot start.
    virtual bool play() = 0;
    // Stops and drops the current clip; emits nothing. Harmless without a clip.
    virtual void stop() = 0;
    // Whether the current clip is sounding now: false before play, after stop and once it ran to its end.
    virtual bool isPlaying() const = 0;
    // Whether the current clip was started but waits for the player to be ready (its library loading in the
    // background): from a play that returned true until started() or finished().
    virtual bool isStarting() const { return false; }
    // Why no clip can be played at all (a library this program loads is missing), as the user is told; none when
    // each clip decides. Known once an open has tried.
    virtual std::optional<QString> missingLibrary() const { return std::nullopt; }

Q_SIGNALS:
    // The current clip is over: it ran to its end, or it turned out later that it cannot be played. Emitted on the
    // main thread, never from inside open, play or stop, and never for a clip already stopped or replaced.
    void finished();
    // The current clip, started while the player was not ready, is sounding now. Emitted on the main thread, never
    // from inside open, play or stop.
    void started();
};
