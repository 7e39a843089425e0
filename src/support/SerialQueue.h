#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread that runs submitted work items one at a time, in submission order.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    // Runs what is still queued, then stops the worker.
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const QString &label() const { return m_label; }

    void submit(std::function<void()> work);
    // Blocks until every item submitted before this call has run. Does nothing on the worker itself.
    void waitUntilIdle();
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_progress;
    std::deque<std::function<void()>> m_items;
    unsigned long long m_submitted = 0;
    unsigned long long m_completed = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
