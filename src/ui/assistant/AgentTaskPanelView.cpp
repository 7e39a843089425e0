/*
 * Draws the assistant's face with its bubble above it and animates the bubble in and out as the
 * presentation changes. modelChanged compares the model with what was last seen, starts a
 * transition when the bubble opens or closes, and otherwise swaps the content between a command
 * bubble and a task card. During a fade the live bubble is transparent and paintEvent draws a
 * scaled picture of it. relayout places everything from the bottom edge upwards and reports the
 * content height and input region, to which the owner fits its window. Generation counters and
 * cancelled timers keep an overtaken transition from finishing late.
 */
#include "ui/assistant/AgentTaskPanelView.h"

#include "agent/AgentTask.h"
#include "agent/AgentTaskBoard.h"
#include "agent/AssistantPresentation.h"
#include "support/Settings.h"
#include "ui/assistant/AgentFace.h"
#include "ui/assistant/AgentResponseBubble.h"
#include "ui/assistant/AssistantAvatar.h"
#include "ui/assistant/AssistantBubbleScroll.h"
#include "ui/assistant/AssistantCommandBubble.h"
#include "ui/assistant/AssistantPanelWidgets.h"
#include "ui/assistant/AssistantSpeechBubble.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QString kSoundKey = QStringLiteral("agent.soundEnabled");

// The bubble's outline, filled with a soft shadow under it and a hairline over it, around the scroll container.
class BubbleFrame final : public QWidget {
public:
    std::function<void(bool)> onHover;

    explicit BubbleFrame(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("assistantBubble"));
        setAttribute(Qt::WA_Hover);
    }

    // The outline is inset by the shadow margin on each side. relayout enlarges the frame by the
    // same margin, so this rectangle has the bubble's own size.
    QRectF bubbleRect() const
    {
        const int m = AgentTaskPanelView::kShadowMargin;
        return QRectF(rect().adjusted(m, m, -m, -m));
    }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        QWidget::enterEvent(event);
        if (onHover)
            onHover(true);
    }
    void leaveEvent(QEvent *event) override
    {
        QWidget::leaveEvent(event);
        if (onHover)
            onHover(false);
    }
    void paintEvent(QPaintEvent *) override
    {
        const QPainterPath outline = AssistantSpeechBubble::path(bubbleRect());
        // The shadow depends only on the size, so the blur runs again only after a resize; the
        // empty image of a new frame differs from the first real size and triggers the first one.
        if (m_shadow.size() != size()) {
            // Black at 15 %, 2 down, blurred by 5: kept inside the frame, which is all the window's shape allows.
            m_shadow = QImage(size(), QImage::Format_ARGB32_Premultiplied);
            m_shadow.fill(Qt::transparent);
            QPainter shadow(&m_shadow);
            shadow.setRenderHint(QPainter::Antialiasing);
            shadow.fillPath(outline.translated(0, 2), QColor(0, 0, 0, 38));
            // The painter must let go of the image before its pixels are blurred in place.
            shadow.end();
            AgentFace::blurAlpha(m_shadow, 5);
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawImage(0, 0, m_shadow);
        p.fillPath(outline, AssistantPanelStyle::bubbleFill());
        p.setPen(QPen(AssistantPanelStyle::white(0.08), 0.7));
        p.drawPath(outline);
    }

private:
    QImage m_shadow;
};

// The face as a button: a click in its circle toggles the bubble, a secondary click opens its menu.
class FaceButton final : public QAbstractButton {
public:
    std::function<void(bool)> onHover;
    // Receives the global position, which is what the menu's popup expects.
    std::function<void(QPoint)> onMenu;

    explicit FaceButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("assistantFaceButton"));
        setFixedSize(AgentTaskPanelView::kFaceFrame, AgentTaskPanelView::kFaceFrame);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Tests the centre of the pixel against the circle inscribed in the button, so the square's
    // corners do not click. For a button 64 wide, pixel (0, 0) gives 31.5² + 31.5² = 1984.5, above
    // 32² = 1024, and misses; pixel (0, 32) gives 992.5 and hits.
    bool hitButton(const QPoint &pos) const override
    {
        const QPointF centre = QRectF(rect()).center();
        const double dx = pos.x() + 0.5 - centre.x();
        const double dy = pos.y() + 0.5 - centre.y();
        return dx * dx + dy * dy <= (width() / 2.0) * (width() / 2.0);
    }
    // QAbstractButton requires this override; it stays empty because the avatar created on the
    // button shows the face.
    void paintEvent(QPaintEvent *) override {}
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        if (onHover)
            onHover(true);
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        if (onHover)
            onHover(false);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (onMenu)
            onMenu(event->globalPos());
        // Accepting the event keeps it from travelling on to the parent widget.
        event->accept();
    }
};

} // namespace

