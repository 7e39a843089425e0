#pragma once

#include <QString>

// What the user is told where a feature stops because code this program loads at its first use is missing (a module
// of ours beside the executable, a system library or a Qt plugin): what could not be loaded, its file, and the Debian
// package that brings what it needs. One form for all:
// "无法加载音频重采样库 libsoxr.so.0（需要 Debian 软件包 libsoxr0）".
namespace MissingLibrary {

inline QString message(const QString &what, const QString &file, const QString &package)
{
    return QStringLiteral("无法加载") + what + QLatin1Char(' ') + file + QStringLiteral("（需要 Debian 软件包 ") +
           package + QStringLiteral("）");
}

} // namespace MissingLibrary
