/*
 * Builds the column of rows and turns each row's click into pageChosen. A click moves no highlight
 * by itself: that happens when the owner answers with setSelection.
 */
#include "ui/main-window/SidebarNav.h"

#include "ui/main-window/SidebarItem.h"

#include <QVBoxLayout>

SidebarNav::SidebarNav(MainPage selection, QWidget *parent)
    : QWidget(parent)
    , m_selection(selection)
{
    setObjectName(QStringLiteral("quillon.sidebar.nav"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(10, 4, 10, 0);
    for (MainPage page : allMainPages()) {
        auto *item = new SidebarItem(page, this);
        item->setSelected(page == selection);
        connect(item, &SidebarItem::clicked, this, [this, page] { Q_EMIT pageChosen(page); });
        layout->addWidget(item);
        m_items.append(item);
    }
}

void SidebarNav::setSelection(MainPage page)
{
    m_selection = page;
    // Each row is told, but setSelected returns early where nothing changes, so only the old and
    // the new row repaint.
    for (SidebarItem *item : m_items)
        item->setSelected(item->page() == page);
}

SidebarItem *SidebarNav::item(MainPage page) const
{
    for (SidebarItem *item : m_items) {
        if (item->page() == page)
            return item;
    }
    return nullptr;
}

#include "moc_SidebarNav.cpp"
