#pragma once

#include "support/AppError.h"

// The native-messaging host manifest could not be installed.
class NativeHostInstallError : public AppError {
public:
    enum class Kind { helperMissing, fileSystem };

    // The host executable is missing or not executable.
    static NativeHostInstallError helperMissing(const QString &path)
    {
        return NativeHostInstallError(Kind::helperMissing, QStringLiteral("安装包里缺少浏览器 Helper：") + path);
    }
    // A folder or file could not be written; the message is the system's description.
    static NativeHostInstallError fileSystem(const QString &message)
    {
        return NativeHostInstallError(Kind::fileSystem, message);
    }

    Kind kind() const { return m_kind; }

private:
    NativeHostInstallError(Kind kind, QString message)
        : AppError(std::move(message))
        , m_kind(kind)
    {}

    Kind m_kind;
};
