/*
 * Builds, places and animates the content of the voice HUD for the controller's current phase: a
 * review card, or a dark pill holding wave bars, a shimmer or a one-line message. On hudChanged
 * the view rebuilds the content, place() sizes it and puts it at the bottom centre, and settle()
 * opens or closes it. Two animations feed place(): one drives m_progress, which the graphics
 * effect turns into scale, shift and opacity, the other springs the pill between two sizes. Each
 * pass ends in contentRectChanged, from which the owner updates the panel's content rectangle.
 */
#include "ui/hud/VoiceHUDView.h"

#include "dictation/RecordingSignals.h"
#include "ui/Fonts.h"
#include "ui/IconRegistry.h"
#include "ui/hud/PixelCells.h"
#include "ui/hud/ReviewDraftEditor.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

QHBoxLayout *row(QWidget *owner, int spacing)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// How long a spring takes to settle within a thousandth of its travel.
double springDuration(double response, double damping)
{
    // The envelope of the oscillation is about exp(-damping * omega * t), which falls to 1/1000 at
    // ln(1000) / (damping * omega). For response 0.3 and damping 0.66 that is 6.908 / 13.82, about
    // 0.5 s.
    const double omega = 2 * M_PI / response;
    return std::log(1000.0) / (damping * omega);
}

// The springs end exactly at their target; the tail under a thousandth is cut off.
double openSpring(qreal progress)
{
    if (progress >= 1)
        return 1;
    // The animation's linear progress from 0 to 1 is turned back into seconds here, so the
    // duration set in settle() has to come from the same response and damping. The result passes 1
    // on the way: it peaks near 1.06 after about 0.2 s.
    return springProgress(progress * springDuration(0.3, 0.66), 0.3, 0.66);
}

// The spring between two phases: response 0.35 s, damping 0.88.
double phaseSpring(qreal progress)
{
    if (progress >= 1)
        return 1;
    return springProgress(progress * springDuration(0.35, 0.88), 0.35, 0.88);
}

} // namespace

// Draws the HUD's content scaled about its bottom centre, shifted down and faded, as the opening progress says.
class HUDAppearanceEffect final : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    void setAppearance(const VoiceHUDView::Appearance &appearance)
    {
        m_appearance = appearance;
        updateBoundingRect();
        update();
    }

    QRectF boundingRectFor(const QRectF &rect) const override
    {
        // A spring passes full size for a moment: the drawing may then be a little larger than the content.
        const double grow = std::max({m_appearance.scaleX, m_appearance.scaleY, 1.0});
        // The drawing is scaled about its bottom centre, so growth goes to both sides and upwards,
        // and only the shift reaches below. With a scale of 1.04 a pill of 132 by 26 gets about
        // 2.6 on each side and 1 on top.
        return rect.adjusted(-rect.width() * (grow - 1) / 2, -rect.height() * (grow - 1), rect.width() * (grow - 1) / 2,
                             std::max(m_appearance.shift, 0.0));
    }

protected:
    void draw(QPainter *painter) override
    {
        const VoiceHUDView::Appearance &a = m_appearance;
        if (a.opacity <= 0)
            return;
        if (a.scaleX == 1 && a.scaleY == 1 && a.shift == 0 && a.opacity >= 1) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        const QPointF anchor(source.center().x(), source.bottom());
        painter->save();
        painter->setOpacity(painter->opacity() * std::min(a.opacity, 1.0));
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Read from the last call to the first: the anchor goes to the origin, the content is
        // scaled there, and the anchor returns to its place plus the shift. In another order the
        // bottom edge would wander while the scale changes.
        painter->translate(anchor + QPointF(0, a.shift));
        painter->scale(a.scaleX, a.scaleY);
        painter->translate(-anchor);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    VoiceHUDView::Appearance m_appearance;
};

double springProgress(double elapsed, double response, double damping)
{
    if (elapsed <= 0)
        return 0;
    const double omega = 2 * M_PI / response;
    // A damping above 1 is treated as 1. The formula below divides by the damped frequency, which
    // is 0 at exactly 1 and has no real value beyond it.
    if (damping >= 1)
        return 1 - std::exp(-omega * elapsed) * (1 + omega * elapsed);
    const double damped = omega * std::sqrt(1 - damping * damping);
    const double decay = std::exp(-damping * omega * elapsed);
    return 1 - decay * (std::cos(damped * elapsed) + damping * omega / damped * std::sin(damped * elapsed));
}

