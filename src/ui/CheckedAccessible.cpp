/*
 * Passes a client's questions on to the interface Qt made for a widget, after testing the numbers
 * they carry. Rows and columns go through hasRow and hasColumn, edits through editFits, and a
 * child's index through a range test of its own. A table question that fails is answered with
 * false, an empty value or the shared NoCell; an edit that fails is dropped. interface_cast
 * decides which faces a client gets at all, and m_qt, found again through m_qtId, is the object
 * behind nearly every answer.
 */
#include "ui/CheckedAccessible.h"

// The answer for a cell that does not exist, as a real object so that callers can read it like any
// other cell. Each CheckedAccessible owns one; m_table points back to that owner and is not
// deleted here.
class CheckedAccessible::NoCell final : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    explicit NoCell(QAccessibleInterface *table)
        : m_table(table)
    {}
    ~NoCell() override = default;

    // Not valid, so that the bridge never registers it nor shows it under a path of its own.
    bool isValid() const override { return false; }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return m_table; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State none;
        none.invisible = true;
        return none;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the result is a void pointer: with two base classes the table
        // cell part has an address of its own, and a bare this would point to the wrong one.
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this) : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return -1; }
    int rowIndex() const override { return -1; }
    int columnExtent() const override { return 0; }
    int rowExtent() const override { return 0; }
    QAccessibleInterface *table() const override { return m_table; }

private:
    QAccessibleInterface *m_table;
};

// The interface must not be null, since its object is read here; guardedFactory tests for that
// first. NoCell only stores the pointer to this half-built object and calls nothing on it.
CheckedAccessible::CheckedAccessible(QAccessibleInterface *qtInterface)
    : m_qt(qtInterface)
    , m_qtId(QAccessible::uniqueId(qtInterface))
    , m_object(qtInterface->object())
    , m_noCell(std::make_unique<NoCell>(this))
{}

// By id, not by pointer: at the end of the process Qt's cache deletes what it holds in an order of its own, and Qt's
// interface may have gone first.
CheckedAccessible::~CheckedAccessible()
{
    QAccessible::deleteAccessibleInterface(m_qtId);
}

QAccessibleTableInterface *CheckedAccessible::table() const
{
    // Null where Qt's interface is no table, as for a text field, so each use below tests it
    // first.
    return m_qt->tableInterface();
}

bool CheckedAccessible::hasRow(int row) const
{
    // With 5 rows, 0 to 4 pass and -1 and 5 fail. The count is asked anew each time, so a row
    // deleted since the client last looked fails too. True also means that table() is not null,
    // which the callers rely on.
    return table() && row >= 0 && row < table()->rowCount();
}

bool CheckedAccessible::hasColumn(int column) const
{
    return table() && column >= 0 && column < table()->columnCount();
}

QAccessibleInterface *CheckedAccessible::noCell() const
{
    return m_noCell.get();
}

bool CheckedAccessible::isValid() const
{
    // The lookup by id comes first because m_qt may already be deleted: comparing the pointer does
    // not touch the object, and isValid is called only once the cache still has it under that id.
    return QAccessible::accessibleInterface(m_qtId) == m_qt && m_qt->isValid();
}

QObject *CheckedAccessible::object() const
{
    // Null once the widget is destroyed, as QPointer clears itself.
    return m_object.data();
}

QWindow *CheckedAccessible::window() const
{
    return m_qt->window();
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
CheckedAccessible::relations(QAccessible::Relation match) const
{
    return m_qt->relations(match);
}

QAccessibleInterface *CheckedAccessible::focusChild() const
{
    return m_qt->focusChild();
}

QAccessibleInterface *CheckedAccessible::childAt(int x, int y) const
{
    return m_qt->childAt(x, y);
}

QAccessibleInterface *CheckedAccessible::parent() const
{
    return m_qt->parent();
}

QAccessibleInterface *CheckedAccessible::child(int index) const
{
    return index >= 0 && index < m_qt->childCount() ? m_qt->child(index) : nullptr;
}

int CheckedAccessible::childCount() const
{
    return m_qt->childCount();
}

int CheckedAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // noCell names this object as its parent but is not among Qt's children, so it is answered
    // here without asking Qt.
    return child && child != noCell() ? m_qt->indexOfChild(child) : -1;
}

QString CheckedAccessible::text(QAccessible::Text t) const
{
    return m_qt->text(t);
}

void CheckedAccessible::setText(QAccessible::Text t, const QString &text)
{
    m_qt->setText(t, text);
}

QRect CheckedAccessible::rect() const
{
    return m_qt->rect();
}

QAccessible::Role CheckedAccessible::role() const
{
    return m_qt->role();
}

QAccessible::State CheckedAccessible::state() const
{
    return m_qt->state();
}

QColor CheckedAccessible::foregroundColor() const
{
    return m_qt->foregroundColor();
}

QColor CheckedAccessible::backgroundColor() const
{
    return m_qt->backgroundColor();
}

