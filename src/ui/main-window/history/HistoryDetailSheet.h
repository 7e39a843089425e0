#pragma once

#include "stores/DictationRecord.h"

#include <QDialog>
#include <QUrl>

#include <optional>

class HistoryAudioPlayer;
class QLabel;
class QEvent;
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
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followPlayer();
    // As tall as the content and the buttons need now, up to the limit and the screen's work area.
    void fitHeight();

    DictationRecord m_record;
    HistoryAudioPlayer &m_player;
    SheetPlacement *m_placement = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_buttonRow = nullptr;
    QPushButton *m_play = nullptr;
    QLabel *m_playProblem = nullptr;
};
