/*
 * Builds the browser channel's errors, with the failed call and errno kept beside a readable
 * message so that callers can test them without parsing text.
 */
#include "browser/BrowserSocketError.h"

#include <cstring>

BrowserSocketError::BrowserSocketError(Kind kind, QString message, QString call, int code)
    : AppError(std::move(message))
    , m_kind(kind)
    , m_call(std::move(call))
    , m_code(code)
{}

BrowserSocketError BrowserSocketError::systemCall(const QString &call, int code)
{
    return BrowserSocketError(Kind::systemCall,
                              QStringLiteral("浏览器本机通道 ") + call + QStringLiteral(" 失败：") + errnoText(code),
                              call, code);
}

// No system call failed here, so the call name is empty and the code is 0.
BrowserSocketError BrowserSocketError::closed()
{
    return BrowserSocketError(Kind::closed, QStringLiteral("浏览器本机通道已经关闭"), {}, 0);
}

QString BrowserSocketError::errnoText(int code)
{
    char buffer[256];
    // GNU strerror_r: thread-safe, returns the text (in buffer or a static string).
    return QString::fromLocal8Bit(::strerror_r(code, buffer, sizeof(buffer)));
}
