#include "ui/main-window/components/StyledLabel.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QLabel>

QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    HistoryFormat::setInk(label, color);
    return label;
}

QLabel *symbolLabel(const QString &symbol, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(IconRegistry::icon(symbol, color).pixmap(size, size));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(symbol);
    return label;
}

QWidget *hairlineDivider(qreal opacity, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, withAlpha(primaryColor(parent), opacity));
    line->setPalette(palette);
    return line;
}
