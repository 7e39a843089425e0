/*
 * Composes the whole application in the test's own process over local fake services and takes it
 * through dictations as a user would, with another process's window as the usual target. start()
 * comes first, because it makes the application that the dictation calls then use. A dictation
 * goes through speak(), which toggles recording on, waits for the fake recognition service to hold
 * the audio and toggles it off; waitIdle() then confirms that state, HUD and windows have settled.
 * The fake servers stamp their events on the same clock as the chord, so one dictation's times can
 * be subtracted from each other.
 */
#include "DictationAppHarness.h"

#include "FakeSecretStore.h"
#include "SpokenRecording.h"
#include "TestUtil.h"

#include "dictation/AppController.h"
#include "input/HotkeySlot.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "llm/PostProcess.h"
#include "platform/linux/SoundThread.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QApplication>
#include <QDBusVariant>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

#include <time.h>

namespace {

// evdev codes of the dictation chord's keys.
constexpr int kLeftMeta = 125;
constexpr int kK = 37;
// The setting writes the chord in a notation of its own, whose 40 is not the evdev code 37 above.
// Both have to mean the same key, or typeChord() would press something the application does not
// listen for.
const QString kChord = QStringLiteral("leftCommand+key40");
// The fake microphone's buffers: 100 ms at 16 kHz, as a sound server hands them over.
constexpr int kBufferFrames = 1600;

// The line the target prints for a field holding this text. Base64 keeps line breaks and non-Latin
// characters within one ASCII line: "Hi" gives "text SGk=".
QString fieldLine(const QString &text)
{
    return QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64());
}

} // namespace

