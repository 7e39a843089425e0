#include "DictationAppHarness.h"
#include "FakeKeyboardWatcher.h"
#include "HeldChordTyping.h"
#include "LogCapture.h"
#include "ServerAutoRepeat.h"
#include "SpokenRecording.h"
#include "TestUtil.h"
#include "UserKeyboard.h"

#include "dictation/AppController.h"
#include "input/HotkeyMonitor.h"
#include "stores/HistoryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kRate = 16000;

qint64 framesBetween(SteadyTime from, SteadyTime to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count() * kRate / 1000000;
}

// A microphone that hears in real time, as a device does: every 20 ms it has heard 20 ms more, silence until the
// user speaks, then the recording. What it hears while nobody records is gone. Its frames reach the capture on a
// thread of its own, as the sound server's do.
class LiveMicrophone final : public AudioInput {
public:
    explicit LiveMicrophone(QByteArray speech)
        : m_speech(std::move(speech))
        , m_origin(std::chrono::steady_clock::now())
        , m_thread([this] { hear(); })
    {}
    ~LiveMicrophone() override
    {
        m_quit = true;
        m_thread.join();
    }

    QList<Device> devices() const override { return {{QStringLiteral("live-mic"), QStringLiteral("实时麦克风"), 1}}; }
    QString defaultDeviceId() const override { return QStringLiteral("live-mic"); }
    Format format(const QString &) const override { return {kRate, 1, SampleFormat::int16}; }
    std::optional<QString> start(const QString &, const Format &, BufferHandler handler) override
    {
        const std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
        ++m_starts;
        return std::nullopt;
    }
    void stop() override
    {
        const std::lock_guard lock(m_mutex);
        m_handler = nullptr;
    }

    bool isRunning() const
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_handler);
    }
    // How often it was opened.
    int starts() const
    {
        const std::lock_guard lock(m_mutex);
        return m_starts;
    }
    // The user starts to speak at this moment.
    void speakFrom(SteadyTime at)
    {
        const std::lock_guard lock(m_mutex);
        m_speakFrom = at;
    }
    // The whole recording has been heard.
    bool spoken() const
    {
        const std::lock_guard lock(m_mutex);
        return m_speakFrom &&
               framesBetween(*m_speakFrom, std::chrono::steady_clock::now()) > m_speech.size() / 2 + kRate / 10;
    }

private:
    void hear()
    {
        qint64 heard = 0;
        while (!m_quit) {
            // A sound card's period, not a wait for a condition: each turn delivers every frame due by the clock, so a
            // late turn on a loaded machine delivers more, never less.
            std::this_thread::sleep_for(20ms);
            const qint64 due = framesBetween(m_origin, std::chrono::steady_clock::now());
            QByteArray frames((due - heard) * 2, '\0');
            const std::lock_guard lock(m_mutex);
            if (m_speakFrom) {
                const qint64 speechAt = framesBetween(m_origin, *m_speakFrom);
                const qint64 from = std::max(heard, speechAt);
                const qint64 to = std::min(due, speechAt + m_speech.size() / 2);
                if (to > from)
                    memcpy(frames.data() + (from - heard) * 2, m_speech.constData() + (from - speechAt) * 2,
                           size_t(to - from) * 2);
            }
            heard = due;
            if (m_handler)
                m_handler(frames);
        }
    }

    const QByteArray m_speech;
    const SteadyTime m_origin;
    mutable std::mutex m_mutex;
    BufferHandler m_handler;
    int m_starts = 0;
    std::optional<SteadyTime> m_speakFrom;
    std::atomic<bool> m_quit = false;
    std::thread m_thread;
};

struct BusyDictation {
    QByteArray heardByTheService;
    QByteArray recording;
    QStringList hud;
};

// The user presses the chord and starts speaking 100 ms later, as the key goes down; when the key went down.
SteadyTime pressAndSpeak(DictationAppHarness &h, LiveMicrophone &microphone)
{
    const SteadyTime pressed = std::chrono::steady_clock::now();
    DictationAppHarness::typeChord(h.keyboard());
    microphone.speakFrom(pressed + 100ms);
    return pressed;
}

