/*
 * Shows, places and fades out the window that carries the assistant's face and bubble. A
 * presentation change queues an update, and the last one of a burst decides between show and hide.
 * Showing from the hidden state builds a new panel and view; while visible, further changes only
 * reposition them. A fresh placement uses a provisional screen until a coroutine has read the text
 * caret, and revision counters make overtaken picks drop out. The view reports its content height
 * and its bubble's mounting through two callbacks, and both feed the geometry computed in placeOn.
 * attach must come first: without a manager nothing is shown.
 */
#include "ui/assistant/AgentTaskPanelController.h"

#include "agent/AgentTaskBoard.h"
#include "agent/AssistantPresentation.h"
#include "platform/OverlayWindowSystem.h"
#include "platform/ScreenContext.h"
#include "support/Log.h"
#include "ui/assistant/AgentTaskPanelView.h"
#include "ui/hud/OverlayPanel.h"
#include "ui/hud/OverlayScreenPicker.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString number(double value)
{
    // Prints at most 12 significant digits and no trailing zeros: 96.0 becomes 96.
    return QString::number(value, 'g', 12);
}

} // namespace

AgentTaskPanelController::AgentTaskPanelController(Services services, QObject *parent)
    : QObject(parent)
    , m_s(std::move(services))
    , m_recovery(kWindowLevel, m_s.clock, m_s.windows, m_s.events)
{}

AgentTaskPanelController::~AgentTaskPanelController()
{
    // The panel is built without a parent, so it is deleted here; its view and a running fade are
    // its children and go with it.
    delete m_panel.data();
}

OverlayPanel *AgentTaskPanelController::panel() const
{
    return m_panel;
}

AgentTaskPanelView *AgentTaskPanelController::view() const
{
    return m_view;
}

