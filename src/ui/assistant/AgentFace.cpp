/*
 * Draws an animated face whose pose is a set of numbers blended over time. A change of expression,
 * style or reduced motion goes through retarget(), which starts a new motion from the pose and
 * speed of that moment. While the frame timer runs, each tick stores a time and asks for a
 * repaint. The paint then samples the motion and the volume ramp at that time, derives the drawing
 * terms and draws shadow, head and eyes. The timer rests when nothing can move, so a change made
 * meanwhile must ask for its own repaint.
 */
#include "ui/assistant/AgentFace.h"

#include "support/AppError.h"
#include "support/Clock.h"
#include "support/Json.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <numbers>

const QColor AgentFace::lime = QColor(196, 247, 31);

namespace {

constexpr double kPi = std::numbers::pi;
// At most 60 frames a second.
constexpr int kFrameIntervalMs = 17;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// The face is decoration: the panel says in words what the assistant is doing, so screen readers skip it.
class FaceAccessible final : public QAccessibleWidget {
public:
    explicit FaceAccessible(QWidget *face)
        : QAccessibleWidget(face, QAccessible::NoRole)
    {}
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface *faceAccessibleFactory(const QString &, QObject *object)
{
    if (auto *face = qobject_cast<AgentFace *>(object))
        return new FaceAccessible(face);
    // Null leaves the object to the other accessibility factories.
    return nullptr;
}

} // namespace

AgentFace::Motion::Sample AgentFace::Motion::sample(double now) const
{
    Sample out;
    if (duration > 0 && now < began + duration) {
        const double d = duration;
        const double t = std::max((now - began) / d, 0.0);
        const double t2 = t * t;
        const double t3 = t2 * t;
        for (size_t i = 0; i < target.size(); ++i) {
            // t runs from 0 to 1 over the whole duration while velocity is per unit of now(),
            // hence the factor d here and the division by d in the rates.
            out.values[i] =
                (2 * t3 - 3 * t2 + 1) * start[i] + d * (t3 - 2 * t2 + t) * velocity[i] + (3 * t2 - 2 * t3) * target[i];
            out.rates[i] =
                ((6 * t2 - 6 * t) * start[i] + d * (3 * t2 - 4 * t + 1) * velocity[i] + (6 * t - 6 * t2) * target[i]) /
                d;
        }
        return out;
    }
    out.values = target;
    return out;
}

double AgentFace::LevelRamp::sample(double now) const
{
    return previous + (volume - previous) * clamp01((now - changedAt) / kRamp);
}

void AgentFace::LevelRamp::update(double level, double now)
{
    // The ramp's current value has to be taken before volume and changedAt are overwritten, or the
    // level would jump. Halfway from 0 to 1, an update to 0.2 continues from 0.5.
    previous = sample(now);
    volume = std::isfinite(level) ? clamp01(level) : 0.0;
    changedAt = now;
}

// The values are positional: each row must keep the order of the indices that terms() reads, since
// Motion blends entry by entry. Factors of f scale a pose with the style's amplitude.
AgentFace::Parameters AgentFace::targetParameters(Expression expression, Style style)
{
    // The leading :: is needed because inside the class the plain name means the parameter index.
    const double f = ::amplitude(style);
    switch (expression) {
    case Expression::hidden:
        return {0, 0, -1, 0.7, 0, 0, 0, 0, f};
    case Expression::listening:
    case Expression::attentive:
        return {1, 0, -1.5, 1.1, -3 * f, 0, 1, 0, f};
    case Expression::thinking:
        return {1, -1.6 * f, -2.4 * f, 0.78, -6 * f, 0, 0, 0.4, f};
    case Expression::acting:
        return {1, -1.2 * f, -0.4, 0.84, 3 * f, 0, 0, 1, f};
    case Expression::idle:
    case Expression::still:
        return {1, 0, -1, 1, 0, 0, 0, 0, f};
    case Expression::wide:
    case Expression::notify:
        return {1, 0, -1, 1.16, 0, 0, 0, 0, f};
    case Expression::curious:
        return {1, 0.8, -1.1, 1.05, 8 * f, 0, 0, 0, f};
    case Expression::happy:
        return {1, 0, -1, 0.22, 0, 1, 0, 0, f};
    case Expression::sad:
        return {1, 0, 1, 0.65, -7 * f, 0, 0, 0, f};
    case Expression::sleep:
        return {1, 0, 0, 0.1, 0, 0, 0, 0, f};
    }
    return {0, 0, -1, 0.7, 0, 0, 0, 0, f};
}

double AgentFace::transitionDuration(Expression expression, Style style, bool reduceMotion)
{
    // This check comes first, so reduced motion also makes hiding immediate.
    if (reduceMotion || expression == Expression::still)
        return 0;
    if (expression == Expression::hidden)
        return 0.3;
    return style == Style::agent ? 0.45 : 0.28;
}

AgentFace::Motion AgentFace::retargeted(const Motion &current, Expression expression, Style style, bool reduceMotion,
                                        double now)
{
    // Carrying over both values and rates lets an interrupted motion bend towards its new target
    // without a jump or a sudden stop.
    const Motion::Sample here = current.sample(now);
    return Motion{here.values, targetParameters(expression, style), here.rates, now,
                  transitionDuration(expression, style, reduceMotion)};
}

double AgentFace::blink(double clock)
{
    if (clock == 0)
        return 0;
    // A triangular pulse once every 5.7: it rises from 0 at 4.995 to 1 at 5.1 and is back at 0 at
    // 5.205. At 5.1525 the blink is half closed.
    return std::max(0.0, 1 - std::abs(std::fmod(clock, 5.7) - 5.1) / 0.105);
}

AgentFace::Terms AgentFace::terms(const Parameters &p, double level, double now, double expressionAt, double diameter,
                                  bool reduceMotion, bool frozen)
{
    Terms t;
    // A motion that inherits speed can overshoot its target, so openness is brought back into 0 to
    // 1.
    t.o = clamp01(p[openness]);
    const double dt = std::max(now - expressionAt, 0.0);
    // With the clock at 0 the sines below vanish, which stops breathing, blinking and the drift of
    // the eyes. Voice, pop and wobble depend on other inputs and stop only with reduceMotion.
    t.clock = frozen ? 0 : now;
    if (!reduceMotion) {
        t.breathing = std::sin(2.5 * t.clock) * 0.008 * p[amplitude];
        // The square root lifts quiet voices: level 0.25 gives 0.7 of the full effect, and from
        // about 0.51 on it stays at the maximum.
        t.voice = std::min(std::sqrt(std::max(level, 0.0)) * 1.4, 1.0) * p[voiceResponse] * 0.035;
        // The pop is 0 at both ends of the opening and largest halfway, where an amplitude of 1
        // gives 0.35.
        t.pop = std::sin(kPi * t.o) * (0.1 * p[amplitude] + 0.25);
        // One full swing within 0.6 of the expression change, damped as it goes. The min holds the
        // sine at the end of its period afterwards.
        t.wobble = std::sin(2 * kPi * std::min(dt / 0.6, 1.0)) * std::exp(-7 * dt) * 0.018 * p[amplitude];
    }
    const double b = t.breathing + t.voice;
    // The paths are drawn in units where the head is 44 across, so an open face of diameter 44 has
    // scale 1. A closed one keeps 0.06 of its size.
    const double k = (0.06 + 0.94 * t.o) * diameter / 44;
    // Width and height change in opposite directions, so the head stretches and squashes instead
    // of merely growing.
    t.scaleX = k * (1 - b + t.wobble);
    t.scaleY = k * (1 + b - t.wobble);
    // The eyes appear only in the second half of the opening: at openness 0.75 they are half
    // opaque.
    t.eyeAlpha = clamp01(2 * (t.o - 0.5));
    t.blink = blink(t.clock);
    t.eyeX = p[featureX] + 0.35 * p[amplitude] * std::sin(0.65 * t.clock) + 0.25 * p[sway] * std::sin(1.1 * t.clock);
    t.eyeY = p[featureY];
    t.eyeOpen = (1 - t.blink) * p[eyeOpenness];
    return t;
}

// Four curves form a near circle of radius 22 around the origin. A pop lifts the top point and
// pulls its control points inwards, which makes a tip: 0.35 moves the top from -22 to about -27
// and c from 12.15 to 7.9.
QPainterPath AgentFace::headPath(double pop)
{
    const double y0 = -22 * (1 + 0.65 * pop);
    const double c = 12.1506 * (1 - pop);
    QPainterPath path;
    path.moveTo(0, y0);
    path.cubicTo(c, -22, 22, -12.1506, 22, 0);
    path.cubicTo(22, 12.1506, 12.1506, 22, 0, 22);
    path.cubicTo(-12.1506, 22, -22, 12.1506, -22, 0);
    path.cubicTo(-22, -12.1506, -c, -22, 0, y0);
    path.closeSubpath();
    return path;
}

// The outline is centred near the origin and its height follows eyeOpen. A smile pulls the lower
// control point up: at eyeOpen 1 it moves from 6.8 to 1.8 for a full smile, above the corners at
// 3.8, so the lower edge arches upwards.
QPainterPath AgentFace::eyePath(double eyeOpen, double smile)
{
    const double h = std::max(smile, 0.0);
    const double g = 9.6 * std::max(eyeOpen, 0.08);
    const double yT = 2 - g / 2;
    const double cT = -g / 2 - 0.7 - 1.5 * h;
    const double yB = g / 2 - 1;
    QPainterPath path;
    path.moveTo(-3.3, yT);
    path.cubicTo(-2.9, cT, 3.0, cT, 3.3, yT);
    path.cubicTo(3.7, 3 - g / 2, 3.3, yB, 2.9, yB);
    path.quadTo(0, g / 2 + 2 - 5 * h, -3.3, yB);
    path.quadTo(-3.6, 0, -3.3, yT);
    path.closeSubpath();
    return path;
}

// An open arc meant for stroking. Its middle lies at -0.4 without a smile and at -0.9 with a full
// one.
QPainterPath AgentFace::lidPath(double smile)
{
    const double h = std::max(smile, 0.0);
    QPainterPath path;
    path.moveTo(-3, 0.6);
    path.quadTo(0, -1.4 - h, 3, 0.6);
    return path;
}

// Blurs in place and keeps only the alpha: the colours are replaced by black. A radius of 0 or
// less, or a null image, is left untouched.
void AgentFace::blurAlpha(QImage &image, int radius)
{
    if (radius <= 0 || image.isNull())
        return;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = qAlpha(line[x]);
    }
    // Three box passes approach a Gaussian whose spread is about half the radius.
    const int box = std::max(1, radius / 2);
    std::vector<int> scratch(alpha.size());
    const auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w;
        const int inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            const auto at = [&](int i) -> int & {
                const int x = horizontal ? i : o;
                const int y = horizontal ? o : i;
                return alpha[size_t(y) * size_t(w) + size_t(x)];
            };
            // A running sum over 2 * box + 1 pixels, with those beyond the edge counted as 0. Each
            // step adds one pixel and drops one, so the cost does not grow with the radius.
            int sum = 0;
            for (int i = -box; i <= box; ++i)
                sum += (i >= 0 && i < inner) ? at(i) : 0;
            for (int i = 0; i < inner; ++i) {
                const int x = horizontal ? i : o;
                const int y = horizontal ? o : i;
                // Results go to a second buffer because the window still has to subtract unblurred
                // values of pixels it has passed.
                scratch[size_t(y) * size_t(w) + size_t(x)] = sum / (2 * box + 1);
                const int leaving = i - box;
                const int entering = i + box + 1;
                sum += (entering < inner ? at(entering) : 0) - (leaving >= 0 ? at(leaving) : 0);
            }
        }
        // The swap makes this pass's result the input of the next one.
        alpha.swap(scratch);
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = alpha[size_t(y) * size_t(w) + size_t(x)];
            // Black is valid in premultiplied form at any alpha, so the pixel can be written
            // directly.
            line[x] = qRgba(0, 0, 0, a);
        }
    }
}

