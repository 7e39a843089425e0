/*
 * Keeps the session list in memory, loaded once by the constructor, and passes changes on to the
 * store I/O. The methods that change the list keep one order: edit m_sessions, start the save,
 * then emit sessionsChanged(), so listeners find the new list. Paths made from stored names go
 * through recordingPath(), which can refuse them; create() builds its own name and needs no such
 * check.
 */
#include "speech/SpeakerSessionStore.h"

#include "audio/RecorderFile.h"
#include "stores/StoreIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kSpeakerStoreName = QStringLiteral("Speaker");
const QString kAudioFolder = QStringLiteral("speaker-audio");

} // namespace

SpeakerSessionStore::SpeakerSessionStore(StoreIO &io, QObject *parent)
    : QObject(parent)
    , m_io(io)
    , m_path(io.filePath(QStringLiteral("speaker.json")))
{
    // When no list can be loaded, the store starts out empty.
    m_sessions = m_io.loadJSONFile<SpeakerSession>(m_path, kSpeakerStoreName).value_or(QList<SpeakerSession>{});
}

QString SpeakerSessionStore::wavPathFor(const QString &recordingPath)
{
    const QFileInfo info(recordingPath);
    // Replaces the last extension only: "A.B.qlop" becomes "A.B.wav".
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".wav"));
}

QString SpeakerSessionStore::audioDirectory() const
{
    return QDir(m_io.directory()).filePath(kAudioFolder);
}

std::optional<QString> SpeakerSessionStore::recordingPath(const SpeakerSession &session) const
{
    // The name comes from a file anyone may have edited: it must not lead out of the audio folder.
    if (!session.hasPlainAudioFileName())
        return std::nullopt;
    return QDir(audioDirectory()).filePath(session.audioFile);
}

void SpeakerSessionStore::closeDanglingSessions()
{
    bool changed = false;
    for (SpeakerSession &session : m_sessions) {
        if (session.endedAt)
            continue;
        // The duration is saved only when a recording ends, so after a crash the file knows more than the list.
        if (const auto path = recordingPath(session)) {
            // When the scan gives nothing, the stored duration stays as it was.
            if (const auto payload = scanRecordingPayloadBytes(*path))
                session.durationSec = recordingDurationSec(*payload);
        }
        // Seconds become whole milliseconds: a start at 10:00:00 with 2.5 s of audio ends at
        // 10:00:02.500.
        session.endedAt = session.startedAt.addMSecs(qint64(session.durationSec * 1000.0));
        changed = true;
    }
    if (changed) {
        save();
        Q_EMIT sessionsChanged();
    }
}

std::pair<SpeakerSession, QString> SpeakerSessionStore::create()
{
    SpeakerSession session;
    session.id = QUuid::createUuid();
    session.startedAt = m_io.clock().now();
    // Taken from the fresh id, so each session gets a file of its own.
    session.audioFile = session.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".qlop");
    m_sessions.prepend(session);
    save();
    Q_EMIT sessionsChanged();
    return {session, QDir(audioDirectory()).filePath(session.audioFile)};
}

qint64 SpeakerSessionStore::possibleLengthMs(const SpeakerSession &session) const
{
    constexpr qint64 kRoundingMs = 1000;
    const QDateTime end = session.endedAt.value_or(m_io.clock().now());
    // A clock set back during the recording would give a negative span, which counts as 0. Five
    // seconds give 5000 + 1000 = 6000 ms.
    return std::max<qint64>(0, session.startedAt.msecsTo(end)) + kRoundingMs;
}

std::optional<QString> SpeakerSessionStore::audioURL(const SpeakerSession &session) const
{
    auto path = recordingPath(session);
    if (!path || !QFileInfo(*path).isFile())
        return std::nullopt;
    return path;
}

void SpeakerSessionStore::remove(const QUuid &id)
{
    const auto it = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                                 [&](const SpeakerSession &session) { return session.id == id; });
    if (it == m_sessions.cend())
        return;
    // Worked out before the erase, which invalidates the iterator.
    const auto recording = recordingPath(*it);
    m_sessions.erase(it);
    if (recording) {
        // The job holds its own copy of the path and touches no member, so it does not depend on
        // the store still existing.
        m_io.submit([recording = *recording] {
            QFile::remove(recording);
            QFile::remove(wavPathFor(recording));
        });
    }
    save();
    Q_EMIT sessionsChanged();
}

bool SpeakerSessionStore::update(const QUuid &id, const std::function<void(SpeakerSession &)> &change)
{
    for (SpeakerSession &session : m_sessions) {
        if (session.id != id)
            continue;
        // The callback gets the stored entry itself. It must not add or remove sessions, which
        // would invalidate this reference and the loop.
        change(session);
        save();
        Q_EMIT sessionsChanged();
        return true;
    }
    return false;
}

void SpeakerSessionStore::save()
{
    m_io.writeJSONFileAsync(m_sessions, m_path, kSpeakerStoreName);
}

#include "moc_SpeakerSessionStore.cpp"
