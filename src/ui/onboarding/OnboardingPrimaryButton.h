#pragma once

#include <QColor>
#include <QPushButton>

// The onboarding's solid button: its title in 12 semibold, in the window-background colour on a fill of the primary
// ink (radius 9, margins 18 × 11), the fill at opacity 0.2 while disabled, 0.8 while pressed, else 1. While disabled
// the title is in the dimmed primary ink instead (disabledInk), legible on the faint fill.
class OnboardingPrimaryButton final : public QPushButton {
    Q_OBJECT
public:
    explicit OnboardingPrimaryButton(const QString &title, QWidget *parent = nullptr);

    static constexpr int kHorizontalMargin = 18;
    static constexpr int kVerticalMargin = 11;
    static constexpr qreal kRadius = 9;

    // The fill's opacity for the button's state.
    static qreal fillOpacity(bool enabled, bool pressed);
    // The disabled title's ink over the fill: at least 3:1 against it.
    static QColor disabledInk(const QWidget *button, const QColor &fill);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};
