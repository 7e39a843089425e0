/*
 * Paints a blinking three-dot capsule beside a line of text. While the widget is shown, a timer
 * asks for repaints, and each paint works out the middle dot afresh from the injected clock. No
 * blink state is stored, so late or dropped ticks cannot make the rhythm drift. The clock is held
 * by reference and must outlive the widget.
 */
#include "ui/onboarding/OnboardingLightGuide.h"

#include "support/Clock.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {

// 2 × 7 + 3 × 4 + 2 × 4 = 34 wide; the height below is 2 × 7 + 4 = 18.
constexpr qreal kStripWidth =
    2 * OnboardingLightGuide::kInset + 3 * OnboardingLightGuide::kDot + 2 * OnboardingLightGuide::kDotGap;
constexpr qreal kStripHeight = 2 * OnboardingLightGuide::kInset + OnboardingLightGuide::kDot;

} // namespace

OnboardingLightGuide::OnboardingLightGuide(Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kTickMs);
    // update() has several overloads; qOverload<>() picks the one without arguments.
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    auto *row = new QHBoxLayout(this);
    // The capsule is painted, not laid out, so the left margin (34 + 8 = 42) is what keeps the
    // text off it.
    row->setContentsMargins(int(kStripWidth) + 8, 0, 0, 0);
    m_text = styledLabel(QStringLiteral("中间白灯慢闪，就可以连接了"), textFont(11), secondaryColor(this), this);
    // A larger desktop font makes the line longer than the column.
    m_text->setWordWrap(true);
    row->addWidget(m_text);
    // The layout knows only the text, whose line may be lower than the capsule.
    setMinimumHeight(int(kStripHeight));
    // One element for assistive technologies, with its own spoken label.
    setAccessibleName(QStringLiteral("中间白灯慢闪，等待连接"));
    m_text->setAccessibleName(QString());
}

bool OnboardingLightGuide::middleLit(const QDateTime &now)
{
    // Whole seconds of the reference date and of the Unix epoch coincide, so the fraction is the same on both.
    qint64 ms = now.toMSecsSinceEpoch() % 1000;
    // The remainder of a negative number is negative in C++: 300 ms before the epoch gives -300,
    // which becomes 700 and so counts as dim.
    if (ms < 0)
        ms += 1000;
    return ms < 500;
}

QRectF OnboardingLightGuide::stripRect() const
{
    return {0, (height() - kStripHeight) / 2, kStripWidth, kStripHeight};
}

QPointF OnboardingLightGuide::dotCentre(int index) const
{
    const QRectF strip = stripRect();
    // With the strip at x = 0 the centres lie at 9, 17 and 25.
    return {strip.left() + kInset + index * (kDot + kDotGap) + kDot / 2, strip.center().y()};
}

bool OnboardingLightGuide::ticking() const
{
    return m_timer->isActive();
}

void OnboardingLightGuide::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF strip = stripRect();
    painter.setBrush(QColor::fromRgbF(0.17f, 0.17f, 0.17f));
    painter.drawRoundedRect(strip, strip.height() / 2, strip.height() / 2);
    const bool lit = middleLit(m_clock.now());
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(i == 1 && lit ? QColor(Qt::white) : withOpacity(QColor(Qt::white), 0.16));
        painter.drawEllipse(dotCentre(i), kDot / 2, kDot / 2);
    }
}

void OnboardingLightGuide::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void OnboardingLightGuide::hideEvent(QHideEvent *event)
{
    // Stopping here keeps a hidden page from waking the event loop ten times a second.
    m_timer->stop();
    QWidget::hideEvent(event);
}

#include "moc_OnboardingLightGuide.cpp"
