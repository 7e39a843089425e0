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

bool install(const QString &executable, QString *error)
{
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!QDir().mkpath(applications) || !QDir().mkpath(config)) {
        *error = QStringLiteral("cannot create %1").arg(applications);
        return false;
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Quillon\n"
                                         "Exec=%1\n"
                                         "MimeType=%2;\n"
                                         "NoDisplay=true\n"
                                         "Terminal=false\n")
                              .arg(execLine(executable), kMimeType);
    // The entry is the same at nearly every start: writing it again (with its flush to disk) would cost each start.
    const QString desktopPath = applications + QLatin1Char('/') + kDesktopFileName;
    const QByteArray wanted = entry.toUtf8();
    QFile desktopFile(desktopPath);
    // The size is checked first: only a file as long as the entry is read.
    const bool entryIsCurrent = QFileInfo(desktopPath).isFile() && desktopFile.size() == wanted.size() &&
                         desktopFile.open(QIODevice::ReadOnly) && desktopFile.readAll() == wanted;
    desktopFile.close();
    if (!entryIsCurrent && !FileUtil::writeAtomically(desktopPath, wanted, error))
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
