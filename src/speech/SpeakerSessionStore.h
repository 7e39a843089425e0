#pragma once

#include "speech/SpeakerSession.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class StoreIO;

// The speaker recordings, newest first, kept in "speaker.json" (rewritten whole after each change); their audio in
// the folder "speaker-audio" beside it. Files are written and removed on the store I/O queue. Main thread.
class SpeakerSessionStore : public QObject {
    Q_OBJECT
public:
    explicit SpeakerSessionStore(StoreIO &io, QObject *parent = nullptr);

    const QList<SpeakerSession> &sessions() const { return m_sessions; }

    // Ends every session left open by an earlier run: at its start plus its recorded audio, which comes from the
    // recording file when that can be read (what was saved last may be older), else from the stored duration.
    void closeDanglingSessions();
    // A new open session at the front, saved; with the path of its recording (the folder is not created).
    std::pair<SpeakerSession, QString> create();
    // How long the session can have lasted, in milliseconds: from its start to its end (now while it runs), with a
    // second to spare for the rounding of the stored times. Its recording's gaps cannot add up to more.
    qint64 possibleLengthMs(const SpeakerSession &session) const;
    // The recording's path when the file exists.
    std::optional<QString> audioURL(const SpeakerSession &session) const;
    // Removes the session; its recording and WAV are removed in the background. An unknown id changes nothing.
    void remove(const QUuid &id);
    // Changes the session with that id and saves; false (and nothing saved) when no session has it.
    bool update(const QUuid &id, const std::function<void(SpeakerSession &)> &change);
    void save();

    QString audioDirectory() const;
    // The WAV converted from a recording: the same name with the extension "wav", beside it.
    static QString wavPathFor(const QString &recordingPath);

Q_SIGNALS:
    void sessionsChanged();

private:
    std::optional<QString> recordingPath(const SpeakerSession &session) const;

    StoreIO &m_io;
    QString m_path;
    QList<SpeakerSession> m_sessions;
};
