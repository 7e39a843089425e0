/*
 * Creates one QObject per thread on first use, destroyed at thread exit.
 */
#include "support/ThreadContext.h"

#include <QObject>

#include <memory>

QObject *threadContext()
{
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}
