/*
 * Shows one dictation as a picture: a text card with a floating HUD, joined by a key cap and an
 * instruction for a keyboard chord, or by a device photo and two steps for a device key. The
 * constructor picks one of these layouts and leaves the other's pointers null. Everything that
 * changes passes through refresh(), which combines the state given by setState() with a frame
 * computed from the time since the demo appeared. For an animated state a timer calls refresh()
 * repeatedly, started by showEvent() and stopped by hideEvent().
 */
#include "ui/onboarding/pages/OnboardingVoiceDemo.h"

#include "input/DictationMode.h"
#include "support/Clock.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/hud/VoiceHUDView.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/OnboardingAccent.h"
#include "ui/onboarding/pages/OnboardingDevicePhoto.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using Phase = VoiceDemoState::Phase;

namespace {

// A rounded panel filled with a colour taken from the palette when drawn.
class RoundedPanel final : public QWidget {
public:
    RoundedPanel(qreal radius, std::function<QColor(const QWidget *)> fill, QWidget *parent)
        : QWidget(parent)
        , m_radius(radius)
        , m_fill(std::move(fill))
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill(this));
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    qreal m_radius;
    std::function<QColor(const QWidget *)> m_fill;
};

// One of the two device steps: a numbered disc and its text; the active one in the onboarding accent.
class StepView final : public QWidget {
public:
    StepView(int number, const QString &text, QWidget *parent)
        : QWidget(parent)
        , m_number(number)
        , m_text(text)
    {
        setAccessibleName(QString::number(number) + QLatin1Char(' ') + text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setActive(bool active)
    {
        // refresh() calls this on every tick, so an unchanged step returns before it costs a
        // layout and a repaint.
        if (active == m_active)
            return;
        m_active = active;
        updateGeometry();
        update();
    }
    bool active() const { return m_active; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(textFont(13, m_active ? QFont::DemiBold : QFont::Normal));
        // The disc's 23, a gap of 9, the text and 2 spare points: a text 100 wide gives 134.
        // paintEvent() starts the text at 32, which is 23 + 9, so these numbers have to change
        // together.
        return {23 + 9 + metrics.horizontalAdvance(m_text) + 2, std::max(23, metrics.height())};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(0, (height() - 23) / 2.0, 23, 23);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_active ? onboardingAccent() : withOpacity(primaryColor(this), 0.06));
        painter.drawEllipse(disc);
        painter.setFont(textFont(11, m_active ? QFont::DemiBold : QFont::Normal));
        // The number on the accent disc has a fixed dark colour instead of a palette ink, so it
        // stays the same in light and dark themes.
        painter.setPen(m_active ? QColor::fromRgbF(0.14f, 0.14f, 0.14f) : secondaryColor(this));
        painter.drawText(disc, Qt::AlignCenter, QString::number(m_number));
        painter.setFont(textFont(13, m_active ? QFont::DemiBold : QFont::Normal));
        painter.setPen(m_active ? primaryColor(this) : secondaryColor(this));
        painter.drawText(QRectF(32, 0, width() - 32, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    int m_number;
    QString m_text;
    bool m_active = false;
};

} // namespace

OnboardingKeyCap::OnboardingKeyCap(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("onboarding.demo.keycap"));
    setAccessibleName(text);
    setAccessibleDescription(QStringLiteral("已松开"));
    setFont(textFont(17, QFont::Medium));
    m_animation->setDuration(120);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    // m_depth runs from 0 (up) to 1 (fully down) and is the only value the painting needs for
    // scale, sink and shadow.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_depth = value.toDouble();
        update();
    });
}

// Safe to repeat with the same value on each tick: only a real change updates the accessible
// description and starts the animation.
void OnboardingKeyCap::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    setAccessibleDescription(pressed ? QStringLiteral("已按下") : QStringLiteral("已松开"));
    m_animation->stop();
    // Starts from the present depth instead of an end position. A key released at depth 0.4 rises
    // from 0.4 to 0, where a fixed start of 1 would make it jump down first.
    m_animation->setStartValue(m_depth);
    m_animation->setEndValue(pressed ? 1.0 : 0.0);
    m_animation->start();
}

