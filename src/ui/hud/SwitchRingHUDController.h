#pragma once

#include "ui/hud/VoiceHUDController.h"

#include <QObject>
#include <QPointer>

class SwitchRing;

// Shows the coding switch ring while it is open. The ring never opens yet, so nothing is shown.
class SwitchRingHUDController final : public QObject {
    Q_OBJECT
public:
    explicit SwitchRingHUDController(QObject *parent = nullptr)
        : QObject(parent)
        , m_recovery(25)
    {}

    void attach(SwitchRing &ring);

private:
    OverlayPanelRecovery m_recovery;
    QPointer<SwitchRing> m_ring;
};
