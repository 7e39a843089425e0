#pragma once

#include <QDir>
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

// A path as the settings texts show it: cleaned, with the home folder written "~".
inline QString homeWrittenPath(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(QDir::homePath());
    if (cleaned == home)
        return QStringLiteral("~");
    if (cleaned.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + cleaned.mid(home.size());
    return cleaned;
}
