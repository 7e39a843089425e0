#pragma once

#include "speech/SpeakerSession.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class DesktopServices;
class QLabel;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;
class SpeakerAudioPlayer;
class SpeakerSessionStore;

// The main window's page of speaker recordings: one card per recording, newest first, to play it, show it in the
// file manager as a WAV file, or delete it after a confirmation. A recording is converted to a WAV beside it the
// first time it is played or revealed; later plays use that file. Conversions run off the main thread and outlive
// the page: they reach it only through a guarded pointer and still hand their file to the shared player. Main
// thread.
class SpeakerPage final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        SpeakerSessionStore &store;
        SpeakerAudioPlayer &player;
        DesktopServices &desktop;
        // Converts a recording into a WAV (source, destination, how long its session can have lasted in
        // milliseconds); throws with the reason. Runs on a worker thread.
        std::function<void(const QString &, const QString &, std::optional<qint64>)> decode;
    };

    explicit SpeakerPage(Services services, QWidget *parent = nullptr);

    // The page's own state, as it shows it.
    const std::optional<SpeakerSession> &confirmDelete() const { return m_confirmDelete; }
    const QSet<QUuid> &busyIDs() const { return m_busy; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    QMessageBox *confirmation() const;

    void togglePlay(const SpeakerSession &session);
    void reveal(const SpeakerSession &session);
    // Asks for confirmation before deleting.
    void requestDelete(const SpeakerSession &session);
    // The confirmation's "删除": stops any playback and deletes the recording waiting for confirmation.
    void deleteConfirmed();

    // The recording's WAV, converted first when there is none yet; nothing (with the reason above the list) when
    // the recording is gone or cannot be converted.
    static QCoro::Task<std::optional<QString>> ensureWAV(QPointer<SpeakerPage> page, Services services,
                                                         SpeakerSession session);

private:
    void setErrorText(std::optional<QString> text);
    void setBusy(const QUuid &id, bool busy);
    void rebuild();

    Services m_services;
    std::optional<SpeakerSession> m_confirmDelete;
    // Every recording being converted: its row shows the progress indicator and it is never decoded twice at once.
    QSet<QUuid> m_busy;
    std::optional<QString> m_errorText;
    QWidget *m_empty = nullptr;
    QScrollArea *m_list = nullptr;
    QWidget *m_errorLine = nullptr;
    QLabel *m_errorLabel = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QPointer<QMessageBox> m_confirmation;
};
