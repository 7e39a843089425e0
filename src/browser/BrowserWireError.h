#pragma once

#include "support/AppError.h"

// A frame of the browser channel whose length is out of bounds.
class BrowserWireError : public AppError {
public:
    enum class Kind { frameTooLarge, invalidFrameLength };

    // An outgoing payload of n bytes is larger than the limit.
    static BrowserWireError frameTooLarge(qint64 n)
    {
        return BrowserWireError(Kind::frameTooLarge, n, QStringLiteral("浏览器消息过大（%1 字节）").arg(n));
    }
    // An incoming frame announces n bytes, more than the limit.
    static BrowserWireError invalidFrameLength(qint64 n)
    {
        return BrowserWireError(Kind::invalidFrameLength, n, QStringLiteral("浏览器消息长度非法（%1 字节）").arg(n));
    }

    Kind kind() const { return m_kind; }
    qint64 bytes() const { return m_bytes; }

private:
    BrowserWireError(Kind kind, qint64 bytes, QString message)
        : AppError(std::move(message))
        , m_kind(kind)
        , m_bytes(bytes)
    {}

    Kind m_kind;
    qint64 m_bytes;
};