QSize OnboardingKeyCap::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Room below for the shadow and the 3-point sink.
    return {std::max(58, metrics.horizontalAdvance(m_text) + 24) + 8, 58 + 8};
}

void OnboardingKeyCap::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Matches sizeHint(): 8 points less than the width, and 58 high starting at 2, which leaves 6
    // below in a widget 66 high.
    const QRectF key(4, 2, width() - 8, 58);
    const qreal scale = 1 - 0.06 * m_depth;
    // Moving to the centre, scaling and moving back shrinks the cap around its own middle. Fully
    // pressed, it is drawn at 94 percent and 3 points lower.
    painter.translate(key.center() + QPointF(0, 3 * m_depth));
    painter.scale(scale, scale);
    painter.translate(-key.center());
    // The shadow: 4 soft points one below while up, 1 point flat while down.
    const qreal shadowRadius = 4 - 3 * m_depth;
    const qreal shadowOffset = 1 - m_depth;
    // Stacks translucent rounded rectangles from the largest to the smallest, so the overlap grows
    // denser towards the key. At depth 0 the radius is 4, giving four layers of alpha 6; at depth
    // 1 it is 1, giving one layer of alpha 25 without offset. The radius stays at 1 or more, so
    // the division is always defined.
    for (int i = int(std::ceil(shadowRadius)); i >= 1; --i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(255 * 0.1 / shadowRadius)));
        painter.drawRoundedRect(key.adjusted(-i / 2.0, -i / 2.0 + shadowOffset, i / 2.0, i / 2.0 + shadowOffset),
                                16 + i / 2.0, 16 + i / 2.0);
    }
    // Drawn after the shadow to cover its middle, leaving only the rim visible.
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(key, 16, 16);
    painter.setPen(primaryColor(this));
    painter.setFont(font());
    painter.drawText(key, Qt::AlignCenter, m_text);
}

OnboardingVoiceDemo::OnboardingVoiceDemo(const VoiceDemoState &state, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_clock(clock)
    , m_startedAt(clock.now())
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("onboarding.demo"));
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, &OnboardingVoiceDemo::refresh);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // Read once for the layout. setState() does not lay the widget out again, so another input
    // kind or chord text needs a new demo.
    const bool keyboard = m_state.input.kind == OnboardingPageRules::DemoInput::Kind::keyboard;
    if (keyboard) {
        column->addWidget(buildTextCard());
        auto *row = new QHBoxLayout;
        row->setContentsMargins(16, 0, 16, 0);
        row->setSpacing(16);
        m_keyCap = new OnboardingKeyCap(m_state.input.chordText, this);
        row->addWidget(m_keyCap);
        m_instruction = styledLabel(QString(), textFont(14, QFont::DemiBold), primaryColor(this), this);
        m_instruction->setObjectName(QStringLiteral("onboarding.demo.instruction"));
        row->addWidget(m_instruction, 1);
        column->addLayout(row);
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(28);
        m_photo = new OnboardingDevicePhoto(this);
        row->addWidget(m_photo, 0, Qt::AlignVCenter);
        row->addWidget(buildTextCard(), 1);
        column->addLayout(row);
        column->addWidget(buildSteps());
    }
    // Fills the labels before the first appearance; the timer is left alone until showEvent().
    refresh();
}

