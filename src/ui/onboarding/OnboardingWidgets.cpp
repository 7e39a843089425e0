#include "ui/onboarding/OnboardingWidgets.h"

#include "ui/TextStyles.h"
#include "ui/main-window/components/LumoCard.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace OnboardingWidgets {

QPushButton *plainButton(const QString &title, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0px; text-align: left; }"));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton *linkButton(const QString &title, QWidget *parent)
{
    return plainButton(title, textFont(12), parent->palette().color(QPalette::Link), parent);
}

QHBoxLayout *twoColumns(QWidget *page, QVBoxLayout **left, int leftSpacing, QVBoxLayout **right, int rightSpacing)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(38);
    // Equal halves whatever the contents would like: the columns' own widths are ignored, their texts wrap.
    const auto column = [&](int spacing) {
        auto *holder = new QWidget(page);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHorizontalStretch(1);
        holder->setSizePolicy(policy);
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        row->addWidget(holder, 1);
        return layout;
    };
    *left = column(leftSpacing);
    *right = column(rightSpacing);
    return row;
}

QVBoxLayout *card(QBoxLayout *into, qreal radius, int margin, int spacing, QWidget **cardWidget)
{
    auto *widget = new LumoCard(radius);
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    into->addWidget(widget);
    if (cardWidget)
        *cardWidget = widget;
    return column;
}

} // namespace OnboardingWidgets
