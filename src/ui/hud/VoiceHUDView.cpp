#include "ui/hud/VoiceHUDView.h"

#include "dictation/RecordingSignals.h"
#include "ui/Fonts.h"
#include "ui/IconRegistry.h"
#include "ui/hud/PixelCells.h"
#include "ui/hud/ReviewDraftEditor.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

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
    const double omega = 2 * M_PI / response;
    return std::log(1000.0) / (damping * omega);
}

double openSpring(qreal progress)
{
    return springProgress(progress * springDuration(0.3, 0.66), 0.3, 0.66);
}

} // namespace

double springProgress(double elapsed, double response, double damping)
{
    if (elapsed <= 0)
        return 0;
    const double omega = 2 * M_PI / response;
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
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (content) {
        content->setFixedHeight(14);
        layout->addWidget(content, 0, Qt::AlignCenter);
    } else {
        layout->addSpacing(0);
        setFixedSize(24, 26);
    }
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
    const QString oneLine = QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(text->font());
    text->setText(metrics.elidedText(oneLine, Qt::ElideRight, 380));
    text->setToolTip(QString());
    text->setMaximumWidth(380);
    layout->addWidget(text, 0, Qt::AlignVCenter);
}

VoiceHUDView::VoiceHUDView(AppController &controller, ReviewOperations &review, QWidget *parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_review(review)
    , m_phase(controller.hud())
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("voiceHUDView"));
    setAttribute(Qt::WA_TranslucentBackground);
    resize(700, 200);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        place();
    });
    connect(&controller, &AppController::hudChanged, this, [this] {
        if (!m_controller || m_controller->hud() == m_phase)
            return;
        m_phase = m_controller->hud();
        rebuild();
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
    delete m_content;
    m_opacity = nullptr;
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
    m_opacity = new QGraphicsOpacityEffect(m_content);
    m_content->setGraphicsEffect(m_opacity);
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
    const QSize size = m_content->sizeHint().expandedTo(m_content->minimumSize());
    m_content->resize(size);
    const int x = (width() - size.width()) / 2;
    const int y = height() - 4 - size.height() + int(std::lround(5 * (1 - m_progress)));
    m_content->move(x, y);
    if (m_opacity)
        m_opacity->setOpacity(std::clamp(m_progress, 0.0, 1.0));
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
    m_shownOnce = true;
    m_expanded = false;
    m_progress = 0;
    place();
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
    if (target == m_expanded)
        return;
    m_expanded = target;
    m_animation->stop();
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target ? 1.0 : 0.0);
    if (target) {
        QEasingCurve curve;
        curve.setCustomType(&openSpring);
        m_animation->setEasingCurve(curve);
        m_animation->setDuration(int(springDuration(0.3, 0.66) * 1000));
    } else {
        m_animation->setEasingCurve(QEasingCurve::InQuad);
        m_animation->setDuration(120);
    }
    m_animation->start();
}

#include "moc_VoiceHUDView.cpp"
