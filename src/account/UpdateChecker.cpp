/*
 * Stores the interruption predicate and answers a check request with nothing but a log line.
 */
#include "account/UpdateChecker.h"

#include "support/Log.h"

void UpdateChecker::start(std::function<bool()> canInterrupt)
{
    m_canInterrupt = std::move(canInterrupt);
}

void UpdateChecker::checkForUpdates()
{
    Log::write(QStringLiteral("[Update] 无法检查更新: 没有更新源"));
}

#include "moc_UpdateChecker.cpp"
