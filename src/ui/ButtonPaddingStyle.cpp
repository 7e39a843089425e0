/*
 * Raises the width the base style gives a framed push button, so that the room beside its title
 * follows the font's line height.
 */
#include "ui/ButtonPaddingStyle.h"

#include <QApplication>
#include <QStyleOption>

ButtonPaddingStyle::ButtonPaddingStyle(const QString &baseKey)
    : QProxyStyle(baseKey)
{}

void ButtonPaddingStyle::install()
{
    if (qobject_cast<ButtonPaddingStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new ButtonPaddingStyle(QApplication::style()->name()));
}

QSize ButtonPaddingStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                                           const QWidget *widget) const
{
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    // A flat button draws no frame for its text to touch.
    if (type == CT_PushButton && button && !(button->features & QStyleOptionButton::Flat)) {
        // In whole pixels: a line height of 20 gives 15 on each side, so contents 28 wide ask for
        // at least 58. A wider button from the base style stays as it is.
        const int side = option->fontMetrics.height() * 3 / 4;
        size.setWidth(std::max(size.width(), contents.width() + 2 * side));
    }
    return size;
}

#include "moc_ButtonPaddingStyle.cpp"
