#include "app/UrlSchemeRegistration.h"

#include "support/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace UrlSchemeRegistration {

QString execProgram(const QString &executable)
{
    // Quoted only where a reserved character needs it: openers that take the first word as it stands (xdg-open on a
    // desktop it does not know) would otherwise run the quotes as part of the program's name.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes =
        std::any_of(executable.cbegin(), executable.cend(), [](QChar c) { return reserved.contains(c); });
    QString word;
    for (const QChar c : executable) {
        // Inside double quotes, ", `, $ and \ take a backslash.
        if (needsQuotes &&
            (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            word += QLatin1Char('\\');
        word += c;
    }
    if (needsQuotes)
        word = QLatin1Char('"') + word + QLatin1Char('"');
    // Then the string value escapes each backslash again and the characters a line cannot hold, and a literal % is
    // doubled.
    word.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    word.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    word.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    word.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return word;
}

QString execLine(const QString &executable)
{
    return execProgram(executable) + QStringLiteral(" %u");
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
