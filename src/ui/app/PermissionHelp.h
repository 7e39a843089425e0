#pragma once

#include <QString>

class QWidget;

// The help shown where other systems open a privacy pane: what the permission needs on this desktop.
namespace PermissionHelp {
QString text(const QString &anchor);
// A non-blocking information dialog.
void show(const QString &anchor, QWidget *parent = nullptr);
} // namespace PermissionHelp
