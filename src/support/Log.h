#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

// Diagnostic lines ("[Tag] message") go to standard error through one sink that tests can replace.
namespace Log {

using Sink = std::function<void(const QString &line)>;

// Writes one line. Safe from any thread.
void write(const QString &line);

// Replaces each "%@" of the pattern, in order, with the next argument.
QString format(const QString &pattern, std::initializer_list<QString> args);

inline void line(const QString &pattern, std::initializer_list<QString> args) { write(format(pattern, args)); }

// Installs a sink in place of standard error; an empty sink restores standard error.
void setSink(Sink sink);

} // namespace Log
