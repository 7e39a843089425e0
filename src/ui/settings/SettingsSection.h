#pragma once

#include "ui/TextStyles.h"

#include <QString>

class QAbstractButton;
class QLabel;
class QVBoxLayout;
class QWidget;

// The building blocks of the settings tabs' scrolling columns, so that every tab reads alike.
namespace SettingsSection {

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