QString AgentTaskPanelController::rectText(const QRectF &rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

void AgentTaskPanelController::attach(AgentTaskBoard *manager)
{
    m_manager = manager;
    m_s.presentation.attach(manager);
    disconnect(m_subscription);
    m_subscription =
        connect(&m_s.presentation, &AssistantPresentation::changed, this, &AgentTaskPanelController::scheduleUpdate);
}

void AgentTaskPanelController::scheduleUpdate()
{
    // Each change takes a new number and queues its own call, and update acts only on the newest.
    // Three changes in one turn queue 1, 2 and 3: the first two return early and the third shows
    // or hides.
    const qint64 revision = ++m_presentationRevision;
    QPointer<AgentTaskPanelController> self(this);
    // The last change of a turn acts, and it sees every value of that turn.
    QMetaObject::invokeMethod(
        this,
        [self, revision] {
            if (self)
                self->update(revision);
        },
        Qt::QueuedConnection);
}

void AgentTaskPanelController::update(qint64 revision)
{
    if (revision != m_presentationRevision || !m_manager)
        return;
    if (m_s.presentation.showsPanel())
        show();
    else
        hide();
}

int AgentTaskPanelController::panelWidth() const
{
    // Either condition makes the panel wide: the presentation asks for the bubble before the view
    // has mounted it, and the view keeps it mounted while it fades out after the presentation has
    // dropped it.
    const bool bubble = m_bubbleMounted || (m_manager && m_s.presentation.showsBubble());
    return bubble ? kWideWidth : kFaceWidth;
}

void AgentTaskPanelController::show()
{
    if (!m_manager) {
        Log::line(QStringLiteral("[AgentPanel] show: manager 已释放"), {});
        return;
    }
    if (!m_visible) {
        // A new appearance: a new panel and a new view state; the old panel goes for good.
        m_bubbleMounted = false;
        // A panel that was faded out stays allocated until this point, so the replacement starts
        // by removing it from the screen and releasing it on a later turn.
        if (m_panel) {
            m_panel->setWindowOpacity(0);
            m_panel->close();
            m_panel->deleteLater();
            m_panel = nullptr;
            m_view = nullptr;
        }
        // The view may report its height and a mounted bubble while it is being built. The mounted
        // flag is therefore reset before this call, and m_visible is set after it, so those
        // reports are stored without placing the panel yet.
        makePanel();
        m_s.windows.applyOverlayStates(m_panel->windowID(), kWindowLevel);
        // Forgetting the anchor lets each appearance choose its screen anew.
        m_anchorScreenID.reset();
        // This must be set before reposition, because the caret coroutine places nothing while the
        // panel counts as hidden.
        m_visible = true;
        reposition(true);
        m_panel->setWindowOpacity(0);
    } else {
        reposition(false);
    }
    m_panel->setClickThrough(false);
    m_panel->show();
    m_s.windows.raiseWithoutActivating(m_panel->windowID());
    m_panel->setWindowOpacity(1);
    QPointer<AgentTaskPanelController> self(this);
    m_recovery.show(m_panel, [self] {
        if (self)
            self->reposition(true);
    });
}

void AgentTaskPanelController::hide()
{
    // Recovery ends first, even when the early return below finds nothing to fade.
    m_recovery.hide();
    if (!m_panel || !m_visible)
        return;
    m_visible = false;
    // The drawn fade needs a compositor; the order-out below comes on time either way.
    auto *fade = new QPropertyAnimation(m_panel, "windowOpacity", m_panel);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts slowly and speeds up towards the end.
    curve.addCubicBezierSegment(QPointF(0.6, 0.0), QPointF(0.9, 0.4), QPointF(1.0, 1.0));
    fade->setEasingCurve(curve);
    fade->setDuration(int(kFadeOut.count()));
    // Starting from the current opacity avoids a jump if the panel is not fully opaque.
    fade->setStartValue(m_panel->windowOpacity());
    fade->setEndValue(0.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    QPointer<AgentTaskPanelController> self(this);
    QPointer<OverlayPanel> panel(m_panel);
    m_s.clock.schedule(kFadeOut, [self, panel] {
        // Shown again meanwhile: that appearance owns the screen now.
        if (self && !self->m_visible && panel)
            panel->hide();
    });
}

void AgentTaskPanelController::makePanel()
{
    auto *panel = new OverlayPanel(m_s.windows, kWindowLevel, OverlayPanel::Stacking::windowManager);
    panel->setObjectName(QStringLiteral("agentTaskPanel"));
    panel->setClickThrough(false);
    panel->resize(panelWidth(), kInitialHeight);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The member is set before the view exists because the callbacks below compare against it;
    // otherwise reports from the view's constructor would be dropped.
    m_panel = panel;

    // Reports of a view whose panel was replaced meanwhile are not this appearance's.
    QPointer<AgentTaskPanelController> self(this);
    QPointer<OverlayPanel> owner(panel);
    auto current = [self, owner] { return self && owner && self->m_panel == owner; };
    auto *view = new AgentTaskPanelView(
        m_manager, m_s.presentation, m_s.environment,
        [self, current](double height) {
            if (current())
                self->contentHeightChanged(height);
        },
        [self, current](bool mounted) {
            if (current())
                self->bubbleMountChanged(mounted);
        },
        panel);
    layout->addWidget(view);
    m_view = view;
    // Clicks outside the face and the bubble reach the windows beneath.
    connect(view, &AgentTaskPanelView::inputRegionChanged, panel,
            [panel, view] { panel->setMask(view->inputRegion()); });
    // The view computed its first region in its constructor, before the connection above, so the
    // mask is applied once by hand.
    panel->setMask(view->inputRegion());
}

void AgentTaskPanelController::contentHeightChanged(double height)
{
    // With 96 stored, a report of 96.5 is ignored and 97 is kept.
    if (std::abs(height - m_contentHeight) <= kHeightTolerance)
        return;
    // Heights reported on the way out are not kept.
    if (!m_manager || !m_s.presentation.showsPanel())
        return;
    m_contentHeight = height;
    if (!m_visible)
        return;
    QPointer<AgentTaskPanelController> self(this);
    // The report comes from inside the view's layout pass, so resizing the panel waits for the
    // next turn instead of re-entering that pass.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->reposition(false);
        },
        Qt::QueuedConnection);
}

void AgentTaskPanelController::bubbleMountChanged(bool mounted)
{
    m_bubbleMounted = mounted;
    // Acts at once because the view continues its opening in the same call and needs the wide
    // geometry for it.
    if (m_visible)
        reposition(false);
}

