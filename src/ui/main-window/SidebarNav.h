#pragma once

#include "dictation/MainPage.h"

#include <QList>
#include <QWidget>

class SidebarItem;

// The sidebar's page list: one row per page in the window's order. The selection is the coordinator's current page:
// setSelection follows it, and a click asks for the row's page through pageChosen (also when it is already shown).
class SidebarNav final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarNav(MainPage selection, QWidget *parent = nullptr);

    MainPage selection() const { return m_selection; }
    void setSelection(MainPage page);
    SidebarItem *item(MainPage page) const;

Q_SIGNALS:
    void pageChosen(MainPage page);

private:
    MainPage m_selection;
    QList<SidebarItem *> m_items;
};
