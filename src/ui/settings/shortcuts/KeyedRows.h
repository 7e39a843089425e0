#pragma once

#include <QBoxLayout>
#include <QList>
#include <QMap>
#include <QWidget>

// The rows of a column, one per key, in the order wanted: rows whose key is no longer wanted leave on a later turn
// (the row may be the sender of the click that led here), missing ones are made by make(key), and every row stands
// at its place.
template <typename Key, typename Row, typename Make>
void placeKeyedRows(QBoxLayout *column, QMap<Key, Row *> &rows, const QList<Key> &wanted, Make make)
{
    for (auto it = rows.begin(); it != rows.end();) {
        if (!wanted.contains(it.key())) {
            column->removeWidget(it.value());
            it.value()->hide();
            it.value()->deleteLater();
            it = rows.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < wanted.size(); ++i) {
        Row *row = rows.value(wanted.at(i));
        if (!row) {
            row = make(wanted.at(i));
            rows.insert(wanted.at(i), row);
        } else {
            column->removeWidget(row);
        }
        column->insertWidget(i, row);
    }
}

// The rows of the column, in order.
template <typename Row> QList<Row *> rowsOf(const QBoxLayout *column)
{
    QList<Row *> ordered;
    for (int i = 0; i < column->count(); ++i) {
        if (auto *row = qobject_cast<Row *>(column->itemAt(i)->widget()))
            ordered.append(row);
    }
    return ordered;
}
