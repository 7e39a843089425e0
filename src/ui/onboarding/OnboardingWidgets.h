#pragma once

#include <QString>

class QBoxLayout;
class QFont;
class QColor;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Small pieces the onboarding pages share.
namespace OnboardingWidgets {

// Takes a widget out of the tree at once and deletes it once control returns to the event loop, so that a
// button may replace the view it sits in from its own click.
void discard(QWidget *widget);
// A borderless button showing only its title (and symbol) in the font and colour given.
QPushButton *plainButton(const QString &title, const QFont &font, const QColor &color, QWidget *parent);
// A borderless button in the link colour, font size 12.
QPushButton *linkButton(const QString &title, QWidget *parent);
// Keeps a closing aside in full-width parentheses ("本机没有可用的蓝牙（需要 BlueZ 蓝牙服务和蓝牙适配器）") on a line of
// its own whenever the wrapped label needs a second line and the aside fits on one, so that the wrap never leaves the
// aside's last characters ("器）") alone on the last line. Follows the label's width.
void keepAsideTogether(QLabel *label);
// The two columns of a page, 38 apart, each taking half the width; returns the columns with their spacing.
QHBoxLayout *twoColumns(QWidget *page, QVBoxLayout **left, int leftSpacing, QVBoxLayout **right, int rightSpacing);
// A rounded card (radius) with the inner margin, holding a column with the spacing; the card and its column.
QWidget *makeCard(qreal radius, int margin, int spacing, QVBoxLayout **column);
// The same card added to a layout; returns the column.
QVBoxLayout *card(QBoxLayout *into, qreal radius, int margin, int spacing, QWidget **cardWidget = nullptr);

} // namespace OnboardingWidgets
