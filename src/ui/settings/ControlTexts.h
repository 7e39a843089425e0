#pragma once

#include <QString>
#include <QWidget>

// The three texts every settings control carries: its identifier (the object name, which tests and assistive tools
// find it by), a short label (the accessible name) and a hint (the accessible description and the hover help).
inline void describeControl(QWidget *control, const QString &identifier, const QString &label, const QString &hint)
{
    control->setObjectName(identifier);
    control->setAccessibleName(label);
    control->setAccessibleDescription(hint);
    control->setToolTip(hint);
}