// Builds the header, the text area and the hint, and sets the members that refresh() and
// updateHUD() write to. It has to run before the first refresh(), which uses those labels without
// checking them.
QWidget *OnboardingVoiceDemo::buildTextCard()
{
    auto *card = new RoundedPanel(
        20, [](const QWidget *w) { return withOpacity(primaryColor(w), 0.035); }, this);
    card->setObjectName(QStringLiteral("onboarding.demo.card"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    m_headerLeft = styledLabel(QString(), textFont(11), secondaryColor(this), card);
    m_headerLeft->setObjectName(QStringLiteral("onboarding.demo.header"));
    header->addWidget(m_headerLeft);
    header->addStretch(1);
    m_headerRight = styledLabel(QString(), textFont(11), textInk(this, 0.43), card);
    m_headerRight->setObjectName(QStringLiteral("onboarding.demo.header.right"));
    header->addWidget(m_headerRight);
    column->addLayout(header);

    const bool keyboard = m_state.input.kind == OnboardingPageRules::DemoInput::Kind::keyboard;
    m_textArea = new RoundedPanel(
        14, [](const QWidget *w) { return w->palette().color(QPalette::Base); }, card);
    m_textArea->setObjectName(QStringLiteral("onboarding.voice.text"));
    // The height is fixed for each layout, so a long transcript scrolls inside the area instead of
    // pushing the rest of the page down.
    m_textArea->setFixedHeight(keyboard ? 176 : 206);
    auto *areaLayout = new QVBoxLayout(m_textArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(m_textArea);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("onboarding.voice.display"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Dictated text may contain characters that look like markup; plain format shows them as they
    // are instead of letting Qt detect rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setMargin(18);
    scroll->setWidget(m_text);
    areaLayout->addWidget(scroll);
    column->addWidget(m_textArea);

    auto *hint = styledLabel(m_state.hint, textFont(12), secondaryColor(this), card);
    hint->setObjectName(QStringLiteral("onboarding.voice.sample"));
    hint->setWordWrap(true);
    hint->setMinimumHeight(30);
    // Allows about two lines: with a line spacing of 17 the limit is 17 * 2 + 6 = 40.
    hint->setMaximumHeight(hint->fontMetrics().lineSpacing() * 2 + 6);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(hint);
    return card;
}

QWidget *OnboardingVoiceDemo::buildSteps()
{
    auto *steps = new QWidget(this);
    steps->setObjectName(QStringLiteral("onboarding.practice.instruction"));
    auto *row = new QHBoxLayout(steps);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    row->addStretch(1);
    // The steps are stored in order, so their index in m_steps is the one activeStep() is compared
    // with, while the number shown is one higher. The arrow is added only before the second step.
    for (int i = 0; i < 2; ++i) {
        if (i == 1)
            row->addWidget(symbolLabel(QStringLiteral("arrow.right"), textInk(this, 0.43), 12, steps));
        auto *step = new StepView(i + 1, m_state.stepText(i), steps);
        step->setObjectName(QStringLiteral("onboarding.practice.step%1").arg(i + 1));
        m_steps << step;
        row->addWidget(step);
    }
    row->addStretch(1);
    return steps;
}

// Only a line break in the text selects the smaller size. A long sentence that merely wraps keeps
// 15.
int OnboardingVoiceDemo::textSize(const QString &text)
{
    return text.contains(QLatin1Char('\n')) ? 13 : 15;
}

// Seconds since the last appearance, with fractions: 1500 ms gives 1.5. The time comes from the
// clock passed in, so whoever supplies that clock controls the animation.
double OnboardingVoiceDemo::elapsed() const
{
    return double(m_startedAt.msecsTo(m_clock.now())) / 1000.0;
}

// No playback position is stored. Each frame follows from the elapsed time alone, so a late timer
// tick skips ahead instead of slowing the demo down.
OnboardingDemoFrame OnboardingVoiceDemo::frame() const
{
    return OnboardingDemoFrame::at(m_state.sample, m_state.exampleResult, elapsed());
}

bool OnboardingVoiceDemo::ticking() const
{
    return m_timer->isActive();
}

// Replaces the whole state but leaves the start time alone, so frequent updates during a take do
// not set the animation back to its beginning.
void OnboardingVoiceDemo::setState(const VoiceDemoState &state)
{
    m_state = state;
    refresh();
}

// Runs on each timer tick and after each new state. The phase is worked out once and passed on, so
// the header, text, controls and HUD agree with each other.
void OnboardingVoiceDemo::refresh()
{
    const OnboardingDemoFrame now = frame();
    const Phase phase = m_state.displayPhase(now);
    m_headerLeft->setText(m_state.headerLeft(phase));
    m_headerRight->setText(m_state.headerRight().value_or(QString()));
    m_headerRight->setVisible(m_state.headerRight().has_value());

    const QString text = m_state.displayText(now);
    // Skips the label when the text is the same, which spares a new layout on ticks where nothing
    // changed.
    if (m_text->text() != text)
        m_text->setText(text);
    QFont font = textFont(textSize(text));
    if (m_text->font() != font)
        m_text->setFont(font);
    const bool strong = phase == Phase::speaking || phase == Phase::result;
    setPaletteInk(m_text, QPalette::WindowText, strong ? primaryColor(this) : secondaryColor(this));

    if (m_instruction)
        m_instruction->setText(m_state.keyboardInstruction(phase));
    // Without animation the cap is always up, whatever the computed frame says.
    if (m_keyCap)
        m_keyCap->setPressed(m_state.animated() && now.keyPressed);
    if (m_photo) {
        DevicePhotoGeometry::Input input;
        input.key = m_state.input.key;
        input.held = m_state.input.hold;
        input.frame = now;
        input.phase = phase;
        input.animated = m_state.animated();
        m_photo->setInput(input);
    }
    // An empty optional equals no index, so in a phase without an active step both are drawn as
    // inactive.
    const std::optional<int> active = VoiceDemoState::activeStep(phase);
    for (int i = 0; i < m_steps.size(); ++i)
        static_cast<StepView *>(m_steps[i])->setActive(active == i);
    updateHUD(phase, elapsed());
}

// Exchanges the HUD only when the wanted phase changes, and on every call places it and moves its
// wave. An empty wanted phase means that no HUD is to be shown.
void OnboardingVoiceDemo::updateHUD(Phase phase, double t)
{
    const std::optional<Phase> wanted = m_state.showsHUD(phase) ? std::optional(phase) : std::nullopt;
    if (wanted != m_hudPhase) {
        m_hudPhase = wanted;
        // Cleared before the old HUD goes, because the wave canvas was handed to that HUD's
        // content; only the speaking phase sets it again.
        m_wave = nullptr;
        if (m_hud) {
            // Out of the tree at once; deleted when control returns to the event loop.
            m_hud->hide();
            m_hud->setParent(nullptr);
            m_hud->deleteLater();
        }
        if (wanted) {
            QWidget *content = nullptr;
            if (*wanted == Phase::speaking) {
                m_wave = new PixelCanvas(PixelCanvas::Kind::waveBars, QSize(84, 14));
                content = new VoiceHUDListeningContent(DictationMode::dictation, m_wave);
            } else {
                content = new VoiceHUDThinkingContent;
            }
            auto *capsule = new VoiceHUDCapsule(content, m_textArea);
            capsule->setObjectName(QStringLiteral("onboarding.demo.hud"));
            // The capsule lies over the text, so mouse events pass through it and the text below
            // can still be selected.
            capsule->setAttribute(Qt::WA_TransparentForMouseEvents);
            capsule->setAccessibleName(*wanted == Phase::speaking ? QStringLiteral("演示：正在收音")
                                                                  : QStringLiteral("演示：正在整理"));
            // No layout manages the capsule, so it has to be given its size here; the position
            // below is worked out from that size.
            capsule->adjustSize();
            m_hud = capsule;
            m_hud->show();
        }
    }
    if (m_hud) {
        // Centred, with 14 points left below. In an area of 400 by 176, a capsule of 120 by 36
        // goes to (140, 126). Doing this on each refresh follows a change in the area's width.
        m_hud->move((m_textArea->width() - m_hud->width()) / 2, m_textArea->height() - 14 - m_hud->height());
        m_hud->raise();
    }
    // The level swings between 0.15 and 0.65. Taking the absolute value of the sine makes it peak
    // about every 1.3 seconds, starting from the low end at t = 0.
    if (m_wave)
        m_wave->setLevel(0.15 + 0.5 * std::abs(std::sin(2.4 * t)));
}

void OnboardingVoiceDemo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each appearance starts the demo at its waiting phase.
    m_startedAt = m_clock.now();
    // Only an animated state needs ticks; for the others the single refresh below draws the
    // picture, and later changes arrive through setState().
    if (m_state.animated())
        m_timer->start();
    refresh();
}

// Stops the ticks while the demo is out of sight; showEvent() starts them again along with a new
// start time.
void OnboardingVoiceDemo::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

#include "moc_OnboardingVoiceDemo.cpp"
