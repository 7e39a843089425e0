#pragma once

#include <QByteArray>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// The child side of ChildProcess: lines to the test on stdout, commands from it on stdin.
namespace ChildCommands {

// Writes one line to stdout and flushes it.
void report(const QByteArray &line);

// Calls onCommand with each trimmed line that arrives on stdin, on the event loop; quits the application when stdin
// closes. Keep the notifier alive as long as commands should be read.
std::unique_ptr<QSocketNotifier> read(std::function<void(const QByteArray &command)> onCommand);

} // namespace ChildCommands
