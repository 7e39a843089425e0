#include "ui/hud/VoiceHUDController.h"

#include "dictation/ReviewOperations.h"
#include "platform/OverlayWindowSystem.h"
#include "platform/ScreenContext.h"
#include "support/Log.h"
#include "ui/hud/OverlayPanel.h"
#include "ui/hud/OverlayScreenPicker.h"
#include "ui/hud/ReviewDraftEditor.h"
#include "ui/hud/VoiceHUDView.h"

#include <QImage>
#include <QWindow>

#include <chrono>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
constexpr Clock::Duration kFadeIn = 60ms;
constexpr Clock::Duration kFadeOut = 180ms;
constexpr Clock::Duration kFadeFrame = 15ms;

} // namespace

VoiceHUDController::VoiceHUDController(Services services, QObject *parent)
    : QObject(parent)
    , m_s(services)
    , m_recovery(kWindowLevel, services.clock, services.windows, services.events)
{
    if (!m_s.reduceMotion)
        throw std::invalid_argument("VoiceHUDController needs reduceMotion");
}

VoiceHUDController::~VoiceHUDController()
{
    for (const TimerHandle &step : m_fadeSteps)
        step.cancel();
}

OverlayPanel *VoiceHUDController::panel() const
{
    return m_panel.get();
}

VoiceHUDView *VoiceHUDController::view() const
{
    return m_view;
}

void VoiceHUDController::attach(AppController &controller)
{
    m_controller = &controller;
    auto deliver = [this] {
        if (!m_controller)
            return;
        const AppController::HUDPhase phase = m_controller->hud();
        if (m_lastPhase && *m_lastPhase == phase)
            return;
        m_lastPhase = phase;
        apply(phase);
    };
    connect(&controller, &AppController::hudChanged, this, deliver);
    deliver();
    // The first message row loads the CJK font's face and draws its glyphs, which took 120 to 220 ms on a busy
    // machine: it is done once when the event loop first turns after the start, so that no dictation's message pays
    // for it.
    QMetaObject::invokeMethod(
        this,
        [] {
            VoiceHUDMessageRow row(QStringLiteral("exclamationmark.triangle.fill"),
                                   QStringLiteral("原剪贴板内容无法读取，未能保留。文字处理失败，已填入识别原文"));
            row.adjustSize();
            QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            row.render(&image);
        },
        Qt::QueuedConnection);
}

void VoiceHUDController::apply(const AppController::HUDPhase &phase)
{
    const qint64 revision = ++m_presentationRevision;
    const bool hidden = phase.kind == AppController::HUDPhase::Kind::hidden;
    if (hidden)
        m_recovery.hide();
    QPointer<VoiceHUDController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, revision, phase, hidden] {
            if (!self || self->m_presentationRevision != revision)
                return;
            if (hidden)
                self->hide();
            else
                self->show(phase);
        },
        Qt::QueuedConnection);
}

void VoiceHUDController::show(const AppController::HUDPhase &phase)
{
    if (!m_controller)
        return;
    const bool review = phase.kind == AppController::HUDPhase::Kind::reviewing;
    // The window manager takes the focus back from a window it does not manage: the review editor, which needs it,
    // is a managed window (its activation takes the focus from a full-screen window, which then no longer covers
    // it); every other phase floats above full-screen windows outside the window manager's stacking. A change of
    // stacking needs a new window.
    const OverlayPanel::Stacking stacking =
        review ? OverlayPanel::Stacking::windowManager : OverlayPanel::Stacking::overFullScreen;
    if (m_panel && m_panel->stacking() != stacking)
        m_visible = false;
    if (!m_visible) {
        if (m_panel) {
            m_panel->setWindowOpacity(0);
            m_panel->hide();
            m_panel.reset();
            m_view = nullptr;
        }
        m_panel = std::make_unique<OverlayPanel>(m_s.windows, kWindowLevel, stacking);
        m_panel->setObjectName(QStringLiteral("voiceHUDPanel"));
        m_panel->resize(panelSize());
        m_view = new VoiceHUDView(*m_controller, m_s.review, m_s.reduceMotion, m_panel.get());
        m_view->setGeometry(QRect(QPoint(0, 0), panelSize()));
        OverlayPanel *panel = m_panel.get();
        VoiceHUDView *view = m_view;
        connect(view, &VoiceHUDView::contentRectChanged, panel,
                [panel, view] { panel->setContentRect(view->contentRect()); });
        panel->setContentRect(view->contentRect());
    }
    if (!m_panel)
        return;
    m_panel->setClickThrough(!review);
    m_panel->setAcceptsFocus(review);

    if (!m_visible) {
        // The panel is always a fresh one here: it writes its overlay states itself before its first map.
        const qint64 revision = ++m_placementRevision;
        QCoro::Task<void> placing = placeAfterPick(revision, true);
        // Until the caret has been read: where the frontmost window or the pointer is.
        if (m_placedRevision != revision) {
            if (const auto screen = pickOverlayScreen(m_s.screens, std::nullopt).screen)
                placeOn(*screen);
        }
        m_visible = true;
        m_panel->setWindowOpacity(0);
    }

    m_panel->show();
    if (review) {
        m_panel->raise();
        m_panel->activateWindow();
        if (QWindow *window = m_panel->windowHandle())
            window->requestActivate();
        m_panel->activateWhenShown();
        if (ReviewCard *card = m_view ? m_view->reviewCard() : nullptr)
            card->editor()->setFocus();
    } else {
        m_s.windows.raiseWithoutActivating(m_panel->windowID());
    }
    fade(1.0, kFadeIn, {});
    QPointer<VoiceHUDController> self(this);
    m_recovery.show(m_panel.get(), [self] {
        if (self)
            self->placeOnScreen();
    });
}

