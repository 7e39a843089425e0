#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

// A microphone that hears on its own clock, as hardware does, into a pipe source's FIFO: mono s16le at kRate, each
// sample the millisecond it was heard in, counted from the microphone's start (modulo 65536), so that a recording
// tells which moments it holds. What nobody reads is lost, but for the few milliseconds the pipe holds, as a sound
// card's buffer holds them. It runs in the test's process, outside any share of the processor a test imposes on the
// sound server.
class LiveMicrophone {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 16000;

    // fd: the FIFO's non-blocking write end, which stays open (and not owned) while the microphone runs.
    explicit LiveMicrophone(int fd);
    ~LiveMicrophone();
    LiveMicrophone(const LiveMicrophone &) = delete;
    LiveMicrophone &operator=(const LiveMicrophone &) = delete;

    // How long after `from` the first moment heard at or after it that the recording (s16le mono, as this
    // microphone's samples came through) holds; none when it holds none. Within 32 s of `from`.
    std::optional<std::chrono::milliseconds> firstHeardAfter(const QByteArray &recording, Clock::time_point from) const;

private:
    const Clock::time_point m_started;
    std::atomic<bool> m_done{false};
    std::thread m_hearing;
};