void AgentTaskPanelController::reposition(bool fresh)
{
    const std::optional<OverlayScreen> anchored = anchoredScreen();
    // Ordinary size changes stay on the anchored screen and do not start a pick, so a caret read
    // already under way remains valid.
    if (!fresh && anchored) {
        placeOn(anchored);
        return;
    }
    const qint64 revision = ++m_pickRevision;
    // The coroutine runs inside this call up to its first suspension and goes on after the local
    // task object is gone. If it finishes without suspending, m_pickedRevision already matches and
    // the provisional placement is skipped.
    QCoro::Task<void> picking = placeAfterPick(revision);
    // Until the caret has been read: where the frontmost window or the pointer is, or where the anchor holds it.
    if (m_pickedRevision != revision) {
        m_provisionalRevision = revision;
        placeOn(resolveScreen(pickOverlayScreen(m_s.screens, std::nullopt)));
    }
}

QCoro::Task<void> AgentTaskPanelController::placeAfterPick(qint64 revision)
{
    QPointer<AgentTaskPanelController> self(this);
    QPointer<OverlayPanel> panel(m_panel);
    const std::optional<QRectF> caret = co_await readFrontCaretOffThread(m_s.screens);
    // A later pick, a hide or a new appearance makes this one stale.
    if (!self || revision != m_pickRevision || !m_visible || !panel || panel != m_panel)
        co_return;
    const OverlayScreenPick pick = pickOverlayScreen(m_s.screens, caret);
    // Recorded before placing, since reposition reads it to learn whether the caret pick is
    // already done.
    m_pickedRevision = revision;
    const std::optional<OverlayScreen> screen = resolveScreen(pick);
    // Placed there already while the caret was read.
    if (m_provisionalRevision == revision && (!screen || screenNumber(*screen) == m_anchorScreenID))
        co_return;
    placeOn(screen);
}

void AgentTaskPanelController::placeOn(const std::optional<OverlayScreen> &screen)
{
    if (!m_panel || !screen) {
        Log::line(QStringLiteral("[AgentPanel] reposition: 没有可用屏幕"), {});
        return;
    }
    m_anchorScreenID = screenNumber(*screen);
    // Qt's screen space grows downwards: the panel's bottom edge stands 16 above the visible frame's bottom.
    const QRectF visible = screen->visibleFrame;
    // The upper limit wins over the minimum. On a visible frame 1080 high, content of 1000 is cut
    // to 864, and content of 40 is raised to 60.
    const double height = std::min(std::max(m_contentHeight, kMinHeight), kMaxHeightShare * visible.height());
    const double width = panelWidth();
    // On a visible frame of 1920 by 1080 at the origin, a wide panel with content 400 high lands
    // at x = 1920 - 352 - 16 = 1552 and y = 1080 - 16 - 400 = 664.
    const double x = visible.x() + visible.width() - width - kMargin;
    const double y = visible.y() + visible.height() - kMargin - height;
    m_panel->setGeometry(QRect(int(std::lround(x)), int(std::lround(y)), int(width), int(std::lround(height))));
    m_panel->update();
    Log::line(QStringLiteral("[AgentPanel] frame=%@ visible=%@"),
              {rectText(QRectF(x, y, width, height)), m_visible ? QStringLiteral("1") : QStringLiteral("0")});
}

std::optional<OverlayScreen> AgentTaskPanelController::resolveScreen(const OverlayScreenPick &pick)
{
    const std::optional<OverlayScreen> anchored = anchoredScreen();
    if (!anchored)
        return pick.screen;
    // Only the frontmost application's caret or window moves an anchored panel to another screen.
    if (!pick.fromFrontApp)
        return anchored;
    // A pick without a screen, or one that names the anchor's own screen, keeps the anchor.
    if (pick.screen && screenNumber(*pick.screen) != m_anchorScreenID)
        return pick.screen;
    return anchored;
}

std::optional<OverlayScreen> AgentTaskPanelController::anchoredScreen()
{
    if (!m_anchorScreenID)
        return std::nullopt;
    // The number is looked up anew on each call. When its screen is gone the result is empty,
    // which makes reposition pick again.
    for (const OverlayScreen &screen : m_s.screens.screens()) {
        if (screenNumber(screen) == m_anchorScreenID)
            return screen;
    }
    return std::nullopt;
}

#include "moc_AgentTaskPanelController.cpp"
