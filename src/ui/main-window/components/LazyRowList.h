#pragma once

#include <QListWidget>

#include <functional>

// A list of widget rows whose widgets exist only for the items in sight and a screen's worth around them: a long
// history costs its light items, not a widget tree per entry. A row is made by the factory when it scrolls into
// reach and dropped when it leaves it; until made, an item takes the height rows have had so far. Items, selection
// and menus are the plain list's, and so is each row's text: the items carry it in the model (display and
// accessible text), for type-ahead and readers alike, and the list's delegate paints the item's display text where
// its row's widget is not made yet (a fast scroll outruns the widgets). A made row's item is as tall as its widget
// needs at the list's width, and stays so when the widget's content changes size (a larger desktop font). Main thread.
class LazyRowList final : public QListWidget {
    Q_OBJECT
public:
    // Makes the widget of one item; the list owns it.
    using RowFactory = std::function<QWidget *(QListWidgetItem *item)>;

    explicit LazyRowList(RowFactory factory, QWidget *parent = nullptr);

    // Gives the item the height rows have had so far, and returns it; the caller inserts it.
    QListWidgetItem *withEstimate(QListWidgetItem *item) const;
    // Drops the item's widget (its content changed); it is made again when in reach.
    void dropRow(QListWidgetItem *item);
    void dropAllRows();
    // Makes the rows in reach now rather than on the next turn of the event loop.
    void fillNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    void scheduleFill();
    // The height the row's widget needs at the width it is shown at.
    int neededHeight(const QWidget *widget) const;

    RowFactory m_factory;
    int m_estimate = 64;
    // The text scale the estimate and the heights of the rows not made were taken at.
    qreal m_scale;
    bool m_fillQueued = false;
    bool m_filling = false;
};
