#pragma once

#include <QWidget>

// The one card look of the windows: a rounded panel in the control background colour with a 1-point hairline of the
// text colour at 8 % opacity. No padding, no clipping: users add their own inner margins.
class LumoCard : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kHairlineOpacity = 0.08;

    explicit LumoCard(qreal radius, QWidget *parent = nullptr);

    qreal radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
};
