#pragma once

#include "support/AppError.h"

// Why a process that connected to the browser socket was refused.
class BrowserPeerError : public AppError {
public:
    enum class Kind { wrongUser, missingPID, codeLookup, expectedRequirement, signatureMismatch };

    // The peer's user cannot be read or is another user.
    static BrowserPeerError wrongUser()
    {
        return BrowserPeerError(Kind::wrongUser, 0, QStringLiteral("浏览器 Helper 不是当前用户进程"));
    }
    // The peer's process id cannot be read or is below 1.
    static BrowserPeerError missingPID()
    {
        return BrowserPeerError(Kind::missingPID, 0, QStringLiteral("无法识别浏览器 Helper 进程"));
    }
    // The peer's executable cannot be read; status is the errno value.
    static BrowserPeerError codeLookup(int status)
    {
        return BrowserPeerError(Kind::codeLookup, status,
                                QStringLiteral("无法读取浏览器 Helper 签名（%1）").arg(status));
    }
    // Our own host executable cannot be resolved; status is the errno value.
    static BrowserPeerError expectedRequirement(int status)
    {
        return BrowserPeerError(Kind::expectedRequirement, status,
                                QStringLiteral("无法读取 App 内置 Helper 的签名要求（%1）").arg(status));
    }
    // The peer runs another executable than our host, or changed while it was checked (status -1).
    static BrowserPeerError signatureMismatch(int status = -1)
    {
        return BrowserPeerError(Kind::signatureMismatch, status,
                                QStringLiteral("已拒绝签名不匹配的浏览器 Helper（%1）").arg(status));
    }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }

private:
    BrowserPeerError(Kind kind, int status, QString message)
        : AppError(std::move(message))
        , m_kind(kind)
        , m_status(status)
    {}

    Kind m_kind;
    int m_status;
};
