#pragma once

#include "stores/DictationRecord.h"

#include <QDialog>
#include <QUrl>

#include <optional>

class HistoryAudioPlayer;
class QLabel;
class QPushButton;
class SheetPlacement;

// The window-modal sheet of one dictation: its audio, the delivered text in full, the raw recognition when it
// differs (always in verbose mode, with every stage as a card), time, application and count, copy and done. Closing
// it stops playback only when its own record plays. No taller than the screen's work area: the content scrolls above
// the buttons.
class HistoryDetailSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kMaxHeight = 760;

    HistoryDetailSheet(const DictationRecord &record, std::optional<QUrl> audioURL, bool debugVerbose,
                       HistoryAudioPlayer &player, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followPlayer();

    DictationRecord m_record;
    HistoryAudioPlayer &m_player;
    SheetPlacement *m_placement = nullptr;
    // The height of the content and the buttons, before the screen limits it.
    int m_contentHeight = 0;
    QPushButton *m_play = nullptr;
    QLabel *m_playProblem = nullptr;
};
