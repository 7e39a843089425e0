#include "ui/AccessibleFactory.h"

#include "ui/AccessibleBusGuard.h"
#include "ui/CheckedAccessible.h"
#include "ui/ScrollAreaAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// Set while Qt's own factory makes the interface that a CheckedAccessible wraps.
bool g_askingQt = false;

// The widgets whose Qt interface takes a row, column or offset unchecked: lists, tables and trees, and the text fields
// (a spin box's and an editable combo box's edits go through their line edit's).
bool takesUncheckedArguments(QObject *object)
{
    return qobject_cast<QAbstractItemView *>(object) || qobject_cast<QLineEdit *>(object) ||
           qobject_cast<QTextEdit *>(object) || qobject_cast<QPlainTextEdit *>(object);
}

// Qt's interface for the object, made by the factories installed before this one (Qt's); Qt caches it under an id of
// its own, and the wrapper made from it takes the object's place.
QAccessibleInterface *qtInterface(QObject *object)
{
    g_askingQt = true;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    g_askingQt = false;
    return iface;
}

// Called for each class of an object from the most derived up, before Qt's own factory: an object whose arguments
// are checked is met at its first class, and a scroll area that Qt knows better (a text editor, a list) has had its
// interface by the time the walk reaches the scroll areas' names. The casts read the object's class as it is now, so
// an object being destroyed (already a plain QWidget) gets none.
QAccessibleInterface *guardedFactory(const QString &className, QObject *object)
{
    if (g_askingQt)
        return nullptr;
    if (takesUncheckedArguments(object)) {
        QAccessibleInterface *qt = qtInterface(object);
        return qt ? new CheckedAccessible(qt) : nullptr;
    }
    if (className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea")) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(object))
            return new ScrollAreaAccessible(area);
    }
    return nullptr;
}

} // namespace

void AccessibleFactory::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&guardedFactory);
        return true;
    }();
    Q_UNUSED(installed)
    AccessibleBusGuard::install();
}