qint64 monotonicNanoseconds()
{
    // The seconds are widened to 64 bits before they are multiplied: 12 s and 345 ns give
    // 12000000345.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Has to run before each measured dictation: the stamps of first events are set only while empty,
// so an earlier dictation's times would otherwise stay.
void StampedDashScopeServer::resetStamps()
{
    upgradeAt.reset();
    runTaskAt.reset();
    firstAudioAt.reset();
    finalsSentAt.reset();
}

void StampedDashScopeServer::onRequest(const Request &request)
{
    if (!upgradeAt && request.hasHeader("Upgrade"))
        upgradeAt = monotonicNanoseconds();
    // The base class answers only after the stamp, so its own work does not count into the time of
    // arrival.
    FakeDashScopeServer::onRequest(request);
}

void StampedDashScopeServer::onMessage(int index, const Message &message)
{
    // Binary messages carry audio and the others JSON commands. Only the first audio frame is
    // stamped, however many follow.
    if (message.binary && !firstAudioAt)
        firstAudioAt = monotonicNanoseconds();
    if (!message.binary) {
        const QString action = QJsonDocument::fromJson(message.data)["header"]["action"].toString();
        if (action == "run-task" && !runTaskAt)
            runTaskAt = monotonicNanoseconds();
        // Unlike the stamps above, this one is overwritten by a later "finish-task". It is taken
        // before the base class handles the message, so it comes before any reply to it.
        if (action == "finish-task")
            finalsSentAt = monotonicNanoseconds();
    }
    FakeDashScopeServer::onMessage(index, message);
}

FakeHttpServer::Reply StampedChatServer::serve(const Request &request)
{
    // Both stamps are overwritten by each request, so after several requests they belong to the
    // last one.
    requestAt = monotonicNanoseconds();
    Reply reply = FakeChatServer::serve(request);
    replyAt = monotonicNanoseconds();
    return reply;
}

DictationAppHarness::DictationAppHarness()
{
    // By default a dictation ends in kTranscript when the polish is off and in kPolished when the
    // chat service is asked; a test may replace either.
    asr.finalResults = {{0, kTranscript, true}};
    chat.defaultReply = FakeChatServer::assistant(kPolished);
}

DictationAppHarness::~DictationAppHarness()
{
    // Keys go up first, so that none stays held on the X server for whatever runs next. The
    // application is destroyed while the accessibility switch and the window manager it ran with
    // are still in place.
    m_keyboard.releaseAll();
    m_app.reset();
    // Empty when start() did not get as far as switching accessibility on; there is nothing to put
    // back then.
    if (m_accessibilityBefore)
        x11test::accessibilityStatus(*m_accessibilityBefore);
    X11WindowManager::stopShared();
}

void DictationAppHarness::editCatalog(Settings &settings, const std::function<void(ModelCatalogStore &)> &edit)
{
    // The catalogue store needs a credential store, so it gets a throwaway one over a temporary
    // folder and a fake keyring: the edit reaches the given settings but no stored keys. The
    // locals are destroyed in reverse order, the catalogue store before what it refers to.
    QTemporaryDir scratch;
    FakeSecretStore unused(false);
    SystemClock scratchClock;
    CredentialStore credentials(scratch.path(), settings, unused, scratchClock);
    ModelCatalogStore store(settings, credentials);
    edit(store);
}

std::optional<DictationAppHarness::KeyRefs>
DictationAppHarness::pointAtServices(Settings &settings, const QUrl &recognition, const QString &chat)
{
    settings.setValue(ModelCatalog::kUseCustomKey, true);
    settings.setValue(HotkeySlots::settingsKey(HotkeySlot::dictation), kChord);
    std::optional<KeyRefs> refs;
    editCatalog(settings, [&](ModelCatalogStore &store) {
        const std::optional<ProviderModel> dictation = store.assignment(ModelSlot::dictation);
        const std::optional<ProviderModel> polish = store.assignment(ModelSlot::polish);
        // Leaves the lambda with refs still empty, which the caller sees as none. The own-key
        // switch and the chord are already written by then.
        if (!dictation || !polish)
            return;
        // The two checks are independent, so one provider that serves both slots gets both
        // addresses.
        for (ModelProvider &provider : store.providers()) {
            if (provider.id == dictation->provider.id)
                provider.wsEndpoint = recognition.toString();
            if (provider.id == polish->provider.id)
                provider.baseURL = chat;
        }
        store.save();
        store.setThinking(ThinkingMode::off, polish->model.id, polish->provider.id);
        refs = KeyRefs{dictation->provider.keyRef, polish->provider.keyRef};
    });
    return refs;
}

void DictationAppHarness::configure()
{
    Settings settings(Settings::defaultFilePath());
    if (const std::optional<KeyRefs> keys =
            pointAtServices(settings, asr.url(QStringLiteral("/api-ws/v1/inference")), chat.baseURL())) {
        // Each key is stored under the reference its provider carries, which is where the
        // application will look it up.
        keyring.put(keys->dictation, kDictationKey);
        keyring.put(keys->polish, kPolishKey);
    }
}

std::optional<QString> DictationAppHarness::start()
{
    return startWithTargetArguments({});
}

std::optional<QString> DictationAppHarness::startWithTargetArguments(const QStringList &arguments)
{
    return start([this, arguments](X11Connection &x) -> std::optional<QString> {
        m_target.start(testHelperPath("delivery_target"), QStringList{QStringLiteral("--stamps")} + arguments);
        // Activation has to wait for this line, as the helper may have no window to bring to the
        // front before it.
        if (!m_target.waitLine(QStringLiteral("ready ")))
            return QStringLiteral("the target did not start");
        if (!x11test::activateProcess(x, m_target.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return std::nullopt;
    });
}

std::optional<QString> DictationAppHarness::start(const TargetOpener &openTarget)
{
    QString error;
    // Made before anything is started, so a machine that cannot produce the speech fails here with
    // the reason and nothing to undo.
    m_pcm = spokenPcm(kTranscript, &error);
    if (m_pcm.isEmpty())
        return error;
    if (!m_keyboard.isOpen())
        return QStringLiteral("needs an X server with the \"Xvfb keyboard\" device");
    configure();

    // Before the target starts: Qt reads the switch when it starts.
    m_accessibilityBefore = x11test::turnOnAccessibility(&error);
    if (!m_accessibilityBefore)
        return error;

    // The window manager runs before the target opens, since bringing a window to the front relies
    // on one.
    if (!X11WindowManager::startShared(windowManager))
        return X11WindowManager::name(windowManager) + QStringLiteral(" did not start");
    if (const std::optional<QString> failure = openTarget(m_x))
        return failure;

    // A start at login with a tray (a host stands in; Xvfb has none): no window of ours opens over the target.
    LaunchOptions options;
    options.loginItem = true;
    // The exchange empties whenIconShows before calling it, so it runs once even if the tray host
    // is asked again, be it from within the callback.
    m_trayHost.asked = [this] {
        if (whenIconShows)
            std::exchange(whenIconShows, nullptr)();
    };
    // The services are handed over as plain pointers. The harness's own fakes outlive m_app, which
    // is declared last; an input, media module or key watcher set by a test has to live until the
    // application is gone.
    m_app = std::make_unique<Quillon3App>(
        options, Quillon3App::Services{input ? input : &microphone, &keyring, nullptr, &m_trayHost, media, keyWatcher});
    drainEvents();
    return std::nullopt;
}

void DictationAppHarness::setPolish(bool on)
{
    // Changes the running application's settings, so it needs a successful start() first. Both
    // switches move together.
    m_app->settings().setValue(PostProcess::kPolishEnabledKey, on);
    m_app->settings().setValue(PostProcess::kTranslateEnabledKey, on);
}

QWidget *DictationAppHarness::shownMainWindow()
{
    QWidget *window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("quillon.main") && w->isVisible())
            window = w;
    return window;
}

bool DictationAppHarness::soundThreadCaughtUp(int timeoutMs)
{
    // A probe queued behind what the thread is doing runs once that is over.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Without a parent, as moving to another thread requires, the probe deletes itself on the
    // sound thread. The flag is shared because after a timeout this function has returned while
    // the probe may still run and write to it.
    auto *probe = new QObject;
    probe->moveToThread(SoundThread::get());
    QMetaObject::invokeMethod(
        probe,
        [probe, done] {
            done->store(true);
            probe->deleteLater();
        },
        Qt::QueuedConnection);
    return pumpUntil([&] { return done->load(); }, timeoutMs);
}

std::optional<QString> DictationAppHarness::waitForThePlaybackModule(int timeoutMs)
{
    if (!pumpUntil([] { return playbackBackendMapped(); }, timeoutMs))
        return QStringLiteral("the playback module's backend was not loaded within %1 ms").arg(timeoutMs);
    // The backend is mapped while the load is still under way, so the mapping alone does not prove
    // it over. Each of the two waits gets the full timeout: with 30000 ms this can take up to 60
    // s.
    if (!soundThreadCaughtUp(timeoutMs))
        return QStringLiteral("the sound thread did not finish the playback module's load within %1 ms").arg(timeoutMs);
    return std::nullopt;
}

bool DictationAppHarness::playbackBackendMapped(const QString &procFolder)
{
    QFile maps(procFolder + QStringLiteral("/maps"));
    // A process that has ended, or whose maps cannot be read, counts as not having the backend.
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libgstreamermediaplugin");
}

std::optional<QString> DictationAppHarness::turnBackToTarget(QWidget *window)
{
    if (!x11test::activateProcess(m_x, m_target.pid()))
        return QStringLiteral("the target's window did not come to the front");
    // Our window learns that it lost the focus from an event, so the loop has to run before
    // isActiveWindow() changes.
    if (!pumpUntil([&] { return !window->isActiveWindow(); }))
        return QStringLiteral("the main window stayed active");
    // Set only after both waits succeed; after a failure waitIdle() still treats the window as one
    // that should not be open.
    keptOpen = window;
    return std::nullopt;
}

bool DictationAppHarness::noWindowVisible(const QWidget *keptOpen)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    // With a null keptOpen no widget is exempt, and one visible top-level window is enough for
    // false.
    return std::none_of(windows.cbegin(), windows.cend(),
                        [keptOpen](const QWidget *w) { return w != keptOpen && w->isVisible(); });
}

bool DictationAppHarness::pointProcessAtRecognition(const QString &settingsPath, const QString &dataPath,
                                                    const QUrl &recognition)
{
    Settings settings(settingsPath);
    // The chat address only fills the slot, as polish and translation are switched off below.
    const auto keys = pointAtServices(settings, recognition, QStringLiteral("http://127.0.0.1:9/v1"));
    if (!keys)
        return false;
    settings.setValue(PostProcess::kPolishEnabledKey, false);
    settings.setValue(PostProcess::kTranslateEnabledKey, false);
    // A secret store that is not available makes the credential store keep the key under dataPath,
    // where the other process can find it.
    FakeSecretStore none(false);
    SystemClock clock;
    CredentialStore credentials(dataPath, settings, none, clock);
    credentials.set(kDictationKey, keys->dictation);
    return true;
}

qint64 DictationAppHarness::typeChord(UserKeyboard &keyboard)
{
    // The chord fires on its key's press.
    keyboard.key(kLeftMeta, true);
    // Taken with the modifier already down, right before the key that fires the chord, so
    // latencies count from that press.
    const qint64 pressed = monotonicNanoseconds();
    keyboard.key(kK, true);
    keyboard.key(kK, false);
    keyboard.key(kLeftMeta, false);
    return pressed;
}

std::optional<QString> DictationAppHarness::speak(Stamps &taken)
{
    AppController &controller = m_app->controller();
    // Connections are numbered from 0, so the count so far is the index of the next one: after two
    // connections (0 and 1) this dictation's is 2, and its audio is read once the count has
    // reached 3.
    const int connection = asr.connectionCount();
    asr.resetStamps();
    chat.requestAt.reset();
    chat.replyAt.reset();

    // Used for both the start and the stop; returns the moment just before the dictation is
    // toggled, by whichever way.
    const auto toggle = [this] {
        if (!toggleDictation)
            return typeChord(m_keyboard);
        const qint64 pressed = monotonicNanoseconds();
        toggleDictation();
        return pressed;
    };
    taken.chordPressed = toggle();
    // The user speaks once the chord has started a capture: the microphone may have been open before it (at the
    // application's start), and only what it hears from the chord on belongs to the dictation.
    if (!input) {
        if (!pumpUntil([&] { return controller.state() != AppController::DictationState::idle; }, 15000))
            return QStringLiteral("the chord started no dictation (hud %1)").arg(controller.hud().message);
        microphone.injectInBuffers(m_pcm, kBufferFrames);
    }
    // The capture engine holds a shorter tail back until the stop.
    const qsizetype wholeChunks = m_pcm.size() / kChunkBytes * kChunkBytes;
    // Waits for the whole chunks only: of 100000 bytes, 31 chunks or 99200 bytes must arrive, and
    // the last 800 come after the stop. Waiting for all of them here would time out. The bar is
    // the same when a test brings its own input.
    if (!pumpUntil([&] { return asr.connectionCount() > connection && asr.audio(connection).size() >= wholeChunks; },
                   15000))
        return QStringLiteral("the service did not get the whole recording (state %1, hud %2)")
            .arg(toString(controller.state()), controller.hud().message);
    // The dictation is still recording here, and a failure returns without the stop, leaving it
    // so.
    if (beforeStop)
        if (std::optional<QString> failure = beforeStop())
            return failure;
    toggle();
    return std::nullopt;
}

std::optional<QString> DictationAppHarness::waitIdle()
{
    AppController &controller = m_app->controller();
    if (!pumpUntil(
            [&] {
                // All three have to hold in the same check, as the controller's state alone says
                // nothing about what is still on the screen.
                return controller.state() == AppController::DictationState::idle &&
                       controller.hud() == AppController::HUDPhase::hidden() && noWindowVisible(keptOpen);
            },
            10000)) {
        // Filters as noWindowVisible() does, so the reason names exactly the windows that held the
        // wait up.
        QStringList open;
        for (const QWidget *w : QApplication::topLevelWidgets())
            if (w != keptOpen && w->isVisible())
                open.append(QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName());
        return QStringLiteral("the application did not come back to idle with its HUD hidden (state %1, hud \"%2\", "
                              "windows open: %3)")
            .arg(toString(controller.state()), controller.hud().message, open.join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

std::optional<QString> DictationAppHarness::dictateIntoFront()
{
    Stamps taken;
    if (std::optional<QString> failure = speak(taken))
        return failure;
    return waitIdle();
}

std::optional<QString> DictationAppHarness::dictateWithoutWaiting()
{
    Stamps taken;
    return speak(taken);
}

void DictationAppHarness::quit(const std::function<void()> &ask)
{
    // Queued rather than called, because a quit asked for before exec() runs has no effect. An ask
    // given by the test has to bring the quit about, or exec() does not return.
    QTimer::singleShot(
        0, qApp, ask ? ask : [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    m_app.reset();
}

std::optional<QString> DictationAppHarness::dictate(const QString &expected, Stamps *stamps)
{
    // Clearing first keeps the text of an earlier dictation from passing for this one when both
    // expect the same.
    m_target.send("clear");
    if (!m_target.waitLine(QStringLiteral("cleared"), 5000))
        return QStringLiteral("the target did not clear its field");
    Stamps taken;
    if (std::optional<QString> failure = speak(taken))
        return failure;

    std::optional<QString> seen;
    // The "seen " line is read only after the expected text has come; what it carries is the
    // target's own time stamp, parsed below.
    if (!m_target.waitExactLine(fieldLine(expected), 15000) || !(seen = m_target.waitLine(QStringLiteral("seen "))))
        return QStringLiteral("the target did not show the text (hud %1)").arg(m_app->controller().hud().message);
    if (std::optional<QString> failure = waitIdle())
        return failure;

    taken.firstAudio = asr.firstAudioAt.value_or(0);
    taken.finalsSent = asr.finalsSentAt.value_or(0);
    // Stay empty when the dictation made no chat request, as with the polish off, whereas a
    // missing recognition stamp becomes 0.
    taken.chatRequest = chat.requestAt;
    taken.chatReply = chat.replyAt;
    taken.targetSeen = seen->toLongLong();
    // Written on success only: after a failure the caller's stamps are as they were.
    if (stamps)
        *stamps = taken;
    return std::nullopt;
}

HUDMessages::HUDMessages(AppController &controller)
{
    // The context object ends the connection when this struct goes, so the lambda's pointer to it
    // is not used afterwards.
    QObject::connect(&controller, &AppController::hudChanged, &context, [this, &controller] {
        // Repeats in a row are kept once and empty messages are skipped: A, A, empty, A, B, A is
        // listed as A, B, A.
        if (!controller.hud().message.isEmpty() && (list.isEmpty() || list.last() != controller.hud().message))
            list.append(controller.hud().message);
    });
}
