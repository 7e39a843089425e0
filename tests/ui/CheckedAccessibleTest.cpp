#include "ui/CheckedAccessible.h"
#include "ui/AccessibleFactory.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

namespace {

// Rows and columns a client may name that no cell has, for a view of the size.
QList<std::pair<int, int>> outside(int rows, int columns)
{
    return {{rows, 0}, {0, columns}, {-1, 0}, {0, -1}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
}

} // namespace

class CheckedAccessibleTest : public ::testing::Test {
protected:
    void SetUp() override { AccessibleFactory::install(); }
};

// Lists, tables, trees and a combo box's popup list answer a cell outside them with a cell that has no extent, is not
// selected and stands nowhere (what Qt's adaptor reads of it without a check), and every row or column outside is not
// selected, cannot be selected and has no description; the cells inside are Qt's own.
TEST_F(CheckedAccessibleTest, AQuestionOutsideTheViewIsAboutNoCell)
{
    QListWidget list;
    list.addItems({QStringLiteral("今天下午三点开会"), QStringLiteral("把报告发给王经理")});
    QTableWidget table(2, 3);
    QTreeWidget tree;
    tree.setColumnCount(2);
    new QTreeWidgetItem(&tree, {QStringLiteral("一"), QStringLiteral("二")});
    // A tree counts the rows it has laid out.
    tree.doItemsLayout();
    QComboBox combo;
    combo.addItems({QStringLiteral("普通话"), QStringLiteral("粤语"), QStringLiteral("英语")});
    const QList<std::pair<QAbstractItemView *, std::pair<int, int>>> views = {
        {&list, {2, 1}}, {&table, {2, 3}}, {&tree, {1, 2}}, {combo.view(), {3, 1}}};

    for (const auto &[view, size] : views) {
        const auto &[rows, columns] = size;
        SCOPED_TRACE(view->metaObject()->className());
        {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
            ASSERT_NE(iface, nullptr);
            QAccessibleTableInterface *cells = iface->tableInterface();
            ASSERT_NE(cells, nullptr);
            EXPECT_EQ(cells->rowCount(), rows);
            EXPECT_EQ(cells->columnCount(), columns);
            QAccessibleInterface *inside = cells->cellAt(rows - 1, columns - 1);
            ASSERT_TRUE(inside && inside->isValid() && inside->tableCellInterface());
            EXPECT_EQ(inside->tableCellInterface()->rowIndex(), rows - 1);
            EXPECT_EQ(inside->tableCellInterface()->rowExtent(), 1);

            for (const auto &[row, column] : outside(rows, columns)) {
                QAccessibleInterface *cell = cells->cellAt(row, column);
                ASSERT_NE(cell, nullptr) << row << "," << column;
                EXPECT_FALSE(cell->isValid());
                QAccessibleTableCellInterface *place = cell->tableCellInterface();
                ASSERT_NE(place, nullptr);
                EXPECT_EQ(std::tuple(place->rowIndex(), place->columnIndex(), place->rowExtent(), place->columnExtent(),
                                     place->isSelected()),
                          std::tuple(-1, -1, 0, 0, false));
                EXPECT_EQ(iface->indexOfChild(cell), -1);
            }
            for (const int row : {rows, -1, INT_MAX, INT_MIN}) {
                EXPECT_FALSE(cells->isRowSelected(row)) << row;
                EXPECT_FALSE(cells->selectRow(row)) << row;
                EXPECT_FALSE(cells->unselectRow(row)) << row;
                EXPECT_TRUE(cells->rowDescription(row).isEmpty()) << row;
            }
            for (const int column : {columns, -1, INT_MAX, INT_MIN}) {
                EXPECT_FALSE(cells->isColumnSelected(column)) << column;
                EXPECT_FALSE(cells->selectColumn(column)) << column;
                EXPECT_TRUE(cells->columnDescription(column).isEmpty()) << column;
            }
            for (const int index : {iface->childCount(), -1, INT_MAX, INT_MIN})
                EXPECT_EQ(iface->child(index), nullptr) << index;
        }
    }
}

// A row that has just gone (a record deleted) is outside the list from then on; a view that goes takes its interface
// with it.
TEST_F(CheckedAccessibleTest, ARowThatWentIsOutsideAndTheViewGoesCleanly)
{
    auto list = std::make_unique<QListWidget>();
    list->addItems({QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")});
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list.get());
    ASSERT_TRUE(iface && iface->tableInterface());
    ASSERT_TRUE(iface->tableInterface()->cellAt(2, 0)->isValid());
    delete list->takeItem(2);
    QAccessibleInterface *gone = iface->tableInterface()->cellAt(2, 0);
    ASSERT_NE(gone, nullptr);
    EXPECT_FALSE(gone->isValid());
    EXPECT_EQ(gone->tableCellInterface()->rowExtent(), 0);

    const QAccessible::Id id = QAccessible::uniqueId(iface);
    list.reset();
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

// As the application ends, Qt's cache deletes the interfaces it holds in an order of its own, asking each for its
// object first: a wrapper whose Qt interface went before it still names its widget, and is no longer valid.
TEST_F(CheckedAccessibleTest, AWrapperWhoseQtInterfaceWentFirstStillNamesItsWidget)
{
    QPushButton button(QStringLiteral("开始"));
    QAccessibleInterface *qt = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(qt, nullptr);
    auto *wrapper = new CheckedAccessible(qt);
    const QAccessible::Id wrapperId = QAccessible::registerAccessibleInterface(wrapper);
    ASSERT_TRUE(wrapper->isValid());

    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(qt));
    EXPECT_EQ(wrapper->object(), &button);
    EXPECT_FALSE(wrapper->isValid());
    QAccessible::deleteAccessibleInterface(wrapperId);
    EXPECT_EQ(QAccessible::accessibleInterface(wrapperId), nullptr);
}

// A text field takes an edit inside its text and refuses one outside it, or one that would make it longer than any
// field holds: the text stays as it was (a one-line field of Qt's would have filled the gap with gigabytes of spaces).
TEST_F(CheckedAccessibleTest, AnEditOutsideTheTextChangesNothing)
{
    QLineEdit line(QStringLiteral("今天开会"));
    QTextEdit rich;
    rich.setPlainText(QStringLiteral("今天开会"));
    QPlainTextEdit plain(QStringLiteral("今天开会"));
    const QString tooLong(CheckedAccessible::kMostCharacters, QLatin1Char('x'));
    using Edit = std::function<void(QAccessibleEditableTextInterface *)>;
    const QList<std::pair<Edit, QString>> cases = {
        {[](auto *edit) { edit->insertText(4, QStringLiteral("吧")); }, QStringLiteral("今天开会吧")},
        {[](auto *edit) { edit->deleteText(0, 2); }, QStringLiteral("开会")},
        {[](auto *edit) { edit->replaceText(2, 4, QStringLiteral("吃饭")); }, QStringLiteral("今天吃饭")},
        {[](auto *edit) { edit->insertText(5, QStringLiteral("吧")); }, QStringLiteral("今天开会")},
        {[](auto *edit) { edit->insertText(INT_MAX, QStringLiteral("吧")); }, QStringLiteral("今天开会")},
        {[](auto *edit) { edit->insertText(-1, QStringLiteral("吧")); }, QStringLiteral("今天开会")},
        {[](auto *edit) { edit->deleteText(2, 5); }, QStringLiteral("今天开会")},
        {[](auto *edit) { edit->deleteText(3, 1); }, QStringLiteral("今天开会")},
        {[](auto *edit) { edit->deleteText(INT_MIN, INT_MAX); }, QStringLiteral("今天开会")},
        {[](auto *edit) { edit->replaceText(-1, 2, QStringLiteral("吃饭")); }, QStringLiteral("今天开会")},
        {[&](auto *edit) { edit->replaceText(0, 0, tooLong); }, QStringLiteral("今天开会")},
    };
    for (QWidget *widget :
         {static_cast<QWidget *>(&line), static_cast<QWidget *>(&rich), static_cast<QWidget *>(&plain)}) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        ASSERT_TRUE(iface && iface->editableTextInterface() && iface->textInterface());
        for (qsizetype i = 0; i < cases.size(); ++i) {
            iface->editableTextInterface()->replaceText(0, iface->textInterface()->characterCount(),
                                                        QStringLiteral("今天开会"));
            cases[i].first(iface->editableTextInterface());
            EXPECT_EQ(iface->textInterface()->text(0, iface->textInterface()->characterCount()), cases[i].second)
                << widget->metaObject()->className() << " case " << i;
        }
    }
}
