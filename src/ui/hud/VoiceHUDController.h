#pragma once

#include <QObject>
#include <QPointer>

class AppController;

// Keeps an overlay window visible across desktop, activation, wake and display changes. Logs until the overlay
// panels exist.
class OverlayPanelRecovery final : public QObject {
    Q_OBJECT
public:
    explicit OverlayPanelRecovery(int windowLevel, QObject *parent = nullptr);
    int windowLevel() const { return m_windowLevel; }

private:
    int m_windowLevel;
};

// Shows the coordinator's HUD phase in the voice HUD. Until the HUD panel exists it logs each phase it would show.
class VoiceHUDController final : public QObject {
    Q_OBJECT
public:
    explicit VoiceHUDController(QObject *parent = nullptr);

    void attach(AppController &controller);

private:
    OverlayPanelRecovery m_recovery;
    QPointer<AppController> m_controller;
};