// Once the whole recording has been heard after a chord pressed (pressAndSpeak), the chord stops the
// dictation. What the recognition service and the history's recording got, and what the HUD said from hud's start.
std::optional<QString> finishHeldDictation(DictationAppHarness &h, LiveMicrophone &microphone, const HUDMessages &hud,
                                           int connection, BusyDictation &out)
{
    AppController &controller = h.app().controller();
    if (!pumpUntil([&] { return microphone.spoken(); }, 30000))
        return QStringLiteral("the recording was never heard");
    if (controller.state() == AppController::DictationState::idle)
        return QStringLiteral("the chord started no dictation (hud %1)").arg(controller.hud().message);
    DictationAppHarness::typeChord(h.keyboard());
    if (!pumpUntil(
            [&] {
                return controller.state() == AppController::DictationState::idle &&
                       controller.hud() == AppController::HUDPhase::hidden();
            },
            20000))
        return QStringLiteral("the dictation did not end (state %1)").arg(toString(controller.state()));
    if (h.asr.connectionCount() <= connection)
        return QStringLiteral("the recognition service was never reached");
    out.heardByTheService = h.asr.audio(connection);
    const QList<DictationRecord> &records = h.app().history().records();
    if (records.isEmpty())
        return QStringLiteral("no record in the history");
    // The recording is written off the main thread and named on the record once it is on disk.
    std::optional<QUrl> audio;
    pumpUntil([&] {
        const QList<DictationRecord> &now = h.app().history().records();
        audio = now.isEmpty() ? std::nullopt : h.app().history().audioURL(now.first());
        return audio && QFileInfo::exists(audio->toLocalFile());
    });
    QFile file(audio ? audio->toLocalFile() : QString());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the record has no recording");
    out.recording = file.readAll();
    out.hud = hud.list;
    return std::nullopt;
}

// A task posted now holds the main thread for hold; in it the user presses the chord and starts speaking, and the
// dictation goes on as finishHeldDictation says.
std::optional<QString> dictateWhileBusy(DictationAppHarness &h, LiveMicrophone &microphone,
                                        std::chrono::milliseconds hold, BusyDictation &out)
{
    HUDMessages hud(h.app().controller());
    const int connection = h.asr.connectionCount();
    QTimer::singleShot(0, qApp,
                       [&h, &microphone, hold] { std::this_thread::sleep_until(pressAndSpeak(h, microphone) + hold); });
    return finishHeldDictation(h, microphone, hud, connection, out);
}

const QString kMissedNotice = QStringLiteral("没有录到");

// Holds the main thread until a moment, the first thing it does once the event loop turns (before the keys that wait
// for it), as a start slowed by a loaded machine holds it.
class MainThreadHold final : public QObject {
public:
    void holdUntil(SteadyTime until)
    {
        m_until = until;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        std::this_thread::sleep_until(m_until);
        return true;
    }

private:
    SteadyTime m_until;
};

// The whole application on the harness, its microphone a live one that says the transcript when the user speaks.
struct LiveStart {
    QString error;
    const QByteArray speech = spokenPcm(DictationAppHarness::kTranscript, &error);
    LiveMicrophone microphone{speech};
    FakeKeyboardWatcher deafWatcher;
    // Goes before the microphone it records from.
    DictationAppHarness h;

    // deaf: the chords' presses are not heard off the main thread.
    std::optional<QString> start(bool deaf = false)
    {
        if (speech.isEmpty())
            return error;
        h.input = &microphone;
        if (deaf)
            h.keyWatcher = &deafWatcher;
        if (std::optional<QString> failure = h.start())
            return failure;
        h.setPolish(false);
        return std::nullopt;
    }
};

} // namespace

