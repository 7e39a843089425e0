/*
 * Helpers that assemble a dialog from a padded column, a headline and a closing button row. The
 * caller makes the column first, adds its content, then passes the column to addButtons() so that
 * the row ends up last.
 */
#include "ui/main-window/components/SheetLayout.h"

#include "ui/TextStyles.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace SheetLayout {

QVBoxLayout *column(QDialog *sheet, int spacing)
{
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(spacing);
    return layout;
}

QLabel *headline(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(textFont(TextStyle::headline));
    return label;
}

QPushButton *addButtons(QDialog *sheet, QBoxLayout *column, const QString &namePrefix, const QString &confirmTitle,
                        const QString &confirmName)
{
    auto *row = new QHBoxLayout;
    // The stretch takes the spare width and pushes both buttons to the trailing edge.
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), sheet);
    cancel->setObjectName(namePrefix + QStringLiteral("cancel"));
    // Only the confirming button answers Return, whichever button had focus last.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    row->addWidget(cancel);
    auto *confirm = new QPushButton(confirmTitle, sheet);
    confirm->setObjectName(namePrefix + confirmName);
    confirm->setDefault(true);
    row->addWidget(confirm);
    column->addLayout(row);
    // Only cancelling is connected here; the caller connects the returned button to whatever
    // confirming should do.
    return confirm;
}

} // namespace SheetLayout
