/*
 * Collects log lines under a mutex by installing itself as the log's sink, replaced on destruction
 * by an empty one.
 */
#include "LogCapture.h"

#include "support/Log.h"

LogCapture::LogCapture()
{
    Log::setSink([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    });
}

LogCapture::~LogCapture() { Log::setSink({}); }

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}
