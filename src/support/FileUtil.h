#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace FileUtil {

// Replaces path atomically: the bytes go to a temporary file in the same folder, which then takes the name.
// With permissions, the temporary file is created owner-only and gets them before any byte is written, so the
// content is never readable by others (secret files); without, the file gets the usual default mode.
bool writeAtomically(const QString &path, const QByteArray &data, QString *error,
                     std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Renames from to to; fails when to already exists (never replaces it).
bool renameNoReplace(const QString &from, const QString &to, QString *error);

// Moves a damaged file aside in its folder as "<name>.corrupt-<unixSeconds>", or, when that name is taken,
// "<name>.corrupt-<unixSeconds>-<n>". Returns the backup's file name, or nullopt when no move succeeded.
std::optional<QString> moveAside(const QString &path, qint64 unixSeconds);

} // namespace FileUtil
