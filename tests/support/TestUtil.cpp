/*
 * Reads and writes whole files for tests, and resolves paths under the source folder that a macro
 * fixes at build time.
 */
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString sourcePath(const QString &relative)
{
    // An absolute path comes back unchanged.
    return QDir(QStringLiteral(QUILLON_SOURCE_DIR)).filePath(relative);
}

void writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}
