/*
 * Only logs that the first-run default for login start is skipped.
 */
#include "app/LaunchAtLogin.h"

#include "support/Log.h"

void LaunchAtLogin::enableOnFirstRun()
{
    Log::write(QStringLiteral("[LaunchAtLogin] 登录时启动尚未配置, 跳过首次默认"));
}
