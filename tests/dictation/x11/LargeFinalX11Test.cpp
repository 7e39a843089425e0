#include "DictationAppHarness.h"
#include "SilenceWatch.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "dictation/AppController.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

namespace {

// The longest the main thread went without turning its event loop, seen by a timer that asks to run every 5 ms; and
// the longest such pause with the time the thread waited for a processor taken out (SilenceWatch says why).
class MainThreadPauses : public QObject {
public:
    MainThreadPauses()
    {
        m_clock.start();
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_lastQueued = SilenceWatch::queuedNs();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const std::optional<long long> queued = SilenceWatch::queuedNs();
            const qint64 gap = now - m_last;
            const qint64 own = queued && m_lastQueued ? gap - std::min<qint64>(gap, *queued - *m_lastQueued) : gap;
            if (m_counting && gap > m_longest) {
                m_longest = gap;
                m_longestEndedAt = now;
            }
            if (m_counting && own > m_longestOwn) {
                m_longestOwn = own;
                m_longestOwnEndedAt = now;
            }
            m_last = now;
            m_lastQueued = queued;
        });
        m_timer.start();
    }
    // From now on the gaps count.
    void count()
    {
        m_counting = true;
        m_longest = m_longestOwn = 0;
        m_countFrom = m_clock.nsecsElapsed();
    }
    // In milliseconds.
    qint64 longest() const { return m_longest / 1000000; }
    qint64 longestOwn() const { return m_longestOwn / 1000000; }
    qint64 now() const { return m_clock.elapsed(); }
    // When the longest pause, and the longest of its own, ended, in milliseconds from the start of the count.
    qint64 longestEndedAt() const { return (m_longestEndedAt - m_countFrom) / 1000000; }
    qint64 longestOwnEndedAt() const { return (m_longestOwnEndedAt - m_countFrom) / 1000000; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_counting = false;
    qint64 m_last = 0;
    std::optional<long long> m_lastQueued;
    qint64 m_longest = 0;
    qint64 m_longestEndedAt = 0;
    qint64 m_longestOwn = 0;
    qint64 m_longestOwnEndedAt = 0;
    qint64 m_countFrom = 0;
};

// What one delivery's longest pauses were: whole, and without the thread's wait for a processor.
struct Pauses {
    qint64 longest = 0;
    qint64 endedAt = 0;
    qint64 own = 0;
    qint64 ownEndedAt = 0;
};

} // namespace

// A final of 340,000 characters in one paragraph: once it is delivered, the interface keeps answering while the text
// goes into the editor of another process, the HUD tells what happened and the application goes back to idle. The
// longest pause of the main thread from the delivery on is compared with the same dictation's of a final of one
// sentence, measured in the same run after a first one has paid for what the first use of each part costs (fonts,
// connections): on a busy machine both pause for the scheduler alike, and what a long text adds shows on its own.
TEST(LargeFinalX11Test, AHugeOneParagraphFinalNeverStallsTheInterface)
{
    const QString sentence = QStringLiteral("我们在会议上讨论了 Linux 桌面上的语音输入，以及它和输入法之间的配合；");
    QString text;
    while (text.size() < 340000)
        text += sentence;
    text.truncate(340000);

    DictationAppHarness h;
    ChildProcess editor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    const auto open = [&](X11Connection &x) -> std::optional<QString> {
        editor.process().setProcessEnvironment(env);
        editor.start(testHelperPath("qt_focus_proxies"), {});
        if (!editor.waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the editor did not start");
        if (!x11test::activateProcess(x, editor.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.start(open))
        FAIL() << failure->toStdString();
    // The start's last work, the microphone that listens while the start may hold the main thread, goes on for
    // seconds and would fall into one of the deliveries compared below.
    ASSERT_TRUE(pumpUntil([&] { return !h.microphone.isRunning(); }, 30000)) << "the microphone opened ahead closed";
    // The polish fails: the HUD says so once the raw text is in the editor, placed by the caret of the editor that
    // now holds the whole text.
    h.setPolish(true);
    h.chat.defaultReply = FakeHttpServer::Reply::error(500, QStringLiteral("server_error"), QStringLiteral("busy"));

    AppController &controller = h.app().controller();
    // The longest pause from the delivery of the final until a while after it is in the editor, and when it ended.
    const auto pauseDelivering = [&](const QString &final) -> std::optional<Pauses> {
        h.asr.finalResults = {{0, final, true}};
        MainThreadPauses pauses;
        bool counted = false;
        const QMetaObject::Connection published = QObject::connect(&controller, &AppController::changed, &pauses, [&] {
            // The delivery publishes the text it delivers: from there on every pause counts.
            if (!counted && controller.processedText().size() == final.size()) {
                counted = true;
                pauses.count();
            }
        });
        const std::optional<QString> failure = h.dictateIntoFront();
        EXPECT_EQ(failure, std::nullopt);
        std::optional<QString> arrived;
        const bool there = pumpUntil(
            [&] {
                if (const std::optional<QString> line = editor.waitLine(QStringLiteral("text "), 1))
                    arrived = QString::fromUtf8(QByteArray::fromBase64(line->toLatin1()));
                return arrived && arrived->endsWith(final);
            },
            60000);
        EXPECT_TRUE(there) << "the text did not arrive";
        // The clipboard comes back and whatever follows the paste runs.
        const qint64 settleFrom = pauses.now();
        pumpUntil([&] { return pauses.now() - settleFrom > 3000; }, 10000);
        QObject::disconnect(published);
        if (failure || !there || !counted)
            return std::nullopt;
        return Pauses{pauses.longest(), pauses.longestEndedAt(), pauses.longestOwn(), pauses.longestOwnEndedAt()};
    };

    ASSERT_TRUE(pauseDelivering(sentence));
    const std::optional<Pauses> reference = pauseDelivering(sentence);
    ASSERT_TRUE(reference);
    const std::optional<Pauses> huge = pauseDelivering(text);
    ASSERT_TRUE(huge);
    std::printf("longest pause after the delivery: %lld ms for %lld characters (ended after %lld ms), %lld ms for "
                "one sentence; without the waits for a processor %lld ms (ended after %lld ms) and %lld ms\n",
                static_cast<long long>(huge->longest), static_cast<long long>(text.size()),
                static_cast<long long>(huge->endedAt), static_cast<long long>(reference->longest),
                static_cast<long long>(huge->own), static_cast<long long>(huge->ownEndedAt),
                static_cast<long long>(reference->own));
    // What a long text may add to the longest pause: at most half as much again and a few frames, well under what
    // the user would notice as a stall (measuring the whole text on the main thread added 150 ms and more). Compared
    // without the thread's waits for a processor: on a machine of two cores busy with other work, the editor laying
    // out the long text takes the processor from the main thread for a while, which the sentence's delivery never
    // meets; what the application itself holds its thread for (running, or waiting on the X server or the editor)
    // is all still counted. A sanitizer's build checks every access to the text, so there its size costs several
    // times what it costs the user's build, while the sentence's pause does not grow alike.
    constexpr qint64 kSlowdown = kSanitizerSlowdown;
    EXPECT_LT(huge->own, reference->own * 3 / 2 + 60 * kSlowdown)
        << "the longest pause of the thread's own ended " << huge->ownEndedAt << " ms after the delivery (the "
        << "longest pause with the waits for a processor: " << huge->longest << " ms, ended after " << huge->endedAt
        << " ms)";
}