PixelCanvas::PixelCanvas(Kind kind, QSize size, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_frames(new QTimer(this))
{
    setFixedSize(size);
    setAttribute(Qt::WA_TranslucentBackground);
    // About 60 repaints a second. The timer starts in showEvent() and stops in hideEvent(), so a
    // hidden canvas asks for none; the picture follows pixelCanvasTime(), not the number of ticks.
    m_frames->setInterval(16);
    connect(m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void PixelCanvas::showEvent(QShowEvent *event)
{
    m_frames->start();
    QWidget::showEvent(event);
}

void PixelCanvas::hideEvent(QHideEvent *event)
{
    m_frames->stop();
    QWidget::hideEvent(event);
}

void PixelCanvas::paintEvent(QPaintEvent *)
{
    const double t = pixelCanvasTime();
    const QList<PixelCell> cells = m_kind == Kind::waveBars
                                       ? pixelWaveBarCells(m_level, t, width(), height(), rows, gap)
                                       : pixelShimmerCells(t, width(), height(), gap);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const PixelCell &cell : cells) {
        QColor fill = color;
        fill.setAlphaF(fill.alphaF() * cell.opacity);
        painter.fillRect(cell.rect, fill);
    }
}

LiveWaveBars::LiveWaveBars(RecordingSignals &signals, QWidget *parent)
    : QWidget(parent)
    , m_canvas(new PixelCanvas(PixelCanvas::Kind::waveBars, QSize(84, 14), this))
{
    setFixedSize(84, 14);
    m_canvas->setLevel(signals.level());
    connect(&signals, &RecordingSignals::levelChanged, this, [this](float level) {
        m_canvas->setLevel(double(level));
        m_canvas->update();
    });
}

VoiceHUDCapsule::VoiceHUDCapsule(QWidget *content, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("voiceHUDCapsule"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = row(this, 0);
    layout->setContentsMargins(12, 6, 12, 6);
    // Its size is its ideal one; the view sets it (and springs it between two phases).
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (content) {
        content->setFixedHeight(14);
        layout->addWidget(content, 0, Qt::AlignCenter);
    } else {
        // A spacer item stands in for the content: its widget() is null, which is how sizeHint()
        // recognises the empty pill.
        layout->addSpacing(0);
    }
    resize(sizeHint());
}

// The empty pill is the margins around nothing, 12 + 12 wide, and 6 + 14 + 6 high like one with
// content, so a closing pill narrows without changing its height.
QSize VoiceHUDCapsule::sizeHint() const
{
    // The empty pill of a hiding HUD.
    if (layout()->count() == 0 || !layout()->itemAt(0)->widget())
        return {24, 26};
    return QWidget::sizeHint();
}

void VoiceHUDCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = pill.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(pill, radius, radius);
    // Black at 30 %, a translucent dark layer in place of a blurred material, and black at 35 % on top.
    painter.fillPath(shape, QColor(0, 0, 0, 77));
    painter.fillPath(shape, QColor(40, 40, 44, 150));
    painter.fillPath(shape, QColor(0, 0, 0, 89));
    painter.setPen(QPen(QColor(255, 255, 255, 36), 1));
    painter.drawPath(shape);
}

QString voiceHUDModeSymbol(DictationMode mode)
{
    switch (mode) {
    case DictationMode::translation:
        return QStringLiteral("globe");
    case DictationMode::command:
        return QStringLiteral("wand.and.stars");
    case DictationMode::dictation:
        break;
    }
    return QStringLiteral("mic.fill");
}

QWidget *voiceHUDSymbol(const QString &symbol, QWidget *parent)
{
    auto *label = new QLabel(parent);
    const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    // Drawn in device pixels and then marked with the ratio, so the symbol stays sharp at 12
    // logical pixels: a ratio of 1.25 gives 15, and 1.1 gives 13.2, rounded up to 14.
    QPixmap pixmap = IconRegistry::drawSymbol(symbol, Qt::white, int(std::ceil(12 * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setFixedSize(12, 12);
    label->setObjectName(QStringLiteral("symbol:") + symbol);
    return label;
}

VoiceHUDListeningContent::VoiceHUDListeningContent(DictationMode mode, QWidget *wave, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = row(this, 10);
    layout->addWidget(voiceHUDSymbol(voiceHUDModeSymbol(mode), this), 0, Qt::AlignVCenter);
    wave->setParent(this);
    wave->setFixedSize(84, 14);
    layout->addWidget(wave, 0, Qt::AlignCenter);
    layout->addStretch(1);
    // Symbol, gap and wave take 12 + 10 + 84 = 106; the stretch has the rest. The thinking content
    // is as wide, so a pill at rest keeps its 132 by 26 between the two and no size spring starts.
    setFixedWidth(108);
}

VoiceHUDThinkingContent::VoiceHUDThinkingContent(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = row(this, 10);
    layout->addWidget(voiceHUDSymbol(QStringLiteral("sparkles"), this), 0, Qt::AlignVCenter);
    auto *shimmer = new PixelCanvas(PixelCanvas::Kind::shimmer, QSize(84, 6), this);
    layout->addWidget(shimmer, 0, Qt::AlignCenter);
    layout->addStretch(1);
    setFixedWidth(108);
}

VoiceHUDMessageRow::VoiceHUDMessageRow(const QString &symbol, const QString &message, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = row(this, 8);
    layout->addWidget(voiceHUDSymbol(symbol, this), 0, Qt::AlignVCenter);
    auto *text = new QLabel(this);
    text->setObjectName(QStringLiteral("voiceHUDMessage"));
    // Messages carry a service's or a model's text: never read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setFont(hudFont(11, QFont::Medium));
    text->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 92%);"));
    // Line breaks are replaced before eliding, since the label would show them as further lines in
    // a row only 14 high.
    const QString oneLine = QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(text->font());
    text->setText(metrics.elidedText(oneLine, Qt::ElideRight, 380));
    text->setToolTip(QString());
    text->setMaximumWidth(380);
    layout->addWidget(text, 0, Qt::AlignVCenter);
}

VoiceHUDView::Appearance VoiceHUDView::appearanceAt(double progress)
{
    // Progress 0 is 42 % of the width and 74 % of the height, 5 lower and invisible; 1 is the
    // content as laid out. Only the opacity is clamped: at 1.06 the width scale is about 1.035 and
    // the shift slightly upwards, which makes the visible overshoot.
    return {0.42 + 0.58 * progress, 0.74 + 0.26 * progress, 5 * (1 - progress), std::clamp(progress, 0.0, 1.0)};
}

bool VoiceHUDView::animating() const
{
    return m_animation->state() == QAbstractAnimation::Running || m_morph->state() == QAbstractAnimation::Running;
}

VoiceHUDView::VoiceHUDView(AppController &controller, ReviewOperations &review, std::function<bool()> reduceMotion,
                           QWidget *parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_review(review)
    , m_reduceMotion(std::move(reduceMotion))
    , m_phase(controller.hud())
    , m_animation(new QVariantAnimation(this))
    , m_morph(new QVariantAnimation(this))
{
    if (!m_reduceMotion)
        throw std::invalid_argument("VoiceHUDView needs reduceMotion");
    setObjectName(QStringLiteral("voiceHUDView"));
    setAttribute(Qt::WA_TranslucentBackground);
    resize(700, 200);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        place();
    });
    m_morph->setStartValue(0.0);
    m_morph->setEndValue(1.0);
    {
        QEasingCurve curve;
        curve.setCustomType(&phaseSpring);
        m_morph->setEasingCurve(curve);
        m_morph->setDuration(int(springDuration(0.35, 0.88) * 1000));
    }
    connect(m_morph, &QVariantAnimation::valueChanged, this, [this] { place(); });
    connect(&controller, &AppController::hudChanged, this, [this] {
        if (!m_controller || m_controller->hud() == m_phase)
            return;
        using Kind = AppController::HUDPhase::Kind;
        // Both kinds have to be compared before m_phase is overwritten, and the old size read
        // before rebuild() deletes the old content.
        const bool capsules = m_phase.kind != Kind::reviewing && m_controller->hud().kind != Kind::reviewing;
        const QSize before = m_content ? m_content->size() : QSize();
        m_phase = m_controller->hud();
        // Stopped first: with the spring still running, the place() inside rebuild() would give an
        // in-between size, and the comparison below needs the final one.
        m_morph->stop();
        rebuild();
        // Between two capsules on screen the pill springs from its old size to the new one.
        if (capsules && m_expanded && !before.isEmpty() && before != m_content->size() &&
            !m_reduceMotion()) {
            m_morphFrom = before;
            m_morph->start();
            place();
        }
        // Comes last because the test above needs m_expanded as it was: a HUD that is only now
        // opening does not spring its size.
        settle(m_phase);
    });
    rebuild();
}

ReviewCard *VoiceHUDView::reviewCard() const
{
    return qobject_cast<ReviewCard *>(m_content);
}

void VoiceHUDView::rebuild()
{
    // The widget owns its graphics effect, so m_effect would dangle after the delete and is
    // cleared.
    delete m_content;
    m_effect = nullptr;
    QWidget *inner = nullptr;
    using Kind = AppController::HUDPhase::Kind;
    switch (m_phase.kind) {
    case Kind::reviewing: {
        auto *card = new ReviewCard(m_review, this);
        m_content = card;
        break;
    }
    case Kind::listening:
        inner = new VoiceHUDListeningContent(m_phase.mode, new LiveWaveBars(m_controller->signals()));
        break;
    case Kind::thinking:
        inner = new VoiceHUDThinkingContent;
        break;
    case Kind::success:
        inner = new VoiceHUDMessageRow(QStringLiteral("checkmark.circle.fill"), m_phase.message);
        break;
    case Kind::error:
        inner = new VoiceHUDMessageRow(QStringLiteral("exclamationmark.triangle.fill"), m_phase.message);
        break;
    case Kind::hidden:
        break;
    }
    if (m_phase.kind != Kind::reviewing)
        m_content = new VoiceHUDCapsule(inner, this);
    m_effect = new HUDAppearanceEffect(m_content);
    m_content->setGraphicsEffect(m_effect);
    m_content->adjustSize();
    m_content->show();
    place();
    if (ReviewCard *card = reviewCard())
        card->editor()->setFocus();
}

void VoiceHUDView::place()
{
    if (!m_content)
        return;
    QSize size = m_content->sizeHint().expandedTo(m_content->minimumSize());
    // From 132 to 424 wide, a spring value of 0.5 gives 278. The target is taken from the size
    // hint on each pass, while the start stays m_morphFrom.
    if (m_morph->state() == QAbstractAnimation::Running && !m_morphFrom.isEmpty()) {
        const double t = m_morph->currentValue().toDouble();
        size = QSize(int(std::lround(m_morphFrom.width() + (size.width() - m_morphFrom.width()) * t)),
                     int(std::lround(m_morphFrom.height() + (size.height() - m_morphFrom.height()) * t)));
    }
    m_content->resize(size);
    const int x = (width() - size.width()) / 2;
    const int y = height() - 4 - size.height();
    m_content->move(x, y);
    if (m_effect)
        m_effect->setAppearance(appearanceAt(m_progress));
    // Sent on each pass, also for an unchanged rectangle. The pass made in the constructor has no
    // listener yet, so the owner reads contentRect() once itself after connecting.
    Q_EMIT contentRectChanged();
}

QRect VoiceHUDView::contentRect() const
{
    return m_content ? m_content->geometry() : QRect();
}

void VoiceHUDView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    // The first show starts from the closed state, whatever a signal set before it; later shows
    // keep the state they find.
    m_shownOnce = true;
    m_expanded = false;
    m_progress = 0;
    place();
    // Queued so that the opening starts when the event loop turns again, with the phase the
    // controller has by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_controller)
                settle(m_controller->hud());
        },
        Qt::QueuedConnection);
}

void VoiceHUDView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void VoiceHUDView::settle(const AppController::HUDPhase &phase)
{
    const bool target = phase.kind != AppController::HUDPhase::Kind::hidden;
    // A change between two visible phases ends here: the HUD is open already and only its content
    // is new.
    if (target == m_expanded)
        return;
    m_expanded = target;
    m_animation->stop();
    if (m_reduceMotion()) {
        // Standing still: the new state shows at once.
        m_progress = target ? 1.0 : 0.0;
        place();
        return;
    }
    // Starts from where the drawing is now, so a HUD closed halfway through its opening turns
    // round without a jump.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target ? 1.0 : 0.0);
    if (target) {
        QEasingCurve curve;
        curve.setCustomType(&openSpring);
        m_animation->setEasingCurve(curve);
        m_animation->setDuration(int(springDuration(0.3, 0.66) * 1000));
    } else {
        // One animation object serves both directions, so closing has to set its own curve too.
        // Its 120 ms are shorter than the 180 ms the controller takes to fade the panel out.
        m_animation->setEasingCurve(QEasingCurve::InQuad);
        m_animation->setDuration(120);
    }
    m_animation->start();
}

#include "moc_VoiceHUDView.cpp"
