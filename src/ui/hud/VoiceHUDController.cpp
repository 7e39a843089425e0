#include "ui/hud/VoiceHUDController.h"

#include "dictation/AppController.h"
#include "support/Log.h"

OverlayPanelRecovery::OverlayPanelRecovery(int windowLevel, QObject *parent)
    : QObject(parent)
    , m_windowLevel(windowLevel)
{}

VoiceHUDController::VoiceHUDController(QObject *parent)
    : QObject(parent)
    , m_recovery(25)
{}

void VoiceHUDController::attach(AppController &controller)
{
    m_controller = &controller;
    connect(&controller, &AppController::hudChanged, this, [this] {
        if (!m_controller)
            return;
        const auto &hud = m_controller->hud();
        if (hud.kind == AppController::HUDPhase::Kind::error || hud.kind == AppController::HUDPhase::Kind::success)
            Log::line(QStringLiteral("[VoiceHUD] %@"), {hud.message});
    });
}
