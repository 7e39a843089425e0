/*
 * Each factory pairs a kind with its user-facing text and passes both through the private
 * constructor, which hands the text to AppError and keeps the rest for callers that branch on it.
 */
#include "browser/BrowserUseError.h"

BrowserUseError::BrowserUseError(Kind kind, QString message, QString code, QString detail)
    : AppError(std::move(message))
    , m_kind(kind)
    , m_code(std::move(code))
    , m_detail(std::move(detail))
{}

BrowserUseError BrowserUseError::invalidURL(const QString &url)
{
    // The address is kept twice: appended to the text for reading, and alone as the detail, so a
    // caller needs no parsing to get it back.
    return BrowserUseError(Kind::invalidURL, QStringLiteral("不允许打开这个网址：") + url, {}, url);
}

BrowserUseError BrowserUseError::remote(const QString &code, const QString &message)
{
    return BrowserUseError(Kind::remote, message, code, message);
}

BrowserUseError BrowserUseError::notConnected()
{
    return BrowserUseError(Kind::notConnected, QStringLiteral("Chrome 扩展没有连接。请确认 Chrome 已打开、Quillon "
                                                              "浏览器扩展已安装，并在设置里检查连接状态。"));
}

BrowserUseError BrowserUseError::disconnected()
{
    return BrowserUseError(Kind::disconnected, QStringLiteral("浏览器扩展在执行中断开了，临时调试会话已清理"));
}

BrowserUseError BrowserUseError::busy()
{
    return BrowserUseError(Kind::busy, QStringLiteral("另一个任务正在使用浏览器，请等它完成或先停止该任务"));
}

BrowserUseError BrowserUseError::handedOff()
{
    return BrowserUseError(Kind::handedOff,
                           QStringLiteral("浏览器已经交给用户，本任务不能再次接管；请等待用户操作或结束任务"));
}

BrowserUseError BrowserUseError::timeout()
{
    // A timeout leaves open whether the page already changed, so the text asks for a fresh read
    // instead of a blind repeat.
    return BrowserUseError(Kind::timeout,
                           QStringLiteral("浏览器操作超时；写操作不会自动重试，请先重新读取页面确认状态"));
}

BrowserUseError BrowserUseError::protocolViolation()
{
    return BrowserUseError(Kind::protocolViolation, QStringLiteral("浏览器扩展返回了无效协议消息"));
}
