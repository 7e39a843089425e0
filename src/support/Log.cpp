/*
 * Passes each line to the installed sink or, when there is none, to standard error with a newline
 * added, and flushes it. One mutex covers both the sink and the output.
 */
#include "support/Log.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
Log::Sink g_sink;
} // namespace

namespace Log {

void write(const QString &line)
{
    // Still held while the sink runs, so a sink must not call write or setSink itself.
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString format(const QString &pattern, std::initializer_list<QString> args)
{
    QString out;
    out.reserve(pattern.size() + 32);
    auto arg = args.begin();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u'@') {
            // A "%@" without an argument left is dropped: "%@-%@" with one argument "a" gives
            // "a-".
            if (arg != args.end())
                out += *arg++;
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

void setSink(Sink sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

} // namespace Log