// Right after a start, while the start's own work still holds the main thread (a task posted at the start holds it
// here for a second and a half), the chord waits for the event loop; what the user says from its press on reaches
// the recognition service and the history's recording all the same, and nothing is said to be missing.
TEST(BusyStartX11Test, SpeechFromAChordPressedWhileTheStartHoldsTheMainThreadIsKeptWhole)
{
    LiveStart live;
    if (const std::optional<QString> failure = live.start())
        FAIL() << failure->toStdString();
    BusyDictation d;
    if (const std::optional<QString> failure = dictateWhileBusy(live.h, live.microphone, 1500ms, d))
        FAIL() << failure->toStdString();
    EXPECT_GE(d.heardByTheService.indexOf(live.speech), 0)
        << "the service got " << d.heardByTheService.size() << " bytes, the speech is " << live.speech.size();
    EXPECT_GE(d.recording.indexOf(live.speech), 0)
        << "the recording holds " << d.recording.size() << " bytes, the speech is " << live.speech.size();
    EXPECT_FALSE(d.hud.join(u'\n').contains(kMissedNotice)) << d.hud.join(u'\n').toStdString();
}

// A login start is when a user presses the chord as soon as the icon is there: a chord pressed the moment the icon
// shows, while the rest of the application is still to be built and the start then holds the main thread (a second
// and a half, as on a loaded machine), loses nothing of what the user says from its press on.
TEST(BusyStartX11Test, SpeechFromAChordPressedAsTheIconShowsOnASlowStartIsKeptWhole)
{
    LiveStart live;
    MainThreadHold hold;
    live.h.whenIconShows = [&] { hold.holdUntil(pressAndSpeak(live.h, live.microphone) + 1500ms); };
    // The start turns the event loop once it is built, and the chord may be handled then: what it missed is in the log.
    LogCapture log;
    if (const std::optional<QString> failure = live.start())
        FAIL() << failure->toStdString();
    HUDMessages hud(live.h.app().controller());
    BusyDictation d;
    if (const std::optional<QString> failure = finishHeldDictation(live.h, live.microphone, hud, 0, d))
        FAIL() << failure->toStdString();
    const QString missedLine = QStringLiteral("[Dictate] 按键起未录到 ");
    const qsizetype at = log.text().indexOf(missedLine);
    ASSERT_GE(at, 0) << log.text().toStdString();
    const int missedMs = log.text().mid(at + missedLine.size()).section(u' ', 0, 0).toInt();
    EXPECT_LT(missedMs, AppController::kMissedStartToTell.count())
        << "not heard from the press on: " << missedMs << " ms";
    EXPECT_GE(d.heardByTheService.indexOf(live.speech), 0)
        << "the service got " << d.heardByTheService.size() << " bytes, the speech is " << live.speech.size();
    EXPECT_GE(d.recording.indexOf(live.speech), 0)
        << "the recording holds " << d.recording.size() << " bytes, the speech is " << live.speech.size();
    EXPECT_FALSE(d.hud.join(u'\n').contains(kMissedNotice)) << d.hud.join(u'\n').toStdString();
}

// The chords are heard off the main thread for the whole session: well after the start (past the time a microphone
// opened at the start would have listened), a chord that waits for a main thread held by something else loses
// nothing either.
TEST(BusyStartX11Test, SpeechFromAChordPressedWhileTheMainThreadIsBusyLaterIsKeptWhole)
{
    LiveStart live;
    const SteadyTime started = std::chrono::steady_clock::now();
    if (const std::optional<QString> failure = live.start())
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return std::chrono::steady_clock::now() - started > 4s; }));
    BusyDictation d;
    if (const std::optional<QString> failure = dictateWhileBusy(live.h, live.microphone, 800ms, d))
        FAIL() << failure->toStdString();
    EXPECT_GE(d.heardByTheService.indexOf(live.speech), 0)
        << "the service got " << d.heardByTheService.size() << " bytes, the speech is " << live.speech.size();
    EXPECT_FALSE(d.hud.join(u'\n').contains(kMissedNotice)) << d.hud.join(u'\n').toStdString();
}

// Where nothing hears the press off the main thread (a session without global key events), a chord that waits for a
// busy main thread starts a capture that cannot hear what was said before it: the HUD tells the user how much is
// missing.
TEST(BusyStartX11Test, AChordThatWaitsForTheMainThreadUnheardSaysWhatWasNotKept)
{
    LiveStart live;
    if (const std::optional<QString> failure = live.start(true))
        FAIL() << failure->toStdString();
    BusyDictation d;
    if (const std::optional<QString> failure = dictateWhileBusy(live.h, live.microphone, 800ms, d))
        FAIL() << failure->toStdString();
    EXPECT_TRUE(d.hud.join(u'\n').contains(kMissedNotice)) << d.hud.join(u'\n').toStdString();
    EXPECT_LT(d.heardByTheService.indexOf(live.speech), 0) << "the beginning was not heard";
}