AgentFace::AgentFace(Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
{
    const Parameters rest = targetParameters(Expression::hidden, Style::agent);
    // Start and target are both the hidden pose with duration 0, so sampling gives that pose until
    // the first retarget.
    m_motion = Motion{rest, rest, {}, 0, 0};
    m_expressionAt = now();
    m_frameTime = m_expressionAt;
    setFixedSize(kFrameSize, kFrameSize);
    setAttribute(Qt::WA_TranslucentBackground);
    // It only draws: clicks go to whatever holds it (the panel's face button).
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A function static, so the factory is installed with the first face and serves the later ones
    // too.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&faceAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled)
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(kFrameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { render(now()); });
}

AgentFace::~AgentFace()
{
    m_settleTask.cancel();
}

double AgentFace::now() const
{
    // The unit must match the durations, such as 0.45, that are added to this value.
    return Json::dateToJson(m_clock.now());
}

void AgentFace::setExpression(Expression expression)
{
    // Without this check, setting the same expression again would restart its transition and its
    // wobble.
    if (m_expression == expression)
        return;
    m_expression = expression;
    retarget(expression);
    restartSettle();
}

void AgentFace::setStyle(Style style)
{
    if (m_style == style)
        return;
    m_style = style;
    retarget(m_expression);
}

void AgentFace::setLevel(float level)
{
    if (m_level == level)
        return;
    m_level = level;
    // No repaint is requested here: the next tick of the frame timer picks the new level up.
    updateVolume(level);
}

void AgentFace::setDiameter(double diameter)
{
    m_diameter = diameter;
    // The diameter is applied while painting, so a repaint is enough and the running motion goes
    // on.
    update();
}

void AgentFace::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    retarget(m_expression);
}

