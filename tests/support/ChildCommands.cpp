/*
 * Exchanges newline-terminated messages over the standard streams: report() writes one out, and
 * read() gathers stdin bytes until a line is complete, then hands it to the callback.
 */
#include "ChildCommands.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace ChildCommands {

void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Stdout is fully buffered on a pipe, so an unflushed line could leave the reader waiting.
    std::fflush(stdout);
}

std::unique_ptr<QSocketNotifier> read(std::function<void(const QByteArray &command)> onCommand)
{
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input.get(), &QSocketNotifier::activated, [pending, onCommand = std::move(onCommand)] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending->append(chunk, n);
        qsizetype end;
        // Chunks need not end at a line: "ab\ncd" delivers ab and keeps cd for the next read.
        while ((end = pending->indexOf('\n')) >= 0) {
            const QByteArray command = pending->left(end).trimmed();
            pending->remove(0, end + 1);
            onCommand(command);
        }
    });
    return input;
}

} // namespace ChildCommands
