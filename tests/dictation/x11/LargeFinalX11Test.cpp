#include "DictationAppHarness.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "dictation/AppController.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The longest the main thread went without turning its event loop, seen by a timer that asks to run every 5 ms.
class MainThreadPauses : public QObject {
public:
    MainThreadPauses()
    {
        m_clock.start();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_counting && now - m_last > m_longest) {
                m_longest = now - m_last;
                m_longestEndedAt = now;
            }
            m_last = now;
        });
        m_timer.start();
    }
    // From now on the gaps count.
    void count()
    {
        m_counting = true;
        m_longest = 0;
        m_countFrom = m_clock.elapsed();
    }
    qint64 longest() const { return m_longest; }
    qint64 now() const { return m_clock.elapsed(); }
    // When the longest pause ended, in milliseconds from the start of the count.
    qint64 longestEndedAt() const { return m_longestEndedAt - m_countFrom; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_counting = false;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestEndedAt = 0;
    qint64 m_countFrom = 0;
};

} // namespace

// A final of 340,000 characters in one paragraph: once it is delivered, the interface keeps answering while the text
// goes into the editor of another process, the HUD tells what happened and the application goes back to idle.
TEST(LargeFinalX11Test, AHugeOneParagraphFinalNeverStallsTheInterface)
{
    QString text;
    const QString sentence = QStringLiteral("我们在会议上讨论了 Linux 桌面上的语音输入，以及它和输入法之间的配合；");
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
        if (!editor.waitLine(QStringLiteral("ready "), 15000))
            return QStringLiteral("the editor did not start");
        if (!x11test::activateProcess(x, editor.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.start(open))
        FAIL() << failure->toStdString();
    // The polish fails: the HUD says so once the raw text is in the editor, placed by the caret of the editor that
    // now holds the whole text.
    h.setPolish(true);
    h.chat.defaultReply = FakeHttpServer::Reply::error(500, QStringLiteral("server_error"), QStringLiteral("busy"));
    h.asr.finalResults = {{0, text, true}};

    MainThreadPauses pauses;
    AppController &controller = h.app().controller();
    bool counted = false;
    QObject::connect(&controller, &AppController::changed, &pauses, [&] {
        // The delivery publishes the text it delivers: from there on every pause counts.
        if (!counted && controller.processedText().size() == text.size()) {
            counted = true;
            pauses.count();
        }
    });
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    std::optional<QString> arrived;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (const std::optional<QString> line = editor.waitLine(QStringLiteral("text "), 1))
                arrived = QString::fromUtf8(QByteArray::fromBase64(line->toLatin1()));
            return arrived && arrived->size() >= text.size();
        },
        60000))
        << "the text did not arrive";
    EXPECT_EQ(arrived, text);
    // The clipboard comes back and whatever follows the paste runs.
    const qint64 settleFrom = pauses.now();
    pumpUntil([&] { return pauses.now() - settleFrom > 3000; }, 10000);
    // Under the sanitizers every instruction of the main thread's own work costs several times as much.
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 kSlowdown = 4;
#else
    constexpr qint64 kSlowdown = 1;
#endif
    EXPECT_LT(pauses.longest(), 250 * kSlowdown) << "the longest pause ended " << pauses.longestEndedAt()
                                     << " ms after the delivery";
}