void *CheckedAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The table and editing faces are this object's own, so that their calls meet the checks, and
    // are offered only where Qt's interface has them too. For other types the pointer is Qt's own.
    if (type == QAccessible::TableInterface)
        return table() ? static_cast<QAccessibleTableInterface *>(this) : nullptr;
    if (type == QAccessible::EditableTextInterface)
        return m_qt->editableTextInterface() ? static_cast<QAccessibleEditableTextInterface *>(this) : nullptr;
    return m_qt->interface_cast(type);
}

void CheckedAccessible::virtual_hook(int id, void *data)
{
    m_qt->virtual_hook(id, data);
}

QAccessibleInterface *CheckedAccessible::caption() const
{
    return table() ? table()->caption() : nullptr;
}

QAccessibleInterface *CheckedAccessible::summary() const
{
    return table() ? table()->summary() : nullptr;
}

// Never null: Qt's adaptor reads the cell's extents and selection without looking.
QAccessibleInterface *CheckedAccessible::cellAt(int row, int column) const
{
    if (!hasRow(row) || !hasColumn(column))
        return noCell();
    QAccessibleInterface *cell = table()->cellAt(row, column);
    // Even inside the table Qt may give no cell, or an interface without the cell face; both
    // become noCell.
    return cell && cell->tableCellInterface() ? cell : noCell();
}

int CheckedAccessible::selectedCellCount() const
{
    return table() ? table()->selectedCellCount() : 0;
}

QList<QAccessibleInterface *> CheckedAccessible::selectedCells() const
{
    return table() ? table()->selectedCells() : QList<QAccessibleInterface *>();
}

QString CheckedAccessible::columnDescription(int column) const
{
    return hasColumn(column) ? table()->columnDescription(column) : QString();
}

QString CheckedAccessible::rowDescription(int row) const
{
    return hasRow(row) ? table()->rowDescription(row) : QString();
}

int CheckedAccessible::selectedColumnCount() const
{
    return table() ? table()->selectedColumnCount() : 0;
}

int CheckedAccessible::selectedRowCount() const
{
    return table() ? table()->selectedRowCount() : 0;
}

int CheckedAccessible::columnCount() const
{
    return table() ? table()->columnCount() : 0;
}

int CheckedAccessible::rowCount() const
{
    return table() ? table()->rowCount() : 0;
}

QList<int> CheckedAccessible::selectedColumns() const
{
    return table() ? table()->selectedColumns() : QList<int>();
}

QList<int> CheckedAccessible::selectedRows() const
{
    return table() ? table()->selectedRows() : QList<int>();
}

bool CheckedAccessible::isColumnSelected(int column) const
{
    return hasColumn(column) && table()->isColumnSelected(column);
}

bool CheckedAccessible::isRowSelected(int row) const
{
    return hasRow(row) && table()->isRowSelected(row);
}

bool CheckedAccessible::selectRow(int row)
{
    // False without a change when the row is gone, the same answer as a selection that Qt refused.
    return hasRow(row) && table()->selectRow(row);
}

bool CheckedAccessible::selectColumn(int column)
{
    return hasColumn(column) && table()->selectColumn(column);
}

bool CheckedAccessible::unselectRow(int row)
{
    return hasRow(row) && table()->unselectRow(row);
}

bool CheckedAccessible::unselectColumn(int column)
{
    return hasColumn(column) && table()->unselectColumn(column);
}

// Qt's table keeps the cells it made by position and forgets them here.
void CheckedAccessible::modelChange(QAccessibleTableModelChangeEvent *event)
{
    if (table())
        table()->modelChange(event);
}

bool CheckedAccessible::editFits(int startOffset, int endOffset, qsizetype inserted)
{
    QAccessibleTextInterface *text = m_qt->textInterface();
    if (!text || !m_qt->editableTextInterface())
        return false;
    const int characters = text->characterCount();
    if (startOffset < 0 || startOffset > endOffset || endOffset > characters)
        return false;
    // Replacing 2 to 5 in a text of 10 with 4 characters gives 10 - 3 + 4 = 11. The sum is made in
    // qsizetype, the type of a QString's size, so a long insertion is not cut down to an int
    // before the comparison.
    return qsizetype(characters) - (endOffset - startOffset) + inserted <= kMostCharacters;
}

void CheckedAccessible::deleteText(int startOffset, int endOffset)
{
    if (editFits(startOffset, endOffset, 0))
        m_qt->editableTextInterface()->deleteText(startOffset, endOffset);
}

void CheckedAccessible::insertText(int offset, const QString &text)
{
    // An insertion is an edit of the empty range at offset, so an offset equal to the text's
    // length still passes and appends.
    if (editFits(offset, offset, text.size()))
        m_qt->editableTextInterface()->insertText(offset, text);
}

void CheckedAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    if (editFits(startOffset, endOffset, text.size()))
        m_qt->editableTextInterface()->replaceText(startOffset, endOffset, text);
}
