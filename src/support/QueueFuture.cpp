/*
 * Holds the process-wide worker pool, built on the first call.
 */
#include "support/QueueFuture.h"

QThreadPool &workerPool()
{
    static QThreadPool pool;
    return pool;
}
