#pragma once

#include <QListWidget>

#include <functional>

// A list of widget rows whose widgets exist only for the items in sight and a screen's worth around them: a long
// history costs its light items, not a widget tree per entry. A row is made by the factory when it scrolls into
// reach and dropped when it leaves it; until made, an item takes the height rows have had so far. Items, selection
// and menus are the plain list's. Main thread.
class LazyRowList final : public QListWidget {
    Q_OBJECT
public:
    // Makes the widget of one item; the list owns it.
    using RowFactory = std::function<QWidget *(QListWidgetItem *item)>;

    explicit LazyRowList(RowFactory factory, QWidget *parent = nullptr);

    // An item whose row comes with its size estimate; the caller inserts it.
    QListWidgetItem *newItem() const;
    // Drops the item's widget (its content changed); it is made again when in reach.
    void dropRow(QListWidgetItem *item);
    void dropAllRows();
    // How many row widgets exist now.
    int rowWidgetCount() const;
    // Makes the rows in reach now rather than on the next turn of the event loop.
    void fillNow();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    void scheduleFill();

    RowFactory m_factory;
    int m_estimate = 64;
    bool m_fillQueued = false;
    bool m_filling = false;
};