AgentTaskPanelView::AgentTaskPanelView(AgentTaskBoard *manager, AssistantPresentation &presentation,
                                       AssistantPanelEnvironment environment, ContentHeightCallback onContentHeight,
                                       BubbleMountCallback onBubbleMount, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_presentation(&presentation)
    , m_env(std::move(environment))
    , m_onContentHeight(std::move(onContentHeight))
    , m_onBubbleMount(std::move(onBubbleMount))
{
    m_env.require("AgentTaskPanelView");
    setObjectName(QStringLiteral("agentTaskPanelView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(AssistantPanelStyle::font(AssistantPanelStyle::kDefaultFontSize));
    AssistantPanelStyle::setTextColor(this, AssistantPanelStyle::white(AssistantPanelStyle::kDefaultTextOpacity));

    auto *frame = new BubbleFrame(this);
    // The frame and the face both feed the same hold, so hovering over either one counts.
    frame->onHover = [this](bool hovering) { setHovering(hovering); };
    m_frame = frame;
    // The frame starts hidden and fully transparent; applyProgress later decides when the live
    // widgets may be seen.
    m_frameOpacity = new QGraphicsOpacityEffect(m_frame);
    m_frameOpacity->setOpacity(0);
    m_frame->setGraphicsEffect(m_frameOpacity);
    m_frame->hide();

    auto *button = new FaceButton(this);
    button->onHover = [this](bool hovering) { setHovering(hovering); };
    button->onMenu = [this](QPoint at) { faceMenu()->popup(at); };
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_presentation)
            m_presentation->toggleBubble();
    });
    button->setAccessibleDescription(QStringLiteral("查看对话详情"));
    m_faceButton = button;
    m_avatar = new AssistantAvatar(presentation.audio(), m_env.clock, button);
    m_faceMenu = new QMenu(this);
    m_faceMenu->setObjectName(QStringLiteral("assistantFaceMenu"));

    connect(&presentation, &AssistantPresentation::changed, this, &AgentTaskPanelView::modelChanged);
    AgentTask *focused = presentation.focusedTask();
    // Recording the current state first keeps the modelChanged call below from treating it as a
    // content change. A bubble that is already wanted still opens, through the separate
    // m_lastShowsBubble check.
    m_lastShown = Shown{focused ? std::optional<QString>(focused->id()) : std::nullopt, presentation.command(),
                        presentation.showsCommand()};
    updateFace();
    // Geometry, height and region are established for the face alone before modelChanged may open
    // the bubble on top of them.
    relayout();
    modelChanged();
}

AgentTask *AgentTaskPanelView::displayedTask() const
{
    return m_displayedTask;
}

AgentResponseBubble *AgentTaskPanelView::card() const
{
    return m_card;
}

AssistantCommandBubble *AgentTaskPanelView::commandBubble() const
{
    return m_commandBubble;
}

AgentTaskPanelView::~AgentTaskPanelView()
{
    // Transition timers and fade steps are kept in separate lists, so both have to be cancelled
    // here.
    cancelTimers();
    for (const TimerHandle &step : std::as_const(m_fadeSteps))
        step.cancel();
}

void AgentTaskPanelView::cancelTimers()
{
    for (const TimerHandle &timer : std::as_const(m_timers))
        timer.cancel();
    m_timers.clear();
}

void AgentTaskPanelView::modelChanged()
{
    if (!m_presentation)
        return;
    const bool shows = m_presentation->showsBubble();
    if (m_lastShowsBubble != shows) {
        // Stored before the transition starts, so a model change signalled during it does not
        // start the same transition again.
        m_lastShowsBubble = shows;
        startTransition(shows);
    }
    AgentTask *focused = m_presentation->focusedTask();
    const Shown shown{focused ? std::optional<QString>(focused->id()) : std::nullopt, m_presentation->command(),
                      m_presentation->showsCommand()};
    if (shown != m_lastShown) {
        m_lastShown = shown;
        // When the bubble has just closed this does nothing, so the old content stays in place
        // while it fades out.
        syncDisplayed();
    }
    updateFace();
}

