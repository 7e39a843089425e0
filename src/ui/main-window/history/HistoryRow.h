#pragma once

#include "stores/DictationRecord.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class HistoryAudioPlayer;
class QToolButton;

// One dictation of the history list: the delivered text (3 lines at most), in verbose mode the text after every
// stage, and a line with play/stop, time, application, counts and the details button. Holds no state of its own; the
// play control follows the shared player. Clicks on its texts reach the list it sits in, so the row is selected
// wherever it is clicked.
class HistoryRow final : public QWidget {
    Q_OBJECT
public:
    HistoryRow(const DictationRecord &record, std::optional<QUrl> audioURL, HistoryAudioPlayer &player,
               bool debugVerbose, std::function<void()> onOpen, QWidget *parent = nullptr);

    const QUuid &recordID() const { return m_id; }

protected:
    // A click on the selectable texts selects the row in its list as well (the texts keep their own selection).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followPlayer();

    QUuid m_id;
    HistoryAudioPlayer &m_player;
    QToolButton *m_play = nullptr;
};