void AgentFace::retarget(Expression expression)
{
    // One reading serves the motion, the expression time and the frame, so the first frame shows
    // exactly the start of the transition.
    const double t = now();
    m_expressionAt = t;
    m_motion = retargeted(m_motion, expression, m_style, m_reduceMotion, t);
    updateFrameClock();
    // The timer may be paused, as under reduced motion, and this is then the frame that shows the
    // new pose.
    render(t);
}

void AgentFace::updateVolume(double level)
{
    m_volume.update(level, now());
}

void AgentFace::restartSettle()
{
    m_settleTask.cancel();
    m_settled = false;
    updateFrameClock();
    // Only a hidden face settles: its timer must run on for the closing motion and may stop after
    // kSettleMs.
    if (m_expression != Expression::hidden)
        return;
    QPointer<AgentFace> self(this);
    Clock *clock = &m_clock;
    m_settleTask = TaskHandle::start([self, clock](CancelToken token) -> QCoro::Task<void> {
        co_await clock->sleep(Clock::Duration(kSettleMs), token);
        // The face may have been destroyed, or a newer restartSettle() may have cancelled this
        // task, during the sleep.
        if (!self || token.isCancelled())
            co_return;
        self->m_settled = true;
        self->updateFrameClock();
    });
}

void AgentFace::updateFrameClock()
{
    const bool paused = m_reduceMotion || m_expression == Expression::still ||
                        (m_expression == Expression::hidden && m_settled) || !isVisible();
    // A running timer is not started again, because start() would begin its interval anew and
    // delay the next frame.
    if (paused)
        m_frameTimer.stop();
    else if (!m_frameTimer.isActive())
        m_frameTimer.start();
}

