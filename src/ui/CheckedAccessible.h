#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QPointer>

#include <memory>

// Qt's own interface for a widget, with every row, column and offset an assistive technology names checked before Qt
// sees it; everything else is Qt's. Qt 6.4's AT-SPI adaptor hands on what a client asks:
// - a list, table or tree answers a cell outside it with none, and the adaptor goes on to read that cell's extents and
//   selection: a screen reader asking about a row that had just gone (a record deleted, a list cut to its retention)
//   ended the application. Here a question outside the view is about no cell: extents of 0, not selected, row and
//   column -1;
// - a one-line field inserts past its end by first filling the gap with spaces: an insertion at a huge offset asked
//   for gigabytes. Here an edit outside the text, or one that would make it longer than any field of ours holds,
//   changes nothing.
class CheckedAccessible final : public QAccessibleInterface,
                                public QAccessibleTableInterface,
                                public QAccessibleEditableTextInterface {
public:
    // The most characters an edit may leave in a field: far more than any of ours holds, far less than the adaptor's
    // padding of a text to the length a client names.
    static constexpr int kMostCharacters = 1 << 20;

    // Takes Qt's interface for the widget, which Qt keeps in its cache under an id of its own; it is deleted with
    // this one.
    explicit CheckedAccessible(QAccessibleInterface *qtInterface);
    ~CheckedAccessible() override;
    CheckedAccessible(const CheckedAccessible &) = delete;
    CheckedAccessible &operator=(const CheckedAccessible &) = delete;

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override;
    QAccessibleInterface *focusChild() const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QColor foregroundColor() const override;
    QColor backgroundColor() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;
    void virtual_hook(int id, void *data) override;

    QAccessibleInterface *caption() const override;
    QAccessibleInterface *summary() const override;
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

    // The answer to a question about a cell outside the view; it is never on the bus (not valid).
    QAccessibleInterface *noCell() const;

private:
    class NoCell;

    QAccessibleTableInterface *table() const;
    bool hasRow(int row) const;
    bool hasColumn(int column) const;
    // Whether start..end lies in the text, and replacing it by so many characters keeps the text within bounds.
    bool editFits(int startOffset, int endOffset, qsizetype inserted);

    QAccessibleInterface *m_qt;
    QAccessible::Id m_qtId;
    // The widget, kept apart from Qt's interface: as the application ends, Qt's cache deletes its interfaces in an
    // order of its own and asks each for its object as it goes, this one's perhaps after Qt's has gone.
    QPointer<QObject> m_object;
    std::unique_ptr<NoCell> m_noCell;
};
