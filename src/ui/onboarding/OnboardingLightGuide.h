#pragma once

#include <QDateTime>
#include <QRectF>
#include <QWidget>

class Clock;
class QLabel;
class QTimer;

// How the microphone's light looks when it is ready to pair: a dark capsule of three dots whose middle one is white
// in the first half of every second and dim in the second, then "中间白灯慢闪，就可以连接了". It redraws every
// 100 ms while on screen and not at all while hidden.
class OnboardingLightGuide final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;
    static constexpr qreal kDot = 4;
    static constexpr qreal kDotGap = 4;
    static constexpr qreal kInset = 7;

    explicit OnboardingLightGuide(Clock &clock, QWidget *parent = nullptr);

    // Whether the middle dot is lit at this time: the fraction of its second below 0.5.
    static bool middleLit(const QDateTime &now);
    // The capsule and the centre of dot i (0 … 2) in widget coordinates.
    QRectF stripRect() const;
    QPointF dotCentre(int index) const;
    bool ticking() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Clock &m_clock;
    QTimer *m_timer = nullptr;
    QLabel *m_text = nullptr;
};
