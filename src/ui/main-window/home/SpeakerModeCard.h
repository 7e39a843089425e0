#pragma once

#include "speech/SpeakerMode.h"
#include "ui/main-window/components/LumoCard.h"

class AppController;
class DeferredRefresh;
class QLabel;
class ToggleSwitch;

// The home page's speaker-mode card: the mode's phase as an icon and a status line, the switch into and out of the
// mode, and while it is on a legend of what the device keys do. The coordinator decides every switch: a refusal
// shows in the voice HUD for 4 s and the switch springs back to the phase. Main thread.
class SpeakerModeCard final : public LumoCard {
    Q_OBJECT
public:
    // The colour of the phase icon.
    enum class Ink { secondary, red, orange };

    explicit SpeakerModeCard(AppController &controller, QWidget *parent = nullptr);

    static QString symbolFor(SpeakerMode::Phase phase);
    static Ink inkFor(SpeakerMode::Phase phase);

    // Shows the phase and the status line now. The coordinator's changes bring it on the next turn of the event loop
    // while the card is on screen, else when it is next shown.
    void refresh();

private:
    void switchToggled(bool on);

    AppController &m_controller;
    QLabel *m_icon = nullptr;
    QLabel *m_status = nullptr;
    ToggleSwitch *m_switch = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_legend = nullptr;
    QLabel *m_firstDetail = nullptr;
    DeferredRefresh *m_deferred = nullptr;
};
