#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The common frame of the main window's small sheets: a column inset 20 on every side under a headline, and a
// closing row of "取消" and the confirming button.
namespace SheetLayout {

// The sheet's column, inset 20, its children spacing apart.
QVBoxLayout *column(QDialog *sheet, int spacing);
QLabel *headline(const QString &text, QWidget *parent);
// Appends flexible space, "取消" (named namePrefix + "cancel", rejects the sheet) and the confirming button (named
// namePrefix + confirmName), which is the default button: Return anywhere but in a multi-line editor presses it,
// and does nothing while it is disabled.
QPushButton *addButtons(QDialog *sheet, QBoxLayout *column, const QString &namePrefix, const QString &confirmTitle,
                        const QString &confirmName);

} // namespace SheetLayout