void VoiceHUDController::hide()
{
    m_recovery.hide();
    if (!m_panel || !m_visible)
        return;
    m_visible = false;
    QPointer<VoiceHUDController> self(this);
    QPointer<OverlayPanel> panel(m_panel.get());
    fade(0.0, kFadeOut, [self, panel] {
        QMetaObject::invokeMethod(
            qApp,
            [self, panel] {
                if (self && !self->m_visible && panel)
                    panel->hide();
            },
            Qt::QueuedConnection);
    });
}

void VoiceHUDController::fade(double to, Clock::Duration duration, std::function<void()> completion)
{
    for (const TimerHandle &step : m_fadeSteps)
        step.cancel();
    m_fadeSteps.clear();
    if (!m_panel)
        return;
    QPointer<OverlayPanel> panel(m_panel.get());
    const double from = panel->windowOpacity();
    for (Clock::Duration at = kFadeFrame; at < duration; at += kFadeFrame) {
        const double value = from + (to - from) * double(at.count()) / double(duration.count());
        m_fadeSteps.append(m_s.clock.schedule(at, [panel, value] {
            if (panel)
                panel->setWindowOpacity(value);
        }));
    }
    m_fadeSteps.append(m_s.clock.schedule(duration, [panel, to] {
        if (panel)
            panel->setWindowOpacity(to);
    }));
    // The completion runs even when a later fade takes over, as an interrupted animation's would.
    if (completion)
        m_s.clock.schedule(duration, std::move(completion));
}

void VoiceHUDController::placeOnScreen()
{
    if (!m_panel)
        return;
    QCoro::Task<void> placing = placeAfterPick(++m_placementRevision, false);
}

QCoro::Task<void> VoiceHUDController::placeAfterPick(qint64 revision, bool fresh)
{
    QPointer<VoiceHUDController> self(this);
    const std::optional<QRectF> caret = co_await readFrontCaretOffThread(m_s.screens);
    // A later placement, a hide or a new panel makes this one stale.
    if (!self || revision != m_placementRevision || !m_panel)
        co_return;
    const OverlayScreenPick pick = pickOverlayScreen(m_s.screens, caret);
    m_placedRevision = revision;
    if (const auto screen = resolveScreen(pick, fresh)) {
        m_anchorScreenID = screenNumber(*screen);
        placeOn(*screen);
    }
}

void VoiceHUDController::placeOn(const OverlayScreen &screen)
{
    const QRectF visible = screen.visibleFrame;
    const QSize size = m_panel->size();
    const double x = visible.center().x() - size.width() / 2.0;
    // The panel's bottom edge sits 10 above the bottom of the visible frame.
    const double y = visible.bottom() - 10 - size.height();
    m_panel->move(int(std::lround(x)), int(std::lround(y)));
}

std::optional<OverlayScreen> VoiceHUDController::resolveScreen(const OverlayScreenPick &pick, bool fresh)
{
    std::optional<OverlayScreen> result = pick.screen;
    if (!fresh && m_anchorScreenID) {
        for (const OverlayScreen &screen : m_s.screens.screens()) {
            if (screenNumber(screen) == m_anchorScreenID) {
                if (!(pick.fromFrontApp && pick.screen))
                    result = screen;
                break;
            }
        }
    }
    logScreenChoice(pick);
    return result;
}

void VoiceHUDController::logScreenChoice(const OverlayScreenPick &pick)
{
    if (m_s.screens.screens().size() < 2)
        return;
    Log::line(QStringLiteral("[VoiceHUD] 定屏 signal=%@ 屏#%@ 锚定=%@"),
              {toString(pick.signal), pick.index >= 0 ? QString::number(pick.index) : QStringLiteral("?"),
               m_anchorScreenID ? QString::number(*m_anchorScreenID) : QStringLiteral("-")});
}

#include "moc_VoiceHUDController.cpp"
