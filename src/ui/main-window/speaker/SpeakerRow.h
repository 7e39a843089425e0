#pragma once

#include "speech/SpeakerSession.h"
#include "ui/main-window/components/LumoCard.h"

#include <functional>

// The card of one speaker recording: its start time and length, its error and its gaps, and the play, reveal and
// delete buttons. While busy (its audio being converted) a progress indicator stands in for play and reveal.
class SpeakerRow final : public LumoCard {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onPlay;
        std::function<void()> onReveal;
        std::function<void()> onDelete;
    };

    SpeakerRow(const SpeakerSession &session, bool busy, Actions actions, QWidget *parent = nullptr);

    // The start in the local time zone, "M月d日 HH:mm".
    static QString startText(const QDateTime &startedAt);
    // Whole seconds: "d 秒" under a minute, else "m 分 s 秒".
    static QString durationText(double durationSec);
    // The gap line; empty without gaps.
    static QString gapText(qint64 gapCount, double gapSec);
};
