#pragma once

#include <QAccessibleWidget>
#include <QWidgetList>

class QAbstractScrollArea;

// What assistive technologies read of a plain scroll area: its viewport, the containers of its visible scroll bars and
// its visible corner widget, in that order, as Qt's own interface gives them. Qt 6.4's interface reads its child list
// without a bounds check, and its AT-SPI adaptor hands on the index a client asks for: a screen reader that read the
// count just before a scroll bar hid (the list shrinks by one) asked one past the end and the application died. Here
// an index outside the list is no child. AccessibleFactory puts it in place.
class ScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea *area);

    bool isValid() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

private:
    QAbstractScrollArea *area() const;
    QWidgetList children() const;
};