void AgentFace::render(double now)
{
    // paintEvent() draws this stored time, so a repaint caused by the window system repeats the
    // frame.
    m_frameTime = now;
    update();
}

void AgentFace::draw(QPainter &painter, const QSizeF &size, double now) const
{
    const Motion::Sample sample = m_motion.sample(now);
    const Parameters &p = sample.values;
    const bool frozen = m_reduceMotion || m_expression == Expression::still;
    drawFrame(painter, size, p,
              terms(p, m_volume.sample(now), now, m_expressionAt, m_diameter, m_reduceMotion, frozen));
}

void AgentFace::drawFrame(QPainter &painter, const QSizeF &size, const Parameters &p, const Terms &t)
{
    // The scale never reaches 0 for a closed face, so without this return a small dot would
    // remain.
    if (t.o <= 0.001)
        return;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QTransform face;
    // Points are scaled first and then moved, which keeps the head's origin at the middle of the
    // area.
    face.translate(size.width() / 2, size.height() / 2);
    face.scale(t.scaleX, t.scaleY);
    const QPainterPath head = headPath(t.pop);

    // The head's shadow: its alpha, blurred, drawn black below it.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer is sized in device pixels, rounded up, so the shadow stays sharp enough on scaled
    // screens.
    QImage shadow(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))),
                  QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    shadow.fill(Qt::transparent);
    {
        // The inner scope ends this painter before blurAlpha() reads and replaces the image.
        QPainter layer(&shadow);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.setTransform(face);
        layer.fillPath(head, Qt::black);
    }
    // The radius is in device pixels as well: 4 at ratio 1 and 8 at ratio 2 look the same on
    // screen.
    blurAlpha(shadow, int(std::lround(4 * dpr)));
    shadow.setDevicePixelRatio(dpr);
    painter.save();
    painter.setOpacity(0.22 * t.o);
    // Drawn before the face transform is applied, since the layer already contains it. The offset
    // of 3 therefore does not shrink with the face.
    painter.drawImage(QPointF(0, 3), shadow);
    painter.restore();

    // Combining keeps whatever transform the painter came with.
    painter.setTransform(face, true);
    painter.fillPath(head, lime);
    // A faint white at the top fades out by 0.45 of the way and turns into a light black towards
    // the bottom, shading the flat colour.
    QLinearGradient light(QPointF(-8, -22), QPointF(8, 24));
    light.setColorAt(0, QColor(255, 255, 255, int(std::lround(0.045 * 255))));
    light.setColorAt(0.45, QColor(0, 0, 0, 0));
    light.setColorAt(1, QColor(0, 0, 0, int(std::lround(0.11 * 255))));
    painter.fillPath(head, light);

    if (t.eyeAlpha > 0) {
        painter.save();
        // Multiplied rather than set, so an opacity the caller gave the painter still counts.
        painter.setOpacity(painter.opacity() * t.eyeAlpha);
        painter.translate(t.eyeX, t.eyeY);
        painter.rotate(p[tilt]);
        const double smileAmount = std::max(p[smile], 0.0);
        for (const double x : {-7.2, 7.2}) {
            painter.save();
            painter.translate(x, 0);
            // Below 0.25 the filled outline gives way to a stroked lid. An eye with openness 1
            // changes over once the blink passes 0.75.
            if (t.eyeOpen >= 0.25) {
                painter.fillPath(eyePath(t.eyeOpen, smileAmount), Qt::black);
            } else {
                QPen pen(Qt::black, 2.1);
                pen.setCapStyle(Qt::RoundCap);
                painter.strokePath(lidPath(smileAmount), pen);
            }
            painter.restore();
        }
        painter.restore();
    }
    painter.restore();
}

void AgentFace::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    draw(painter, size(), m_frameTime);
}

void AgentFace::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A face put on screen grows out of the hidden pose.
    QMetaObject::invokeMethod(
        this, [this] { retarget(m_expression); }, Qt::QueuedConnection);
    // Hiding stopped the timer, so it is started again here, and a face still hidden gets a fresh
    // settling period.
    restartSettle();
}

void AgentFace::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A settling task may still end later, but updateFrameClock() keeps the timer stopped while
    // the widget is not visible.
    m_frameTimer.stop();
}

#include "moc_AgentFace.cpp"
