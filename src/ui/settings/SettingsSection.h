#pragma once

#include "ui/TextStyles.h"

#include <QString>

#include <QList>
#include <QPair>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The building blocks of the settings tabs' scrolling columns, so that every tab reads alike.
namespace SettingsSection {

// Makes tab a frameless vertical scroll area named objectName around a column of sections (inset 20, 16 at the top,
// 18 apart); returns that column.
QVBoxLayout *scrollingColumn(QScrollArea *tab, const QString &objectName);

// A column without margins on widget, its children spacing apart.
QVBoxLayout *tightColumn(QWidget *widget, int spacing = 8);

// The segments of a segmented picker, side by side on picker: one checkable button per (object name, title), in an
// exclusive group whose ids count from 0 in the order given. Each segment repeats the picker's tooltip.
QButtonGroup *segments(QWidget *picker, const QList<QPair<QString, QString>> &namesAndTitles);
// The look of a picker's segments: the chosen one filled in the selection colour (the text colour where the theme's
// selection would not stand out), at least 3:1 against the others in light and dark alike (a style's own sunken
// segment is all but the same grey as the rest in a dark theme), kept in step with the palette.
void styleSegments(QWidget *picker);

// A wrapping plain-text caption in the style given and the secondary colour.
QLabel *note(const QString &text, QWidget *parent, TextStyle style = TextStyle::caption);

// A titled group of a column: the headline title and, when help is not empty, its help tip, side by side and
// centred vertically, above a card holding the content (an empty title: the card alone). The group is named
// objectName.
QWidget *section(const QString &objectName, const QString &title, const QString &help, QWidget *content,
                 QWidget *parent);

// A line of the title, flexible space and a switch, appended to column. The switch carries the control texts
// (identifier, label, hint); its own text is the title.
QAbstractButton *switchRow(QVBoxLayout *column, const QString &identifier, const QString &title, const QString &label,
                           const QString &hint);

} // namespace SettingsSection
