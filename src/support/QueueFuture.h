#pragma once

#include "support/SerialQueue.h"

#include <QFuture>
#include <QPromise>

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
