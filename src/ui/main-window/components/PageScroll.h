#pragma once

#include <QString>

class QScrollArea;
class QWidget;

// A main-window page's frame: one borderless scroll area filling the page, scrolling vertically as needed and never
// sideways. The caller sets its content widget.
QScrollArea *addPageScrollArea(QWidget *page, const QString &objectName);
