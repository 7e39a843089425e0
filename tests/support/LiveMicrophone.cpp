#include "LiveMicrophone.h"

#include <QtEndian>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// What the pipe holds of what nobody has read yet, at most: 10 ms.
constexpr int kHeldBytes = LiveMicrophone::kRate / 100 * 2;

qint16 sampleAt(qint64 frame)
{
    return qint16(quint16(quint64(frame * 1000 / LiveMicrophone::kRate) & 0xffff));
}

} // namespace

LiveMicrophone::LiveMicrophone(int fd)
    : m_started(Clock::now())
    , m_hearing([this, fd] {
        qint64 heard = 0;
        QByteArray chunk;
        while (!m_done) {
            // The microphone's own clock: a sound card hands over what it heard every few milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const qint64 due = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_started).count() *
                               kRate / 1000000;
            chunk.resize((due - heard) * 2);
            for (qint64 frame = heard; frame < due; ++frame)
                qToLittleEndian<qint16>(sampleAt(frame), chunk.data() + (frame - heard) * 2);
            heard = due;
            int queued = 0;
            if (::ioctl(fd, FIONREAD, &queued) != 0)
                continue;
            // What does not fit is lost, the oldest first, as a full buffer loses it.
            const qsizetype room = std::max(0, kHeldBytes - queued) & ~1;
            const qsizetype from = std::max<qsizetype>(0, chunk.size() - room);
            // A write the pipe refuses all the same is lost the same way.
            if (from < chunk.size() && ::write(fd, chunk.constData() + from, size_t(chunk.size() - from)) < 0)
                continue;
        }
    })
{}

LiveMicrophone::~LiveMicrophone()
{
    m_done = true;
    m_hearing.join();
}

std::optional<std::chrono::milliseconds> LiveMicrophone::firstHeardAfter(const QByteArray &recording,
                                                                         Clock::time_point from) const
{
    const qint64 fromMs = std::chrono::duration_cast<std::chrono::milliseconds>(from - m_started).count();
    std::optional<qint64> first;
    for (qsizetype at = 0; at + 1 < recording.size(); at += 2) {
        const quint16 value = quint16(qFromLittleEndian<qint16>(recording.constData() + at));
        // The millisecond nearest `from` that has this value.
        const qint64 ms = fromMs + qint16(quint16(value - quint16(fromMs & 0xffff)));
        if (ms >= fromMs && (!first || ms < *first))
            first = ms;
    }
    if (!first)
        return std::nullopt;
    return std::chrono::milliseconds(*first - fromMs);
}
