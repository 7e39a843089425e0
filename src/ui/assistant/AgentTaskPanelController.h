#pragma once

#include "support/Clock.h"
#include "ui/assistant/AssistantPanelEnvironment.h"
#include "ui/hud/OverlayPanelRecovery.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

class AgentTaskBoard;
class AgentTaskPanelView;
class AssistantPresentation;
class OverlayEventSource;
class OverlayPanel;
class OverlayWindowSystem;
class QRectF;
class ScreenContext;
struct OverlayScreen;
struct OverlayScreenPick;

// Owns the assistant overlay's window: whenever the presentation wants the panel it shows a borderless,
// never-focused, always-on-top panel in the bottom-right corner of the screen the user works on, sized to the
// view's content (wide while the bubble is open or mounted, the face alone otherwise), and fades it out otherwise.
// Every appearance gets a new panel and view. Presentation changes of one event-loop turn act once. Main thread.
class AgentTaskPanelController final : public QObject {
    Q_OBJECT
public:
    struct Services {
        Clock &clock;
        OverlayWindowSystem &windows;
        OverlayEventSource &events;
        ScreenContext &screens;
        AssistantPresentation &presentation;
        AssistantPanelEnvironment environment;
    };

    static constexpr int kWindowLevel = 1000;
    static constexpr int kWideWidth = 352;
    static constexpr int kFaceWidth = 96;
    static constexpr int kInitialHeight = 120;
    static constexpr int kMargin = 16;
    static constexpr double kMinHeight = 60;
    static constexpr double kMaxHeightShare = 0.8;
    static constexpr Clock::Duration kFadeOut = std::chrono::milliseconds(340);
    // Reported heights closer than this to the stored one change nothing.
    static constexpr double kHeightTolerance = 0.5;

    explicit AgentTaskPanelController(Services services, QObject *parent = nullptr);
    ~AgentTaskPanelController() override;

    // Attaches the presentation to the manager and follows the presentation from now on. Called once.
    void attach(AgentTaskBoard *manager);

    OverlayPanel *panel() const;
    AgentTaskPanelView *view() const;
    bool isVisible() const { return m_visible; }
    double contentHeight() const { return m_contentHeight; }
    bool bubbleMounted() const { return m_bubbleMounted; }
    std::optional<quint32> anchorScreenID() const { return m_anchorScreenID; }
    qint64 presentationRevision() const { return m_presentationRevision; }
    OverlayPanelRecovery &recovery() { return m_recovery; }
    int panelWidth() const;

    // The rectangle as the frame log writes it: "{{x, y}, {w, h}}".
    static QString rectText(const QRectF &rect);

    // The view's reports: its content height (applied on the next turn) and its bubble's presence (at once).
    void contentHeightChanged(double height);
    void bubbleMountChanged(bool mounted);

private:
    void scheduleUpdate();
    void update(qint64 revision);
    void show();
    void hide();
    void makePanel();
    // Places the panel on its anchored screen, or (fresh, or without an anchor) on the screen the user works on. The
    // caret is read off the main thread: the panel is placed at once by the frontmost window or the pointer, and moves
    // once the caret is known.
    void reposition(bool fresh);
    QCoro::Task<void> placeAfterPick(qint64 revision);
    void placeOn(const std::optional<OverlayScreen> &screen);
    std::optional<OverlayScreen> resolveScreen(const OverlayScreenPick &pick);
    // The first attached screen with the anchor's number; none when unanchored or disconnected.
    std::optional<OverlayScreen> anchoredScreen();

    Services m_s;
    QPointer<OverlayPanel> m_panel;
    QPointer<AgentTaskPanelView> m_view;
    OverlayPanelRecovery m_recovery;
    qint64 m_presentationRevision = 0;
    QMetaObject::Connection m_subscription;
    QPointer<AgentTaskBoard> m_manager;
    bool m_visible = false;
    double m_contentHeight = 96;
    std::optional<quint32> m_anchorScreenID;
    bool m_bubbleMounted = false;
    // The last pick of a screen asked for, the last one done, and the last one that placed the panel for the time its
    // caret read took.
    qint64 m_pickRevision = 0;
    qint64 m_pickedRevision = 0;
    qint64 m_provisionalRevision = 0;
};
