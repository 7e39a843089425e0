#include "ui/ScrollAreaAccessible.h"
#include "ui/AccessibleFactory.h"

#include <QAccessible>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <climits>

namespace {

// The objects behind an interface's children, in order.
QList<QObject *> childObjects(QAccessibleInterface *iface)
{
    QList<QObject *> objects;
    for (int i = 0; i < iface->childCount(); ++i)
        objects.append(iface->child(i) ? iface->child(i)->object() : nullptr);
    return objects;
}

} // namespace

class ScrollAreaAccessibleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AccessibleFactory::install();
        area.resize(200, 150);
        auto *content = new QWidget;
        content->resize(800, 600);
        area.setWidget(content);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        corner = new QWidget;
        area.setCornerWidget(corner);
        area.show();
    }

    QScrollArea area;
    QWidget *corner = nullptr;
};

// The children are Qt's own, in its order (viewport, the shown bars' containers, the corner), and an index past the
// end, before the start or far out is no child, also once a bar has hidden and the list is one shorter.
TEST_F(ScrollAreaAccessibleTest, ChildrenAreQtsAndAnIndexOutsideThemIsNoChild)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Client);
    QWidget *hbars = area.horizontalScrollBar()->parentWidget();
    QWidget *vbars = area.verticalScrollBar()->parentWidget();
    EXPECT_EQ(childObjects(iface), (QList<QObject *>{area.viewport(), hbars, vbars, corner}));
    for (int i = 0; i < iface->childCount(); ++i)
        EXPECT_EQ(iface->indexOfChild(iface->child(i)), i) << i;

    const int before = iface->childCount();
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(childObjects(iface), (QList<QObject *>{area.viewport(), hbars, corner}));
    EXPECT_EQ(iface->indexOfChild(QAccessible::queryAccessibleInterface(vbars)), -1);
    for (const int index : {before - 1, before, -1, INT_MAX})
        EXPECT_EQ(iface->child(index), nullptr) << index;
}

// Scroll areas that Qt gives an interface of their own (lists, text editors) keep it: their items and text stay
// readable.
TEST_F(ScrollAreaAccessibleTest, ListsAndEditorsKeepQtsInterface)
{
    QListWidget list;
    list.addItem(QStringLiteral("今天下午三点开会"));
    QPlainTextEdit plain;
    QTextEdit rich;
    const QList<std::pair<QWidget *, QAccessible::Role>> cases = {
        {&list, QAccessible::List}, {&plain, QAccessible::EditableText}, {&rich, QAccessible::EditableText}};
    for (const auto &[widget, role] : cases) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(dynamic_cast<ScrollAreaAccessible *>(iface), nullptr) << widget->metaObject()->className();
        EXPECT_EQ(iface->role(), role) << widget->metaObject()->className();
    }
}
