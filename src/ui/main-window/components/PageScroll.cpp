/*
 * Sets up a page so that its whole area is one vertical scroll area.
 */
#include "ui/main-window/components/PageScroll.h"

#include <QScrollArea>
#include <QVBoxLayout>

QScrollArea *addPageScrollArea(QWidget *page, const QString &objectName)
{
    // Becomes the page's own layout, so the page must not have one already.
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(objectName);
    // Content follows the viewport's width, which matters with sideways scrolling off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    return scroll;
}
