/*
 * Logs once, at the first start(), that no browser connection is available.
 */
#include "browser/BrowserUse.h"

#include "support/Log.h"

void BrowserUse::start()
{
    if (m_started)
        return;
    m_started = true;
    Log::write(QStringLiteral("[BrowserUse] 浏览器扩展连接尚不可用: 未安装宿主清单, 未监听套接字"));
}

#include "moc_BrowserUse.cpp"