void AgentTaskPanelView::startTransition(bool open)
{
    // This drops a pending open or unmount. The fade steps are left running, so a bubble reopened
    // while closing keeps fading out until the open delay ends and then grows from the progress it
    // has reached.
    cancelTimers();
    const qint64 generation = ++m_transitionGeneration;
    QPointer<AgentTaskPanelView> self(this);
    if (open) {
        m_displayedTask = m_presentation->focusedTask();
        m_displayedCommand = m_presentation->showsCommand();
        // Must be set before updateContent and relayout, which ignore the bubble while it is not
        // mounted.
        m_bubbleMounted = true;
        updateContent();
        m_frame->show();
        relayout();
        // The owner widens its window in this call, before setBubbleVisible takes the picture that
        // the opening fade shows.
        if (m_onBubbleMount)
            m_onBubbleMount(true);
        if (reduceMotion()) {
            setBubbleVisible(true, Clock::Duration(0), true);
            return;
        }
        // Laid out but still transparent for a moment, so the bubble grows from its final size.
        m_timers.append(m_env.clock.schedule(kOpenDelay, [self, generation] {
            if (self && self->m_transitionGeneration == generation)
                self->setBubbleVisible(true, kOpenFade, true);
        }));
        return;
    }
    // The bubble stops taking input at once, but its widgets stay mounted until the fade has had
    // its time.
    setBubbleVisible(false, reduceMotion() ? Clock::Duration(0) : kCloseFade, false);
    if (reduceMotion()) {
        finishClose(generation);
        return;
    }
    m_timers.append(m_env.clock.schedule(kUnmountDelay, [self, generation] {
        if (self)
            self->finishClose(generation);
    }));
}

void AgentTaskPanelView::finishClose(qint64 generation)
{
    // An opening in the meantime keeps the bubble mounted.
    if (generation != m_transitionGeneration)
        return;
    // The flag is cleared first so that relayout computes the height and region of the face alone,
    // and the owner is told only after that.
    m_bubbleMounted = false;
    replaceContent(nullptr);
    m_frame->hide();
    relayout();
    if (m_onBubbleMount)
        m_onBubbleMount(false);
    // A pointer that was over the bubble must not keep holding it once it is unmounted.
    if (m_presentation && m_presentation->holdingBubble()) {
        m_presentation->setHoldingBubble(false);
        m_presentation->refresh();
        m_presentation->bumpRevision();
    }
}

