#pragma once

#include "support/SerialQueue.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <functional>
#include <memory>

// Runs work on the queue's worker and completes the future with its result, so that a main-thread coroutine can
// await blocking work (co_await on a QFuture resumes on the awaiting thread). GCC 12 destroys a temporary of an
// awaited expression twice: a coroutine passes work that captures more than plain pointers as a named variable.
template <class T> QFuture<T> runOnQueue(SerialQueue &queue, std::function<T()> work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue.submit([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// The pool for our own blocking work (decoding, scanning folders). Never Qt's global pool: Qt's painting hands work to
// that one and waits for it, so blocking work there would freeze the windows, and hang them for good while the work
// itself waits for the main thread.
QThreadPool &workerPool();

// Runs work on a thread of the worker pool and completes the future with its result there: for blocking work that
// may run beside other such work (no order among the items), awaited by a main-thread coroutine like runOnQueue.
template <class T> QFuture<T> runOnThreadPool(std::function<T()> work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    workerPool().start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}