// No microphone opens without a chord: not at the start (where it would light the desktop's microphone indicator and
// may switch a Bluetooth headset to its call profile), not for keys that are typed.
TEST(BusyStartX11Test, AStartWithoutAChordNeverOpensTheMicrophone)
{
    LiveStart live;
    if (const std::optional<QString> failure = live.start())
        FAIL() << failure->toStdString();
    EXPECT_EQ(live.microphone.starts(), 0) << "the microphone opened at the start";
    const std::optional<Clock::Duration> typedBefore = live.h.app().controller().hotkeyMonitor().lastTypingAt();
    constexpr int kEvdevK = 37;
    live.h.keyboard().key(kEvdevK, true);
    live.h.keyboard().key(kEvdevK, false);
    ASSERT_TRUE(pumpUntil([&] { return live.h.app().controller().hotkeyMonitor().lastTypingAt() != typedBefore; }))
        << "the key typed was heard";
    EXPECT_EQ(live.microphone.starts(), 0) << "a key typed opened the microphone";
}

// A user holds the dictation chord (Super+K) and goes on typing into another program while Quillon's main thread is
// held for a second (a page's first build, a settings write): every grabbed press of the chord, and each of the
// server's repeats of its key, is answered without the main thread, so each typed key reaches the program within 150 ms
// of its own time and none is lost. Before, a grabbed press waited for the main thread after the start, and the
// session's keyboard with it: the keys typed meanwhile came up to a second late.
TEST(BusyStartX11Test, KeysTypedWhileAChordIsHeldAndTheMainThreadIsBusyAreNeverHeldUp)
{
    constexpr int kEvdevLeftMeta = 125, kEvdevK = 37, kEvdevA = 30;
    constexpr int kStrokes = 20;
    DictationAppHarness h;
    ChildProcess front;
    const auto failure = h.start([&](X11Connection &x) -> std::optional<QString> {
        front.start(testHelperPath("key_recorder_window"), {QStringLiteral("--waits")});
        if (!front.waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the key recorder did not start");
        if (!x11test::activateProcess(x, front.pid()))
            return QStringLiteral("the key recorder did not come to the front");
        return std::nullopt;
    });
    if (failure)
        FAIL() << failure->toStdString();
    X11Connection x;
    const ServerAutoRepeat repeat(x.display());
    // The hold begins before the chord's press and lasts past the last key typed.
    std::unique_ptr<HeldChordTyping> typing;
    QTimer::singleShot(0, qApp, [&] {
        const auto until = std::chrono::steady_clock::now() + 1000ms;
        typing = std::make_unique<HeldChordTyping>(
            HeldChordTyping::Plan{{kEvdevLeftMeta}, kEvdevK, 0ms, kEvdevA, kStrokes, kStrokes, 40ms});
        std::this_thread::sleep_until(until);
    });
    ASSERT_TRUE(pumpUntil([&] { return typing && typing->done(); }, 30000));
    ASSERT_TRUE(pumpUntil([&] { return pressWaits(front.lines(), kEvdevA).size() >= kStrokes; }, 15000))
        << "typed keys were lost\n"
        << front.lines().join(u'\n').toStdString();
    const QList<int> waits = pressWaits(front.lines(), kEvdevA);
    QStringList shown;
    for (int wait : waits)
        shown << QString::number(wait);
    std::printf("the typed keys waited (ms): %s\n", qPrintable(shown.join(u' ')));
    EXPECT_EQ(waits.size(), kStrokes);
    EXPECT_LE(*std::max_element(waits.begin(), waits.end()), 150) << shown.join(u' ').toStdString();
    EXPECT_FALSE(front.lines().join(u'\n').contains(QStringLiteral("press %1 ").arg(kEvdevK + 8)))
        << "the chord's key reached the program in front";
}
