#pragma once

#include <QString>

class QBoxLayout;
class QFont;
class QColor;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Small pieces the onboarding pages share.
namespace OnboardingWidgets {

// A borderless button showing only its title (and symbol) in the font and colour given.
QPushButton *plainButton(const QString &title, const QFont &font, const QColor &color, QWidget *parent);
// A borderless button in the link colour, font size 12.
QPushButton *linkButton(const QString &title, QWidget *parent);
// The two columns of a page, 38 apart, each taking half the width; returns the columns with their spacing.
QHBoxLayout *twoColumns(QWidget *page, QVBoxLayout **left, int leftSpacing, QVBoxLayout **right, int rightSpacing);
// A rounded card (radius) with the inner margin, holding a column with the spacing; returns the column.
QVBoxLayout *card(QBoxLayout *into, qreal radius, int margin, int spacing, QWidget **cardWidget = nullptr);

} // namespace OnboardingWidgets
