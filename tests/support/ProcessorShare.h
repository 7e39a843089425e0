#pragma once

#include <QList>

#include <atomic>
#include <chrono>
#include <thread>

// The processes and every process they started, as /proc lists them now.
QList<qint32> withDescendants(QList<qint32> pids);

// Holds processes to a share of the processor, all their threads and the processes they start together, as a crowded
// machine does: stopped and continued in turns on a short period, running for the first part of each. Continued again
// at the end.
class ProcessorShare {
public:
    ProcessorShare(QList<qint32> pids, std::chrono::milliseconds running, std::chrono::milliseconds stopped);
    ~ProcessorShare();
    ProcessorShare(const ProcessorShare &) = delete;
    ProcessorShare &operator=(const ProcessorShare &) = delete;

private:
    std::atomic<bool> m_done{false};
    std::thread m_turns;
};
