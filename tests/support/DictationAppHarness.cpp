#include "DictationAppHarness.h"

#include "SpokenRecording.h"
#include "TestUtil.h"

#include "dictation/AppController.h"
#include "input/HotkeySlot.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "llm/PostProcess.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QApplication>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWidget>

#include <time.h>

namespace {

// evdev codes of the dictation chord's keys.
constexpr int kLeftMeta = 125;
constexpr int kK = 37;
const QString kChord = QStringLiteral("leftCommand+key40");
// The fake microphone's buffers: 100 ms at 16 kHz, as a sound server hands them over.
constexpr int kBufferFrames = 1600;

QString fieldLine(const QString &text)
{
    return QStringLiteral("text ") + QString::fromLatin1(text.toUtf8().toBase64());
}

} // namespace

qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void StampedDashScopeServer::onMessage(int index, const Message &message)
{
    if (message.binary && !firstAudioAt)
        firstAudioAt = monotonicNanoseconds();
    if (!message.binary && QJsonDocument::fromJson(message.data)["header"]["action"].toString() == "finish-task")
        finalsSentAt = monotonicNanoseconds();
    FakeDashScopeServer::onMessage(index, message);
}

FakeHttpServer::Reply StampedChatServer::serve(const Request &request)
{
    requestAt = monotonicNanoseconds();
    Reply reply = FakeChatServer::serve(request);
    replyAt = monotonicNanoseconds();
    return reply;
}

DictationAppHarness::DictationAppHarness()
{
    asr.finalResults = {{0, kTranscript, true}};
    chat.defaultReply = FakeChatServer::assistant(kPolished);
    microphone.onStart = [this] {
        QMetaObject::invokeMethod(
            &microphone, [this] { microphone.injectInBuffers(m_pcm, kBufferFrames); }, Qt::QueuedConnection);
    };
}

DictationAppHarness::~DictationAppHarness()
{
    m_keyboard.releaseAll();
    m_app.reset();
    if (m_accessibilityBefore)
        x11test::accessibilityStatus(*m_accessibilityBefore);
    X11WindowManager::stopShared();
}

void DictationAppHarness::configure()
{
    // What the user would have set in the settings window: own keys, the dictation chord, both slots on the fakes.
    Settings settings(Settings::defaultFilePath());
    settings.setValue(ModelCatalog::kUseCustomKey, true);
    settings.setValue(HotkeySlots::settingsKey(HotkeySlot::dictation), kChord);
    QTemporaryDir scratch;
    FakeSecretStore unused(false);
    SystemClock scratchClock;
    CredentialStore credentials(scratch.path(), settings, unused, scratchClock);
    ModelCatalogStore store(settings, credentials);
    const std::optional<ProviderModel> dictation = store.assignment(ModelSlot::dictation);
    const std::optional<ProviderModel> polish = store.assignment(ModelSlot::polish);
    if (!dictation || !polish)
        return;
    for (ModelProvider &provider : store.providers()) {
        if (provider.id == dictation->provider.id)
            provider.wsEndpoint = asr.url(QStringLiteral("/api-ws/v1/inference")).toString();
        if (provider.id == polish->provider.id)
            provider.baseURL = chat.baseURL();
    }
    store.save();
    store.setThinking(ThinkingMode::off, polish->model.id, polish->provider.id);
    keyring.put(dictation->provider.keyRef, QStringLiteral("sk-dictation"));
    keyring.put(polish->provider.keyRef, QStringLiteral("sk-polish"));
}

std::optional<QString> DictationAppHarness::start()
{
    QString error;
    m_pcm = spokenPcm(kTranscript, &error);
    if (m_pcm.isEmpty())
        return error;
    if (!m_keyboard.isOpen())
        return QStringLiteral("needs an X server with the \"Xvfb keyboard\" device");
    configure();

    // Before the target starts: Qt reads the switch when it starts.
    const QDBusMessage before = x11test::accessibilityStatus();
    if (before.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("no accessibility bus: ") + before.errorMessage();
    m_accessibilityBefore = before.arguments().value(0).value<QDBusVariant>().variant().toBool();
    if (x11test::accessibilityStatus(true).type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("the accessibility switch cannot be turned on");

    if (!X11WindowManager::startShared())
        return QStringLiteral("openbox did not start");
    m_target.start(testHelperPath("delivery_target"), {QStringLiteral("--stamps")});
    if (!m_target.waitLine(QStringLiteral("ready "), 15000))
        return QStringLiteral("the target did not start");
    if (!x11test::activateProcess(m_x, m_target.pid()))
        return QString::fromStdString(x11test::describeDesktop(m_x, X11WindowManager::shared()));

    // A start at login: no window of ours opens over the target.
    LaunchOptions options;
    options.loginItem = true;
    m_app = std::make_unique<Quillon3App>(options, Quillon3App::Services{&microphone, &keyring});
    drainEvents();
    return std::nullopt;
}

void DictationAppHarness::setPolish(bool on)
{
    m_app->settings().setValue(PostProcess::kPolishEnabledKey, on);
    m_app->settings().setValue(PostProcess::kTranslateEnabledKey, on);
}

bool DictationAppHarness::noWindowVisible()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::none_of(windows.cbegin(), windows.cend(), [](const QWidget *w) { return w->isVisible(); });
}

void DictationAppHarness::chord()
{
    m_keyboard.key(kLeftMeta, true);
    m_keyboard.key(kK, true);
    m_keyboard.key(kK, false);
    m_keyboard.key(kLeftMeta, false);
}

std::optional<QString> DictationAppHarness::dictate(const QString &expected, Stamps *stamps)
{
    m_target.send("clear");
    if (!m_target.waitLine(QStringLiteral("cleared"), 5000))
        return QStringLiteral("the target did not clear its field");
    AppController &controller = m_app->controller();
    const int connection = asr.connectionCount();
    asr.firstAudioAt.reset();
    asr.finalsSentAt.reset();
    chat.requestAt.reset();
    chat.replyAt.reset();

    Stamps taken;
    // The chord fires on its key's press.
    m_keyboard.key(kLeftMeta, true);
    taken.chordPressed = monotonicNanoseconds();
    m_keyboard.key(kK, true);
    m_keyboard.key(kK, false);
    m_keyboard.key(kLeftMeta, false);
    // The capture engine holds a shorter tail back until the stop.
    const qsizetype wholeChunks = m_pcm.size() / 3200 * 3200;
    if (!pumpUntil([&] { return asr.connectionCount() > connection && asr.audio(connection).size() >= wholeChunks; },
                   15000))
        return QStringLiteral("the service did not get the whole recording (state %1, hud %2)")
            .arg(toString(controller.state()), controller.hud().message);
    chord();

    std::optional<QString> seen;
    if (!m_target.waitExactLine(fieldLine(expected), 15000) || !(seen = m_target.waitLine(QStringLiteral("seen "))))
        return QStringLiteral("the target did not show the text (hud %1)").arg(controller.hud().message);
    if (!pumpUntil(
            [&] {
                return controller.state() == AppController::DictationState::idle &&
                       controller.hud() == AppController::HUDPhase::hidden() && noWindowVisible();
            },
            10000))
        return QStringLiteral("the application did not come back to idle with its HUD hidden");

    taken.firstAudio = asr.firstAudioAt.value_or(0);
    taken.finalsSent = asr.finalsSentAt.value_or(0);
    taken.chatRequest = chat.requestAt;
    taken.chatReply = chat.replyAt;
    taken.targetSeen = seen->toLongLong();
    if (stamps)
        *stamps = taken;
    return std::nullopt;
}
