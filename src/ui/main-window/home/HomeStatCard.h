#pragma once

#include "ui/main-window/components/LumoCard.h"

#include <QString>

class QLabel;

// The value of a statistics card: one line at 30 px that lowers its pixel size until the text fits the width, down
// to 60 % (18 px); a text still too wide is cut at the frame's edge. Never wraps, never changes its height.
class FittingValueLabel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPixelSize = 30;
    static constexpr int kMinimumPixelSize = 18;
    static constexpr int kHeight = 36;

    explicit FittingValueLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // The pixel size the text is drawn at in the current width.
    int fittedPixelSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// One figure of the home page's statistics: the symbol and label, the value and, when not empty, its unit; a help
// text becomes the card's tooltip. The texts are shown verbatim.
class HomeStatCard final : public LumoCard {
    Q_OBJECT
public:
    // name: the card's object name; its label, value and unit are named name + ".label", ".value" and ".unit".
    HomeStatCard(const QString &name, const QString &icon, const QString &label, const QString &unit,
                 const QString &help = {}, QWidget *parent = nullptr);

    void setValue(const QString &value);
    QString value() const;

private:
    FittingValueLabel *m_value = nullptr;
};