void AgentTaskPanelView::setBubbleVisible(bool visible, Clock::Duration fade, bool easeOut)
{
    m_bubbleVisible = visible;
    // A new fade replaces the old one entirely; the generation check also stops an old step that
    // still gets to run.
    for (const TimerHandle &step : std::as_const(m_fadeSteps))
        step.cancel();
    m_fadeSteps.clear();
    const qint64 generation = ++m_fadeGeneration;
    const double target = visible ? 1.0 : 0.0;
    m_frame->setEnabled(m_bubbleVisible && m_presentation && m_presentation->showsBubble());
    // The drawn picture of the bubble while it fades; the live bubble shows again once fully in.
    if (m_bubbleMounted && m_frame->isVisible() && m_frame->width() > 0) {
        // The effect may stand at zero opacity, which would leave the picture empty, so it is
        // switched off while the frame is grabbed.
        m_frameOpacity->setEnabled(false);
        m_snapshot = m_frame->grab();
        m_frameOpacity->setEnabled(true);
    }
    // Without a fade the target is applied directly and no steps are scheduled.
    if (fade <= Clock::Duration(0)) {
        m_progress = target;
        applyProgress();
        return;
    }
    const double from = m_progress;
    QEasingCurve curve(easeOut ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
    QPointer<AgentTaskPanelView> self(this);
    for (Clock::Duration at = kFadeFrame; at < fade; at += kFadeFrame) {
        // The fade runs from the current progress, so a reversal does not jump. Halfway through,
        // the opening curve gives 0.75, so 0 to 1 stands at 0.75; the closing curve gives 0.25, so
        // a close that began at 0.75 stands at 0.5625.
        const double value = from + (target - from) * curve.valueForProgress(double(at.count()) / fade.count());
        m_fadeSteps.append(m_env.clock.schedule(at, [self, generation, value] {
            if (!self || self->m_fadeGeneration != generation)
                return;
            self->m_progress = value;
            self->applyProgress();
        }));
    }
    // The last step is scheduled separately and sets the exact target, whether or not the duration
    // is a multiple of the frame time.
    m_fadeSteps.append(m_env.clock.schedule(fade, [self, generation, target] {
        if (!self || self->m_fadeGeneration != generation)
            return;
        self->m_progress = target;
        self->applyProgress();
    }));
    // Switches to the picture now rather than at the first step.
    applyProgress();
}

void AgentTaskPanelView::applyProgress()
{
    // Full progress alone is not enough: a closing fade also starts at 1 and must already show the
    // picture. The live bubble and the picture therefore never show together.
    const bool live = m_progress >= 1.0 && m_bubbleVisible;
    m_frameOpacity->setOpacity(live ? 1.0 : 0.0);
    m_frameOpacity->setEnabled(!live);
    // The bubble takes clicks only while it is shown and meant to be.
    const bool interactive = m_bubbleVisible && m_presentation && m_presentation->showsBubble();
    m_frame->setEnabled(interactive);
    if (live)
        m_snapshot = QPixmap();
    update();
}

void AgentTaskPanelView::syncDisplayed()
{
    // Once the presentation no longer shows the bubble, the displayed task and command stay as
    // they were for the closing fade.
    if (!m_presentation || !m_presentation->showsBubble())
        return;
    m_displayedTask = m_presentation->focusedTask();
    m_displayedCommand = m_presentation->showsCommand();
    updateContent();
}

void AgentTaskPanelView::updateContent()
{
    if (!m_bubbleMounted || !m_presentation)
        return;
    // The command comes before the task. An existing command bubble is kept as it is, and an
    // existing card is handed the new task instead of being rebuilt.
    if (m_displayedCommand) {
        if (!m_commandBubble)
            replaceContent(new AssistantCommandBubble(*m_presentation, m_env.clock));
        return;
    }
    if (m_displayedTask) {
        if (m_card)
            m_card->setTask(m_displayedTask);
        else
            replaceContent(new AgentResponseBubble(m_displayedTask, m_manager, *m_presentation, m_env));
        return;
    }
    replaceContent(nullptr);
}

void AgentTaskPanelView::replaceContent(QWidget *content)
{
    if (m_scroll) {
        // The filter is removed first, so the hiding and later deletion of the old container no
        // longer reach relayout.
        m_scroll->removeEventFilter(this);
        m_scroll->hide();
        // Later: the old content may be the sender of the change that replaced it.
        m_scroll->deleteLater();
        m_scroll = nullptr;
    }
    // The casts also clear both pointers when the content is null or of the other kind, so at most
    // one of them is set.
    m_card = qobject_cast<AgentResponseBubble *>(content);
    m_commandBubble = qobject_cast<AssistantCommandBubble *>(content);
    if (!content)
        return;
    m_scroll = new AssistantBubbleScroll(content, m_frame);
    m_scroll->setObjectName(QStringLiteral("assistantBubbleScroll"));
    // From here on, a resize of the container by itself leads to a new layout through eventFilter.
    m_scroll->installEventFilter(this);
    relayout();
    m_scroll->show();
}

bool AgentTaskPanelView::eventFilter(QObject *watched, QEvent *event)
{
    // The container's geometry is already updated when its resize event arrives, so relayout reads
    // the new height. The event is passed on, not consumed.
    if (watched == m_scroll && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void AgentTaskPanelView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void AgentTaskPanelView::relayout()
{
    // The face is anchored to the bottom right, so a taller window gives room above it without
    // moving it away from that corner.
    const QRect face(width() - kSidePadding - kFaceFrame, height() - kBottomPadding - kFaceFrame, kFaceFrame,
                     kFaceFrame);
    m_faceButton->setGeometry(face);
    double content = kTopPadding + kFaceFrame + kBottomPadding;
    QRegion region(face);
    if (m_bubbleMounted) {
        // The lower bound leaves an inner width of at least 1 even while the window is still as
        // narrow as the face.
        const int bubbleWidth = std::max(2 * kBubblePadding + 1, width() - 2 * kSidePadding - kBubbleTrailing);
        const int innerWidth = bubbleWidth - 2 * kBubblePadding;
        const int scrollHeight = m_scroll ? m_scroll->height() : 0;
        const int bubbleHeight = scrollHeight + 2 * kBubblePadding + kTailRoom;
        // The bubble's bottom edge reaches kOverlap below the top of the face, and it grows
        // upwards from there.
        m_bubbleRect = QRect(kSidePadding, face.top() + kOverlap - bubbleHeight, bubbleWidth, bubbleHeight);
        const QRect frame = m_bubbleRect.adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin);
        m_frame->setGeometry(frame);
        if (m_scroll) {
            m_scroll->move(kShadowMargin + kBubblePadding, kShadowMargin + kBubblePadding);
            if (m_scroll->width() != innerWidth)
                m_scroll->resize(innerWidth, m_scroll->height());
        }
        // The overlap is already part of the face's height, so it is counted once: a bubble 200
        // high with an overlap of 10 would add 190.
        content += bubbleHeight - kOverlap;
        region += frame;
    }
    // Keeps the face above the part of the bubble that overlaps it.
    m_faceButton->raise();
    // Reporting only real changes ends the round trip: the owner resizes the window, resizeEvent
    // calls relayout again, and the same content height is not reported twice.
    if (content != m_contentHeight) {
        m_contentHeight = content;
        if (m_onContentHeight)
            m_onContentHeight(content);
    }
    // Compared separately from the height, because the region also moves when only the window's
    // size changes. It is stored before the signal, since the receiver reads it back through
    // inputRegion.
    if (region != m_inputRegion) {
        m_inputRegion = region;
        Q_EMIT inputRegionChanged();
    }
}

void AgentTaskPanelView::paintEvent(QPaintEvent *)
{
    if (!m_bubbleMounted || m_progress <= 0.0 || m_snapshot.isNull() || (m_progress >= 1.0 && m_bubbleVisible))
        return;
    // Fading: the picture of the bubble, scaled towards its bottom-trailing corner and dropped a little.
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(m_progress);
    // QRect's right and bottom name the last pixel inside, hence the added 1 to reach the true
    // edges.
    const QPointF anchor(m_bubbleRect.right() + 1 + kBubbleTrailing, m_bubbleRect.bottom() + 1);
    // Grows linearly from kClosedScale at progress 0 to 1 at full progress; a closed scale of 0.9
    // would give 0.95 halfway. Translating to the anchor before scaling and back afterwards keeps
    // that corner fixed apart from the drop.
    const double scale = kClosedScale + (1 - kClosedScale) * m_progress;
    p.translate(anchor + QPointF(0, kClosedDrop * (1 - m_progress)));
    p.scale(scale, scale);
    p.translate(-anchor);
    p.drawPixmap(m_frame->geometry().topLeft(), m_snapshot);
}

void AgentTaskPanelView::setHovering(bool hovering)
{
    // Repeated reports of the same state do not touch the model.
    if (!m_presentation || hovering == m_presentation->holdingBubble())
        return;
    // Hovering over the face while the bubble is closed does not start a hold, whereas leaving can
    // still end one.
    if (hovering && !m_presentation->showsBubble())
        return;
    m_presentation->setHoldingBubble(hovering);
    m_presentation->refresh();
    m_presentation->bumpRevision();
}

void AgentTaskPanelView::updateFace()
{
    if (!m_presentation)
        return;
    const AssistantPresentation &model = *m_presentation;
    m_avatar->setReduceMotion(reduceMotion());
    m_avatar->setStyle(model.avatarStyle());
    m_avatar->setExpression(model.avatarExpression());
    const AgentTask *focused = model.focusedTask();
    // The badge marks a finished task only while the bubble is closed.
    m_avatar->setShowsDoneBadge(focused && focused->status().kind == AgentTask::Status::Kind::done &&
                                !model.showsBubble());
    const QString label = model.stateLabel();
    m_faceButton->setAccessibleName(label);
    // With no focused task the tooltip falls back to the state label.
    m_faceButton->setToolTip(AssistantPanelStyle::plainToolTip(focused ? focused->goal() : label));
}

QMenu *AgentTaskPanelView::faceMenu()
{
    // The menu is rebuilt on each request, so its entries match the task and the setting at that
    // moment.
    fillFaceMenu();
    return m_faceMenu;
}

void AgentTaskPanelView::fillFaceMenu()
{
    m_faceMenu->clear();
    QAction *sound = m_faceMenu->addAction(QStringLiteral("声音反馈"));
    sound->setObjectName(QStringLiteral("faceMenuSound"));
    sound->setCheckable(true);
    // Set before the connection below, so showing the stored state does not write it back to the
    // settings.
    sound->setChecked(m_env.settings.isOnUnlessFalse(kSoundKey));
    Settings *settings = &m_env.settings;
    connect(sound, &QAction::toggled, this, [settings](bool on) { settings->setValue(kSoundKey, on); });
    AgentTask *focused = m_presentation ? m_presentation->focusedTask() : nullptr;
    // Without a focused task the menu holds only the sound entry.
    if (!focused)
        return;
    const bool running = focused->status().isRunning();
    QAction *end = m_faceMenu->addAction(running ? QStringLiteral("停止任务") : QStringLiteral("关闭"));
    end->setObjectName(QStringLiteral("faceMenuEnd"));
    // The action is bound to the task its label was chosen for, even if the focus changes while
    // the menu is open.
    stopOrCloseOnTrigger(end, m_manager, focused);
}

#include "moc_AgentTaskPanelView.cpp"
