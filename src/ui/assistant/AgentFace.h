#pragma once

#include "agent/AgentFaceExpression.h"
#include "support/TaskHandle.h"

#include <QColor>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <array>

class Clock;
class QPainter;

// The assistant's animated avatar: a lime disc with two black eyes, drawn each frame from nine face parameters that
// move smoothly towards the current expression's targets. It opens out of nothing, breathes, blinks, sways while
// busy, stretches with the microphone level and closes to nothing when hidden. Times are seconds since 2001-01-01
// on the Clock; render and draw take the time as an argument, so a test can draw any moment. Main thread.
class AgentFace final : public QWidget {
    Q_OBJECT
public:
    using Expression = AgentFaceExpression;
    using Style = AgentFaceStyle;

    // openness, featureX, featureY, eyeOpenness, tilt, smile, voiceResponse, sway, amplitude.
    using Parameters = std::array<double, 9>;
    enum Parameter { openness, featureX, featureY, eyeOpenness, tilt, smile, voiceResponse, sway, amplitude };

    // The face's colour, shared with the panel's views (#C4F71F).
    static const QColor lime;
    static constexpr int kFrameSize = 72;
    static constexpr double kDefaultDiameter = 44;
    // A hidden face stops its frame clock this long after it was hidden.
    static constexpr int kSettleMs = 350;

    // A transition of the parameters: a cubic Hermite curve from start (with its rates) to target (at rest).
    struct Motion {
        Parameters start{};
        Parameters target{};
        Parameters velocity{};
        double began = 0;
        double duration = 0;

        struct Sample {
            Parameters values{};
            Parameters rates{};
        };
        Sample sample(double now) const;
    };

    // The microphone level, ramped linearly over 0.14 s from the value it had when it last changed.
    struct LevelRamp {
        static constexpr double kRamp = 0.14;
        double volume = 0;
        double previous = 0;
        double changedAt = 0;

        double sample(double now) const;
        void update(double level, double now);
    };

    // The per-frame terms derived from the parameters.
    struct Terms {
        double o = 0;     // openness clamped to 0..1
        double clock = 0; // T: 0 while frozen
        double breathing = 0;
        double voice = 0;
        double pop = 0;
        double wobble = 0;
        double scaleX = 0;   // k·(1 − b + wobble)
        double scaleY = 0;   // k·(1 + b − wobble)
        double eyeAlpha = 0; // a
        double blink = 0;
        double eyeX = 0; // the eyes' translation
        double eyeY = 0;
        double eyeOpen = 0; // e
    };

    static Parameters targetParameters(Expression expression, Style style);
    // The transition's length for a change to expression: none when frozen, 0.3 s to hide, else by style.
    static double transitionDuration(Expression expression, Style style, bool reduceMotion);
    // A transition from wherever current is at now, speed included.
    static Motion retargeted(const Motion &current, Expression expression, Style style, bool reduceMotion, double now);
    // 1 at the middle of a blink: one 0.21 s blink every 5.7 s of face clock.
    static double blink(double clock);
    // frozen: reduce motion or the still expression.
    static Terms terms(const Parameters &p, double level, double now, double expressionAt, double diameter,
                       bool reduceMotion, bool frozen);
    // The head in face units (a circle of radius 22 when pop is 0; pop raises and sharpens its top).
    static QPainterPath headPath(double pop);
    // One open eye centred at the origin, and the stroked lid of a closed or smiling eye.
    static QPainterPath eyePath(double eyeOpen, double smile);
    static QPainterPath lidPath(double smile);
    // Draws one frame of a face with the parameters p and their terms t, centred on a canvas of size.
    static void drawFrame(QPainter &painter, const QSizeF &size, const Parameters &p, const Terms &t);
    // Blurs the alpha of a premultiplied image in place (three box passes in each direction).
    static void blurAlpha(QImage &image, int radius);

    AgentFace(Clock &clock, QWidget *parent = nullptr);
    ~AgentFace() override;

    Expression expression() const { return m_expression; }
    void setExpression(Expression expression);
    Style style() const { return m_style; }
    void setStyle(Style style);
    float level() const { return m_level; }
    void setLevel(float level);
    double diameter() const { return m_diameter; }
    void setDiameter(double diameter);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);

    // Starts a transition to expression from the current pose.
    void retarget(Expression expression);
    // Restarts the level ramp towards level.
    void updateVolume(double level);
    const Motion &motion() const { return m_motion; }
    const LevelRamp &volume() const { return m_volume; }
    double expressionAt() const { return m_expressionAt; }
    bool settled() const { return m_settled; }
    bool frameClockRunning() const { return m_frameTimer.isActive(); }

    // Draws the frame at now on the next paint.
    void render(double now);
    // The whole face at now on a canvas of size.
    void draw(QPainter &painter, const QSizeF &size, double now) const;
    // Seconds since 2001-01-01 on the face's clock.
    double now() const;

    QSize sizeHint() const override { return {kFrameSize, kFrameSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void restartSettle();
    void updateFrameClock();

    Clock &m_clock;
    Expression m_expression = Expression::hidden;
    Style m_style = Style::agent;
    float m_level = 0;
    double m_diameter = kDefaultDiameter;
    bool m_reduceMotion = false;

    Motion m_motion;
    bool m_settled = false;
    LevelRamp m_volume;
    double m_expressionAt = 0;
    double m_frameTime = 0;
    QTimer m_frameTimer;
    TaskHandle m_settleTask;
};
