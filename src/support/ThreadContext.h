#pragma once

class QObject;

// A QObject living in the calling thread, for posting work back to that thread (coroutine resumption).
QObject *threadContext();

// Runs fn later on the thread that owns context (queued, never synchronously).
template <typename F> void postTo(QObject *context, F &&fn);

#include <QMetaObject>
#include <QObject>

template <typename F> void postTo(QObject *context, F &&fn)
{
    QMetaObject::invokeMethod(context, std::forward<F>(fn), Qt::QueuedConnection);
}
