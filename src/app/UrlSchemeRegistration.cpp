#include "app/UrlSchemeRegistration.h"

#include "support/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace UrlSchemeRegistration {

QString quotedExecutable(const QString &executable)
{
    // Inside double quotes, ", `, $ and \ take a backslash; then the string value escapes each backslash again.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

QString execLine(const QString &executable)
{
    return quotedExecutable(executable) + QStringLiteral(" %u");
}

QString withDefaultHandler(const QString &mimeapps)
{
    static const QString group = QStringLiteral("[Default Applications]");
    const QString entry = kMimeType + QLatin1Char('=') + kDesktopFileName;
    QStringList lines = mimeapps.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    int groupAt = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == group) {
            groupAt = i;
            break;
        }
    }
    if (groupAt < 0) {
        lines << group << entry;
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    int end = groupAt + 1;
    while (end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('[')))
        ++end;
    for (int i = groupAt + 1; i < end; ++i) {
        if (lines[i].section(QLatin1Char('='), 0, 0).trimmed() == kMimeType) {
            lines[i] = entry;
            return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        }
    }
    lines.insert(groupAt + 1, entry);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

namespace {

// Writes the file unless it already holds the bytes: the entry and the icon are the same at nearly every start, and
// writing them again (with the flush to disk) would cost each start. The size is checked first: only a file as long
// as the bytes is read.
bool writeUnlessCurrent(const QString &path, const QByteArray &wanted, QString *error)
{
    QFile file(path);
    const bool current = QFileInfo(path).isFile() && file.size() == wanted.size() && file.open(QIODevice::ReadOnly) &&
                         file.readAll() == wanted;
    file.close();
    return current || FileUtil::writeAtomically(path, wanted, error);
}

} // namespace

QString iconPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/icons/hicolor/128x128/apps/quillon.png");
}

bool install(const QString &executable, const QByteArray &iconPng, QString *error)
{
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString icons = QFileInfo(iconPath()).absolutePath();
    for (const QString &folder : {applications, config, icons}) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Quillon\n"
                                         "Icon=%3\n"
                                         "Exec=%1\n"
                                         "MimeType=%2;\n"
                                         "Categories=Utility;\n"
                                         "StartupWMClass=%4\n"
                                         "Terminal=false\n")
                              .arg(execLine(executable), kMimeType, iconPath(), kWindowClass);
    // The icon before the entry that names it.
    if (!writeUnlessCurrent(iconPath(), iconPng, error) ||
        !writeUnlessCurrent(applications + QLatin1Char('/') + kDesktopFileName, entry.toUtf8(), error))
        return false;
    const QString mimeappsPath = config + QStringLiteral("/mimeapps.list");
    QString current;
    QFile file(mimeappsPath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = file.errorString();
            return false;
        }
        current = QString::fromUtf8(file.readAll());
        file.close();
    }
    const QString updated = withDefaultHandler(current);
    if (updated == current)
        return true;
    return FileUtil::writeAtomically(mimeappsPath, updated.toUtf8(), error);
}

} // namespace UrlSchemeRegistration
