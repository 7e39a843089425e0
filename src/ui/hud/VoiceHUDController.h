#pragma once

#include "dictation/AppController.h"
#include "support/Clock.h"
#include "ui/hud/OverlayPanelRecovery.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class OverlayPanel;
class OverlayEventSource;
class OverlayWindowSystem;
class ReviewOperations;
class ScreenContext;
class VoiceHUDView;
struct OverlayScreen;
struct OverlayScreenPick;

// Turns the coordinator's HUD phase into the voice HUD panel: a fresh panel each time the HUD appears, placed at the
// bottom centre of the screen the user works on and kept there while it stays visible, faded in and out, passing
// clicks through except while the review card is shown, and kept on screen by its recovery. Main thread.
class VoiceHUDController final : public QObject {
    Q_OBJECT
public:
    struct Services {
        Clock &clock;
        OverlayWindowSystem &windows;
        OverlayEventSource &events;
        ScreenContext &screens;
        ReviewOperations &review;
        // Whether the HUD stands still instead of springing ("app.reduceMotion", else the desktop's animations).
        // Required.
        std::function<bool()> reduceMotion;
    };

    static constexpr int kWindowLevel = 25;
    static QSize panelSize() { return QSize(700, 200); }

    explicit VoiceHUDController(Services services, QObject *parent = nullptr);
    ~VoiceHUDController() override;

    // Follows the coordinator's phase from now on, starting with its current one.
    void attach(AppController &controller);
    void apply(const AppController::HUDPhase &phase);

    OverlayPanel *panel() const;
    VoiceHUDView *view() const;
    bool isVisible() const { return m_visible; }
    std::optional<quint32> anchorScreenID() const { return m_anchorScreenID; }
    OverlayPanelRecovery &recovery() { return m_recovery; }

private:
    void show(const AppController::HUDPhase &phase);
    void hide();
    // The screen for the pick: a panel that stays visible keeps its screen unless the frontmost application's caret or
    // window is on another; a fresh one goes where the pick says.
    std::optional<OverlayScreen> resolveScreen(const OverlayScreenPick &pick, bool fresh);
    void placeOnScreen();
    // Places the panel once the caret has been read off the main thread (at once where none is to be read).
    QCoro::Task<void> placeAfterPick(qint64 revision, bool fresh);
    void placeOn(const OverlayScreen &screen);
    void logScreenChoice(const OverlayScreenPick &pick);
    void fade(double to, Clock::Duration duration, std::function<void()> completion);

    Services m_s;
    OverlayPanelRecovery m_recovery;
    QPointer<AppController> m_controller;
    std::unique_ptr<OverlayPanel> m_panel;
    VoiceHUDView *m_view = nullptr;
    std::optional<AppController::HUDPhase> m_lastPhase;
    qint64 m_presentationRevision = 0;
    // The last placement asked for, and the last one made.
    qint64 m_placementRevision = 0;
    qint64 m_placedRevision = 0;
    bool m_visible = false;
    std::optional<quint32> m_anchorScreenID;
    QList<TimerHandle> m_fadeSteps;
};
