/*
 * Callers push closures under one mutex and a single worker thread takes them out and runs them
 * outside it, so a running item can itself submit more. Two counters, one for submissions and one
 * for completions, let a caller wait for a point in the sequence instead of for an empty queue.
 */
#include "support/SerialQueue.h"

#include "support/Log.h"

#include <pthread.h>

SerialQueue::SerialQueue(QString label) : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes; the tail of the label is the telling part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_thread.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialQueue::submit(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(work));
        ++m_submitted;
    }
    m_wake.notify_one();
}

void SerialQueue::waitUntilIdle()
{
    if (isCurrent())
        return;
    std::unique_lock lock(m_mutex);
    // The target is fixed here, so later submissions do not prolong the wait: with 5 submitted and
    // 3 completed, it ends at 5 even if a sixth is queued meanwhile.
    const auto target = m_submitted;
    m_progress.wait(lock, [&] { return m_completed >= target; });
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_items.empty(); });
            if (m_items.empty())
                return;
            work = std::move(m_items.front());
            m_items.pop_front();
        }
        try {
            work();
        } catch (const std::exception &e) {
            Log::write(QStringLiteral("[%1] work item failed: %2").arg(m_label, QString::fromUtf8(e.what())));
        } catch (...) {
            Log::write(QStringLiteral("[%1] work item failed").arg(m_label));
        }
        {
            // An item that threw counts as completed too; otherwise waitUntilIdle() would block
            // forever.
            std::lock_guard lock(m_mutex);
            ++m_completed;
        }
        m_progress.notify_all();
    }
}
