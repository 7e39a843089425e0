#include "CoordinatorFixture.h"
#include "LogCapture.h"

#include "account/AccountAPIError.h"
#include "input/CodingTargets.h"
#include "llm/ModelCatalogStore.h"
#include "speech/ASRSession.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using State = AppController::DictationState;
using HUD = AppController::HUDPhase;
using Command = AssistantCommandPhase;

// A recognition client that only records its cancel.
class CancelRecordingClient final : public ASRSession {
public:
    ASRFinalizationPolicy finalizationPolicy() const override { return {}; }
    AsyncStream<ASREvent>::Ptr events() override { return AsyncStream<ASREvent>::create(); }
    QCoro::Task<void> send(QByteArray) override { co_return; }
    QCoro::Task<void> finish() override { co_return; }
    void cancel() override { ++cancels; }
    int cancels = 0;
};

// The access token arrives a second after it is asked for, or the failure set in validError.
class SlowAccountSession final : public FakeAccountSession {
public:
    explicit SlowAccountSession(Clock &clock)
        : m_clock(clock)
    {}
    QCoro::Task<QString> validAccessToken() override
    {
        ++validCalls;
        co_await m_clock.sleep(1s);
        if (validError)
            std::rethrow_exception(validError);
        co_return QString(accessToken);
    }

private:
    Clock &m_clock;
};

struct SessionFixture : CoordinatorFixture {
    SessionFixture() { drainEvents(); }

    // The hosted service: a refresh token stored, own keys off.
    void hosted() { credentials.set(QStringLiteral("rt-1"), QStringLiteral("account.refreshToken")); }

    // Own keys: the dictation (and command) provider has a key; polish only when asked.
    void ownKeys(bool polishKey)
    {
        settings.setValue(ModelCatalog::kUseCustomKey, true);
        ModelCatalogStore store{settings, credentials};
        credentials.set(QStringLiteral("sk-asr"), store.assignment(ModelSlot::dictation)->provider.keyRef);
        if (polishKey)
            credentials.set(QStringLiteral("sk-polish"), store.assignment(ModelSlot::polish)->provider.keyRef);
    }

    void chord(DictationMode mode)
    {
        controller->handleHotkeyToggle(mode);
        drainEvents();
    }

    // Moves virtual time a second at a time, letting the woken tasks run after each step.
    void advanceSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1s);
            drainEvents();
        }
    }

    void speak() { controller->applyInputLevel(0.5f); }
    // A hosted dictation with speech at second 3, noting in states every state it goes through from the chord on.
    void speakAtSecondThree(QList<State> &states)
    {
        hosted();
        QObject::connect(controller.get(), &AppController::stateChanged, [&states](State s) { states.append(s); });
        chord(DictationMode::dictation);
        advanceSeconds(3);
        speak();
    }
};

class AppControllerSessionTest : public ::testing::Test {};

// Lets the event loop go to wait for more, as the application's does after each thing it handles, the given number of
// times; how many times it got there.
int idleTurns(int turns)
{
    int waits = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&waits] { ++waits; });
    for (int i = 0; i < turns; ++i) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QObject::disconnect(counting);
    return waits;
}

TEST_F(AppControllerSessionTest, ChordStartsAndStopsOnlyItsOwnMode)
{
    SessionFixture f;
    f.hosted();
    LogCapture log;

    f.chord(DictationMode::dictation);
    EXPECT_EQ(f.controller->state(), State::connecting);
    EXPECT_EQ(f.controller->hud(), HUD::listening(DictationMode::dictation));
    EXPECT_TRUE(log.contains(QStringLiteral("[Dictate] 开始 mode=dictation 音源=本机麦")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Dictate] idle → connecting")));
    EXPECT_EQ(f.controller->captureGeneration(), 1);
    EXPECT_TRUE(f.audioInput.isRunning());

    f.chord(DictationMode::command);
    EXPECT_EQ(f.controller->state(), State::connecting) << "another mode's chord never interrupts";
    EXPECT_EQ(f.controller->mode(), DictationMode::dictation);

    f.controller->handleHotkeyToggle(DictationMode::dictation);
    EXPECT_EQ(f.controller->state(), State::finishing);
    EXPECT_EQ(f.controller->hud(), HUD::thinking());
    EXPECT_TRUE(f.controller->wantFinish()) << "stopped before the recognizer started";
    EXPECT_FALSE(f.audioInput.isRunning());
    EXPECT_EQ(f.controller->captureGeneration(), 1);

    for (State busy : {State::finishing, State::postProcessing, State::reviewing}) {
        for (DictationMode mode : {DictationMode::dictation, DictationMode::command}) {
            f.controller->setState(busy);
            f.controller->handleHotkeyToggle(mode);
            EXPECT_EQ(f.controller->state(), busy);
            EXPECT_EQ(f.controller->captureGeneration(), 1);
        }
    }
}

TEST_F(AppControllerSessionTest, OnboardingTakesOnlyTheDictationChordOfTheComputerSource)
{
    struct Case {
        OnboardingPractice::Source source;
        DictationMode mode;
        bool reachesPractice;
    };
    const Case cases[] = {
        {OnboardingPractice::Source::computer, DictationMode::dictation, true},
        {OnboardingPractice::Source::hardware, DictationMode::dictation, false},
        {OnboardingPractice::Source::computer, DictationMode::command, false},
    };
    for (const Case &c : cases) {
        SessionFixture f;
        f.hosted();
        f.controller->beginOnboardingPractice(c.source, OnboardingScenario::first);
        f.controller->setShowOnboarding(true);
        f.chord(c.mode);
        // Only the practice's own chord starts a take, and only as a practice take.
        EXPECT_EQ(f.controller->state(), c.reachesPractice ? State::connecting : State::idle);
        EXPECT_EQ(f.controller->captureGeneration(), c.reachesPractice ? 1 : 0);
        EXPECT_EQ(f.controller->sessionOnboardingID().has_value(), c.reachesPractice);
    }
}

TEST_F(AppControllerSessionTest, RefusalsSayWhyAndStartNothing)
{
    enum class Place { hud, assistant };
    struct Case {
        const char *name;
        std::function<void(SessionFixture &)> setUp;
        DictationMode mode;
        QString message;
        Place place;
        int seconds; // on the HUD
    };
    const QString noMic = QStringLiteral("没有找到可用的麦克风，请连接输入设备");
    const QString ownKeysMissing = QStringLiteral("请先在「设置 › 高级」里配置听写后端 API Key");
    const QString signIn = QStringLiteral("先登录 Quillon 账户即可开始（含每月免费额度）");
    const QString pending = QStringLiteral("正在浏览器登录 Quillon 账户…");
    const QString quota = QStringLiteral("账户额度暂不可用，请稍后重试或检查网络");
    const QString noCommand = QStringLiteral("语音指令服务未就绪，请先登录或配置命令模型");
    const QString noPolish = QStringLiteral("智能听写需要先登录或配置润色/翻译模型");
    const Case cases[] = {
        {"no microphone",
         [](SessionFixture &f) {
             f.hosted();
             f.permissions.setGrants(false, true);
         },
         DictationMode::dictation, noMic, Place::hud, 3},
        {"no microphone, command",
         [](SessionFixture &f) {
             f.hosted();
             f.permissions.setGrants(false, true);
         },
         DictationMode::command, noMic, Place::assistant, 0},
        {"own keys without a dictation key", [](SessionFixture &f) { f.settings.setValue("app.useCustom", true); },
         DictationMode::dictation, ownKeysMissing, Place::hud, 4},
        {"signed out", [](SessionFixture &f) { f.account.loggedIn = false; }, DictationMode::dictation, signIn,
         Place::hud, 4},
        {"sign-in pending",
         [](SessionFixture &f) {
             f.account.loggedIn = false;
             f.account.pending = true;
         },
         DictationMode::dictation, pending, Place::hud, 3},
        {"signed in without quota", [](SessionFixture &) {}, DictationMode::dictation, quota, Place::hud, 3},
        {"signed in without quota, command", [](SessionFixture &) {}, DictationMode::command, quota, Place::assistant,
         0},
        {"command model missing",
         [](SessionFixture &f) {
             f.ownKeys(false);
             ModelCatalogStore store{f.settings, f.credentials};
             const auto polish = store.assignment(ModelSlot::polish);
             store.setSlot(ModelSlot::command, polish->provider.id, polish->model.id);
         },
         DictationMode::command, noCommand, Place::assistant, 0},
        {"translation on without a polish key",
         [](SessionFixture &f) {
             f.ownKeys(false);
             f.translate = true;
         },
         DictationMode::dictation, noPolish, Place::hud, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        c.setUp(f);
        f.chord(c.mode);
        EXPECT_EQ(f.controller->state(), State::idle);
        EXPECT_EQ(f.controller->captureGeneration(), 0);
        EXPECT_FALSE(f.audioInput.isRunning());
        if (c.place == Place::assistant) {
            ASSERT_FALSE(f.agent.commands.isEmpty());
            EXPECT_EQ(f.agent.commands.last(), Command::error(c.message));
            EXPECT_EQ(f.controller->hud(), HUD::hidden());
            continue;
        }
        EXPECT_TRUE(f.agent.commands.isEmpty());
        EXPECT_EQ(f.controller->hud(), HUD::error(c.message));
        f.clock.advance(std::chrono::milliseconds(c.seconds * 1000 - 1));
        EXPECT_EQ(f.controller->hud(), HUD::error(c.message));
        f.clock.advance(1ms);
        EXPECT_EQ(f.controller->hud(), HUD::hidden());
    }
}

// The keys, or the account's sign-in, in a keyring that is locked at start (a login keyring after an automatic login).
struct LockedKeyringFixture : CoordinatorFixture {
    // The keyring locks before the store asks it: the store learns it at the first turn of the event loop.
    LockedKeyringFixture(bool ownKeys)
    {
        keyring.lock();
        account.loggedIn = false;
        settings.setValue(ModelCatalog::kUseCustomKey, ownKeys);
        key = ownKeys ? ModelCatalogStore{settings, credentials}.assignment(ModelSlot::dictation)->provider.keyRef
                      : QStringLiteral("account.refreshToken");
        keyring.put(key, QStringLiteral("sk-in-the-keyring"));
        drainEvents();
    }
    void chord()
    {
        controller->handleHotkeyToggle(DictationMode::dictation);
        drainEvents();
    }
    QString key;
};

TEST_F(AppControllerSessionTest, AKeyInALockedKeyringIsNamedAndTheKeyringAskedToUnlock)
{
    const struct {
        const char *name;
        bool ownKeys;
        QString message;
    } cases[] = {
        {"own keys", true, QStringLiteral("系统钥匙环已锁定，读不到 API Key：请在弹出的窗口中解锁后再试")},
        {"the hosted service's sign-in", false,
         QStringLiteral("系统钥匙环已锁定，读不到账户登录信息：请在弹出的窗口中解锁后再试")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LockedKeyringFixture f(c.ownKeys);
        LogCapture log;
        ASSERT_TRUE(f.credentials.keyringLocked());

        f.chord();
        EXPECT_EQ(f.controller->state(), State::idle);
        EXPECT_EQ(f.controller->hud(), HUD::error(c.message)) << "not a missing key, nor a sign-in";
        EXPECT_EQ(f.account.loginCalls, 0) << "a new sign-in would replace the one the keyring holds";
        ASSERT_TRUE(pumpUntil([&] { return f.keyring.unlockRequests() == 1; })) << "the keyring's prompt is asked for";
        f.chord();
        EXPECT_EQ(f.controller->hud(), HUD::error(c.message));
        EXPECT_EQ(f.keyring.unlockRequests(), 1) << "one prompt at a time";

        // The user closes the prompt: still locked, and the next dictation asks again.
        f.keyring.answerUnlock(false);
        ASSERT_TRUE(pumpUntil([&] { return log.text().contains("[CredentialStore] the keyring was not unlocked"); }));
        f.chord();
        EXPECT_EQ(f.controller->hud(), HUD::error(c.message));
        ASSERT_TRUE(pumpUntil([&] { return f.keyring.unlockRequests() == 2; }));

        // The user types the keyring's password: the key is there, and the dictation starts.
        f.keyring.answerUnlock(true);
        ASSERT_TRUE(pumpUntil([&] { return !f.credentials.keyringLocked(); }));
        EXPECT_EQ(f.credentials.get(f.key), "sk-in-the-keyring");
        f.chord();
        EXPECT_EQ(f.controller->state(), State::connecting);
        EXPECT_EQ(f.keyring.items().value(f.key), "sk-in-the-keyring") << "never replaced";
        f.controller->abortSession();
        drainEvents();
    }
}

TEST_F(AppControllerSessionTest, SignInStartsOnceAndOnlyInHostedMode)
{
    SessionFixture f;
    f.account.loggedIn = false;
    f.chord(DictationMode::dictation);
    f.chord(DictationMode::dictation);
    EXPECT_EQ(f.account.loginCalls, 1) << "not again while the first sign-in is pending";
    EXPECT_EQ(f.controller->hud(), HUD::error(QStringLiteral("正在浏览器登录 Quillon 账户…")));

    SessionFixture own;
    own.account.loggedIn = false;
    own.settings.setValue("app.useCustom", true);
    own.chord(DictationMode::dictation);
    EXPECT_EQ(own.account.loginCalls, 0);
}

TEST_F(AppControllerSessionTest, MicrophonePermissionIsAskedFor)
{
    SessionFixture f;
    f.hosted();
    f.permissions.setGrants(false, true);
    f.chord(DictationMode::dictation);
    EXPECT_EQ(f.permissions.requests, QStringList{FakePermissionManager::kMicrophonePane});
}

TEST_F(AppControllerSessionTest, SmartTranslationNeedsAPolishKeyOnlyWhenOn)
{
    struct Case {
        bool translate;
        bool polishKey;
    };
    for (const Case &c : {Case{false, false}, Case{true, true}}) {
        SessionFixture f;
        f.ownKeys(c.polishKey);
        f.translate = c.translate;
        f.chord(DictationMode::dictation);
        EXPECT_EQ(f.controller->state(), State::connecting) << c.translate << c.polishKey;
    }
}

// The gate the keyboard watcher opens the microphone by says beforehand what the chord will do: a take starts exactly
// when it says so, whatever refuses or ignores the chord. The guide and the shortcut recorder close it too (the guide's
// practice takes keep nothing from before their start; the recorder's keys never reach the coordinator).
TEST_F(AppControllerSessionTest, TheTakeGateSaysBeforehandWhetherAChordStartsATake)
{
    struct Case {
        const char *name;
        std::function<void(SessionFixture &)> setUp;
        DictationMode mode;
    };
    const auto hostedIn = [](State state) {
        return [state](SessionFixture &f) {
            f.hosted();
            f.controller->setState(state);
        };
    };
    const Case cases[] = {
        {"ready", [](SessionFixture &f) { f.hosted(); }, DictationMode::dictation},
        {"ready, command", [](SessionFixture &f) { f.hosted(); }, DictationMode::command},
        {"signed out", [](SessionFixture &f) { f.account.loggedIn = false; }, DictationMode::dictation},
        {"own keys without a dictation key", [](SessionFixture &f) { f.settings.setValue("app.useCustom", true); },
         DictationMode::dictation},
        {"no microphone",
         [](SessionFixture &f) {
             f.hosted();
             f.permissions.setGrants(false, true);
         },
         DictationMode::dictation},
        {"translation on without a polish key",
         [](SessionFixture &f) {
             f.ownKeys(false);
             f.translate = true;
         },
         DictationMode::dictation},
        {"own keys", [](SessionFixture &f) { f.ownKeys(true); }, DictationMode::dictation},
        {"polishing", hostedIn(State::postProcessing), DictationMode::dictation},
        {"reviewing", hostedIn(State::reviewing), DictationMode::dictation},
        {"finishing, command", hostedIn(State::finishing), DictationMode::command},
        {"streaming: the chord stops", hostedIn(State::streaming), DictationMode::dictation},
        {"an agent's approval, command",
         [](SessionFixture &f) {
             f.hosted();
             f.agent.awaitingApproval = QStringLiteral("task-7");
         },
         DictationMode::command},
        {"an agent's approval, dictation",
         [](SessionFixture &f) {
             f.hosted();
             f.agent.awaitingApproval = QStringLiteral("task-7");
         },
         DictationMode::dictation},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        c.setUp(f);
        // Until the keyring has answered every chord counts as starting its take.
        ASSERT_TRUE(pumpUntil([&] { return f.credentials.hasStarted(); }));
        f.controller->publishTakeGate();
        const bool said = f.takeGate.startsTake(c.mode);
        f.controller->handleHotkeyToggle(c.mode);
        EXPECT_EQ(f.controller->captureGeneration() == 1, said) << "the gate said " << said;
    }

    SessionFixture guide;
    guide.hosted();
    guide.controller->beginOnboardingPractice(OnboardingPractice::Source::computer, OnboardingScenario::first);
    guide.controller->setShowOnboarding(true);
    guide.controller->publishTakeGate();
    EXPECT_FALSE(guide.takeGate.startsTake(DictationMode::dictation)) << "the guide";

    SessionFixture recorder;
    recorder.hosted();
    recorder.controller->publishTakeGate();
    EXPECT_TRUE(recorder.takeGate.startsTake(DictationMode::dictation));
    recorder.hotkeys.beginCapture([](std::optional<KeyChord>) {});
    recorder.controller->publishTakeGate();
    EXPECT_FALSE(recorder.takeGate.startsTake(DictationMode::dictation)) << "the shortcut recorder";
    recorder.hotkeys.endCapture(std::nullopt);
}

// The gate is checked at every turn of the event loop (a chord's own keys take several on the main thread before the
// chord is handled), and derives its answer again only when something it depends on changed: the answer reads the
// model catalogue from the settings and the keys, which is too costly for every turn.
TEST_F(AppControllerSessionTest, TheTakeGateIsDerivedAgainOnlyWhenItsInputsChange)
{
    SessionFixture f;
    f.hosted();
    ASSERT_TRUE(pumpUntil([&] { return f.credentials.hasStarted(); }));
    idleTurns(1);
    ASSERT_TRUE(f.takeGate.startsTake(DictationMode::dictation));

    const int derived = f.translateQueries;
    ASSERT_GE(idleTurns(20), 20);
    EXPECT_EQ(f.translateQueries, derived) << "turns that changed nothing derived the answer again";

    // A key stored is an input: the next turn derives the answer once.
    f.credentials.set(QStringLiteral("sk-asr"), QStringLiteral("asr.apiKey"));
    idleTurns(5);
    EXPECT_EQ(f.translateQueries, derived + 1);
}

// What changes without a signal reaches the gate by the next turn of the event loop all the same: an agent's approval,
// the shortcut recorder, a key stored or removed.
TEST_F(AppControllerSessionTest, TheTakeGateFollowsWhatChangesWithoutASignal)
{
    struct Case {
        const char *name;
        std::function<void(SessionFixture &)> setUp;
        std::function<void(SessionFixture &)> change;
        DictationMode mode;
        bool before;
    };
    const auto ownKeysWithoutADictationKey = [](SessionFixture &f) {
        f.ownKeys(false);
        ModelCatalogStore store{f.settings, f.credentials};
        f.credentials.set(QString(), store.assignment(ModelSlot::dictation)->provider.keyRef);
    };
    const Case cases[] = {
        {"an agent asks for approval", [](SessionFixture &f) { f.hosted(); },
         [](SessionFixture &f) { f.agent.awaitingApproval = QStringLiteral("task-7"); }, DictationMode::command, true},
        {"the approval is answered",
         [](SessionFixture &f) {
             f.hosted();
             f.agent.awaitingApproval = QStringLiteral("task-7");
         },
         [](SessionFixture &f) { f.agent.awaitingApproval.reset(); }, DictationMode::command, false},
        {"the shortcut recorder starts", [](SessionFixture &f) { f.hosted(); },
         [](SessionFixture &f) { f.hotkeys.beginCapture([](std::optional<KeyChord>) {}); }, DictationMode::dictation,
         true},
        {"a dictation key is stored", ownKeysWithoutADictationKey,
         [](SessionFixture &f) {
             ModelCatalogStore store{f.settings, f.credentials};
             f.credentials.set(QStringLiteral("sk-asr"), store.assignment(ModelSlot::dictation)->provider.keyRef);
         },
         DictationMode::dictation, false},
        {"the sign-in is removed", [](SessionFixture &f) { f.hosted(); },
         [](SessionFixture &f) { f.credentials.set(QString(), QStringLiteral("account.refreshToken")); },
         DictationMode::dictation, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        c.setUp(f);
        ASSERT_TRUE(pumpUntil([&] { return f.credentials.hasStarted(); }));
        idleTurns(1);
        ASSERT_EQ(f.takeGate.startsTake(c.mode), c.before);
        c.change(f);
        idleTurns(1);
        EXPECT_EQ(f.takeGate.startsTake(c.mode), !c.before);
        if (f.hotkeys.capturing())
            f.hotkeys.endCapture(std::nullopt);
    }
}

TEST_F(AppControllerSessionTest, IdleCommandChordGrantsAPendingApprovalOnce)
{
    SessionFixture f;
    f.hosted();
    f.agent.awaitingApproval = QStringLiteral("task-7");
    f.chord(DictationMode::command);
    EXPECT_EQ(f.agent.approvals, (QList<FakeAgentTasks::Approval>{{QStringLiteral("task-7"), true, false}}));
    EXPECT_EQ(f.controller->state(), State::idle);
    EXPECT_EQ(f.controller->captureGeneration(), 0);

    f.agent.awaitingApproval = QStringLiteral("task-8");
    f.chord(DictationMode::dictation);
    EXPECT_EQ(f.agent.approvals.size(), 1) << "the dictation chord starts a dictation";
    EXPECT_EQ(f.controller->state(), State::connecting);
}

TEST_F(AppControllerSessionTest, FailedSourceStartLeavesEverythingIdle)
{
    for (DictationMode mode : {DictationMode::dictation, DictationMode::command}) {
        SessionFixture f;
        f.hosted();
        f.agent.awaitingAnswer = QStringLiteral("task-1");
        f.audioInput.startError = QStringLiteral("设备忙");
        f.chord(mode);
        const QString message = QStringLiteral("麦克风启动失败：设备忙");
        EXPECT_EQ(f.controller->state(), State::idle);
        EXPECT_EQ(f.controller->captureGeneration(), 0);
        EXPECT_FALSE(f.agent.answeringByVoice());
        if (mode == DictationMode::command) {
            EXPECT_EQ(f.agent.commands.last(), Command::error(message));
        } else {
            EXPECT_EQ(f.controller->hud(), HUD::error(message));
            f.clock.advance(3s);
            EXPECT_EQ(f.controller->hud(), HUD::hidden());
        }

        f.audioInput.startError.reset();
        f.controller->handleHotkeyToggle(mode);
        EXPECT_EQ(f.controller->state(), State::connecting) << "the next chord starts afresh";
        EXPECT_EQ(f.controller->captureGeneration(), 1);
        EXPECT_EQ(f.agent.answeringByVoice(), mode == DictationMode::command) << "the command answers the question";
        f.controller->abortSession();
        f.controller->handleHotkeyToggle(mode);
        EXPECT_EQ(f.controller->captureGeneration(), 2) << "each start adds exactly one";
        drainEvents();
    }
}

TEST_F(AppControllerSessionTest, ContextOfTheTargetInFront)
{
    const QStringList generic = *CodingToolTables::slashCommands(QStringLiteral("CLI"));
    const QStringList claude = *CodingToolTables::slashCommands(QStringLiteral("Claude Code"));
    struct Case {
        const char *name;
        std::optional<QString> tool;
        bool forceScope;
        std::optional<QStringList> commands;
    };
    const Case cases[] = {
        {"no tool", std::nullopt, true, std::nullopt},
        {"tool with its own list", QStringLiteral("Claude Code"), false, claude},
        {"tool with its own list, forced scope", QStringLiteral("Claude Code"), true, claude},
        {"tool without a list", QStringLiteral("Cursor"), false, std::nullopt},
        {"tool without a list, forced scope", QStringLiteral("Cursor"), true, generic},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        f.hosted();
        f.frontmost.setApp(777, QStringLiteral("Code"));
        f.codingTool = c.tool;
        f.settings.setValue("coding.forceAgentScope", c.forceScope);
        f.chord(DictationMode::dictation);
        const auto &context = f.controller->context();
        ASSERT_TRUE(context);
        EXPECT_EQ(context->frontAppName, QStringLiteral("VS Code"));
        EXPECT_EQ(context->frontAppBundleID, QStringLiteral("com.microsoft.VSCode"));
        EXPECT_EQ(context->targetPID, 777);
        EXPECT_EQ(context->codingTool, c.tool);
        EXPECT_EQ(context->codingCommands, c.commands);
        EXPECT_EQ(context->startedAt, f.clock.now());
        EXPECT_EQ(f.codingToolQueries,
                  (QList<QPair<std::optional<QString>, qint32>>{{QStringLiteral("com.microsoft.VSCode"), 777}}));
        EXPECT_EQ(f.focus.snapshotReads, 1) << "the field of another application is read";
    }
}

TEST_F(AppControllerSessionTest, ContextWithoutAnExternalApplication)
{
    // Our own window in front: no application fields, no coding tool, no field read.
    SessionFixture own;
    own.hosted();
    own.frontmost.setApp(own.selfPid, QStringLiteral("Quillon3"));
    own.codingTool = QStringLiteral("Claude Code");
    own.chord(DictationMode::dictation);
    ASSERT_TRUE(own.controller->context());
    EXPECT_EQ(*own.controller->context(), DictationContext{.startedAt = own.clock.now()});
    EXPECT_TRUE(own.codingToolQueries.isEmpty());
    EXPECT_EQ(own.focus.snapshotReads, 0);

    // No window in front, or one without a process: still an external target, without its fields.
    for (bool windowWithoutPid : {false, true}) {
        SessionFixture none;
        none.hosted();
        if (windowWithoutPid)
            none.frontmost.setApp(0, QStringLiteral("Xterm"));
        none.chord(DictationMode::dictation);
        ASSERT_TRUE(none.controller->context());
        EXPECT_EQ(*none.controller->context(), DictationContext{.startedAt = none.clock.now()});
        EXPECT_EQ(none.codingToolQueries, (QList<QPair<std::optional<QString>, qint32>>{{std::nullopt, 0}}));
        EXPECT_EQ(none.focus.snapshotReads, 1);
    }

    // "context.fieldText" off: the field is not read.
    SessionFixture off;
    off.hosted();
    off.frontmost.setApp(777, QStringLiteral("Code"));
    off.settings.setValue("context.fieldText", false);
    off.chord(DictationMode::dictation);
    EXPECT_EQ(off.focus.snapshotReads, 0);
}

TEST_F(AppControllerSessionTest, PracticeTakeGetsTheScenarioContext)
{
    SessionFixture f;
    f.hosted();
    f.frontmost.setApp(777, QStringLiteral("Code"));
    f.controller->beginOnboardingPractice(OnboardingPractice::Source::computer, OnboardingScenario::email);
    f.controller->setShowOnboarding(true);
    f.controller->setMode(DictationMode::dictation);
    f.controller->startDictation();
    drainEvents();
    ASSERT_TRUE(f.controller->sessionOnboardingID());
    EXPECT_EQ(f.controller->onboardingPractice().sessionID, f.controller->sessionOnboardingID());
    const DictationContext expected{.frontAppName = QStringLiteral("Quillon 引导"),
                                    .windowTitle = QStringLiteral("回复合作伙伴"),
                                    .fieldRole = QStringLiteral("AXTextArea"),
                                    .startedAt = f.clock.now()};
    EXPECT_EQ(f.controller->context(), expected);
    EXPECT_EQ(f.focus.snapshotReads, 0);
}

TEST_F(AppControllerSessionTest, RecordAudioFollowsModeAndSetting)
{
    struct Case {
        DictationMode mode;
        QVariant stored; // invalid: absent
        bool recorded;
    };
    const Case cases[] = {
        {DictationMode::dictation, QVariant(), true},
        {DictationMode::dictation, QVariant(QStringLiteral("false")), true},
        {DictationMode::dictation, QVariant(false), false},
        {DictationMode::command, QVariant(true), false},
    };
    for (const Case &c : cases) {
        SessionFixture f;
        f.hosted();
        f.settings.setValue("history.saveAudio", c.stored);
        f.chord(c.mode);
        EXPECT_EQ(f.controller->recordAudio(), c.recorded) << c.stored.toString().toStdString();
    }
}

TEST_F(AppControllerSessionTest, AbortAndResetLeaveTheSessionClean)
{
    SessionFixture f;
    f.hosted();
    f.controller->showHUD(HUD::success(QStringLiteral("已粘贴")));
    f.controller->abortSession();
    EXPECT_EQ(f.controller->hud(), HUD::success(QStringLiteral("已粘贴"))) << "an abort while idle does nothing";

    f.chord(DictationMode::dictation);
    auto client = std::make_shared<CancelRecordingClient>();
    f.controller->setClient(client);
    f.controller->abortSession();
    EXPECT_EQ(client->cancels, 0) << "the cancel runs after the abort returned";
    drainEvents();
    EXPECT_EQ(client->cancels, 1) << "the client is cancelled although the field was cleared";
    EXPECT_EQ(f.controller->hud(), HUD::hidden());
    EXPECT_EQ(f.controller->state(), State::idle);
    EXPECT_FALSE(f.controller->client());
    EXPECT_TRUE(f.controller->pendingAudio().isEmpty());
    EXPECT_TRUE(f.controller->sessionAudio().isEmpty());
    EXPECT_EQ(f.controller->sessionAudioBytes(), 0);
    EXPECT_FALSE(f.controller->hasPendingDelivery());
    EXPECT_FALSE(f.controller->sessionStatisticsScope());
    EXPECT_EQ(f.controller->reviewDraftText(), QString());
    EXPECT_EQ(f.controller->reviewRemainingSeconds(), 0);
    EXPECT_FALSE(f.controller->reviewEdited());
    EXPECT_FALSE(f.controller->commandStopPending());
    EXPECT_TRUE(f.controller->asrDone());
    EXPECT_EQ(f.controller->captureGeneration(), 1);
    EXPECT_FALSE(f.audioInput.isRunning());
    EXPECT_FALSE(f.agent.answeringByVoice());

    // A voice command's abort hides the assistant's line and leaves the HUD as it was.
    f.controller->handleHotkeyToggle(DictationMode::command);
    ASSERT_EQ(f.controller->state(), State::connecting);
    f.controller->showHUD(HUD::success(QStringLiteral("上一句")));
    f.controller->abortSession();
    EXPECT_EQ(f.agent.commands.last(), Command::hidden());
    EXPECT_EQ(f.controller->hud(), HUD::success(QStringLiteral("上一句")));
}

TEST_F(AppControllerSessionTest, PracticeCancelEndsTheTakeOnce)
{
    SessionFixture f;
    f.hosted();
    f.controller->cancelPracticeTake();
    EXPECT_EQ(f.controller->captureGeneration(), 0) << "no take, nothing to cancel";

    f.controller->beginOnboardingPractice(OnboardingPractice::Source::computer, OnboardingScenario::first);
    f.controller->setShowOnboarding(true);
    f.controller->startDictation();
    drainEvents();
    ASSERT_EQ(f.controller->captureGeneration(), 1);
    f.controller->cancelPracticeTake();
    EXPECT_EQ(f.controller->captureGeneration(), 2);
    EXPECT_TRUE(f.controller->delivered()) << "nothing of the take is delivered";
    EXPECT_EQ(f.controller->state(), State::idle);
    f.controller->cancelPracticeTake();
    EXPECT_EQ(f.controller->captureGeneration(), 2);
}

TEST_F(AppControllerSessionTest, DeviceKeyReleaseStopsOnlyTheDeviceSessionOfItsMode)
{
    struct Case {
        bool ble;
        DictationMode mode;
        State state;
        DeviceAction released;
        bool stops;
    };
    const Case cases[] = {
        {true, DictationMode::dictation, State::streaming, DeviceAction::dictation, true},
        {true, DictationMode::dictation, State::connecting, DeviceAction::translation, true},
        {true, DictationMode::dictation, State::streaming, DeviceAction::command, false},
        {false, DictationMode::dictation, State::streaming, DeviceAction::dictation, false},
        {true, DictationMode::dictation, State::streaming, DeviceAction::undoInjection, false},
        {true, DictationMode::dictation, State::streaming, DeviceAction::injectKey, false},
        {true, DictationMode::dictation, State::finishing, DeviceAction::dictation, false},
    };
    for (const Case &c : cases) {
        SessionFixture f;
        f.controller->setSessionUsesBLE(c.ble);
        f.controller->setMode(c.mode);
        f.controller->setState(c.state);
        f.controller->handleDeviceKeyRelease(c.released);
        EXPECT_EQ(f.controller->state() == State::finishing && c.state != State::finishing, c.stops)
            << toString(c.released).toStdString() << " " << toString(c.state).toStdString();
    }
    SessionFixture direct;
    direct.controller->setSessionUsesBLE(true);
    direct.controller->setState(State::streaming);
    direct.controller->stopDeviceSessionIfRunning(DictationMode::command);
    EXPECT_EQ(direct.controller->state(), State::streaming);
    direct.controller->stopDeviceSessionIfRunning(DictationMode::dictation);
    EXPECT_EQ(direct.controller->state(), State::finishing);
}

TEST_F(AppControllerSessionTest, SilenceStopsAfterTenSecondsWithoutDelivering)
{
    const QString message = QStringLiteral("未检测到说话，已停止");
    SessionFixture f;
    f.hosted();
    f.chord(DictationMode::dictation);
    auto client = std::make_shared<CancelRecordingClient>();
    f.controller->setClient(client);
    f.advanceSeconds(9);
    EXPECT_EQ(f.controller->state(), State::connecting);
    f.advanceSeconds(1);
    EXPECT_EQ(f.controller->state(), State::idle);
    EXPECT_TRUE(f.controller->asrDone());
    EXPECT_EQ(client->cancels, 1);
    EXPECT_EQ(f.controller->hud(), HUD::error(message));
    f.clock.advance(2s);
    EXPECT_EQ(f.controller->hud(), HUD::hidden());

    // A voice command's silence stop speaks in the assistant, not on the HUD.
    SessionFixture c;
    c.controller->setMode(DictationMode::command);
    c.controller->setState(State::streaming);
    c.controller->stopForSilence();
    EXPECT_EQ(c.controller->state(), State::idle);
    EXPECT_EQ(c.agent.commands.last(), Command::error(message));
    EXPECT_EQ(c.controller->hud(), HUD::hidden());
}

TEST_F(AppControllerSessionTest, SpeechKeepsTheSessionUntilTwelveQuietSeconds)
{
    SessionFixture f;
    QList<State> states;
    f.speakAtSecondThree(states);
    f.advanceSeconds(11);
    EXPECT_EQ(f.controller->state(), State::connecting) << "14 s: the speech at 3 s still counts";
    f.advanceSeconds(1);
    EXPECT_EQ(states, (QList<State>{State::connecting, State::finishing})) << "a normal stop at 15 s";
    // No recognizer ever started: finishing gives up after its 12 s.
    f.advanceSeconds(12.5);
    EXPECT_EQ(states, (QList<State>{State::connecting, State::finishing, State::idle}));
}

// The microphone opened at the chord's press keeps what the user said while the main thread was busy: a take whose
// words all came then counts them as speech, and quiet after the start stops and delivers it, never "nothing said".
TEST_F(AppControllerSessionTest, SpeechKeptFromBeforeTheChordWasHandledCountsAsHeard)
{
    constexpr quint16 kD = 2; // the dictation chord's key, Control+Option+D
    const HotkeySet ctrlAlt{Hotkey::leftControl, Hotkey::leftOption};
    for (const bool spoke : {true, false}) {
        SCOPED_TRACE(spoke ? "spoke while the chord waited" : "silent while the chord waited");
        SessionFixture f;
        QList<State> states;
        f.hosted();
        QObject::connect(f.controller.get(), &AppController::stateChanged, [&states](State s) { states.append(s); });
        f.settings.setValue(QStringLiteral("hotkey.chord.dictation"), QStringLiteral("leftControl+leftOption+key2"));
        f.hotkeys.install();
        const auto pressed = std::chrono::steady_clock::now();
        ASSERT_TRUE(f.micEngine.listenAhead());
        // Half a second heard before the main thread handles the chord: loud speech, or near silence.
        QByteArray said(16000 * 2 / 2, '\0');
        for (qsizetype i = 0; i + 1 < said.size(); i += 2)
            qToLittleEndian<qint16>(qint16((i / 2) % 20 < 10 ? (spoke ? 12000 : 20) : (spoke ? -12000 : -20)),
                                    said.data() + i);
        f.audioInput.inject(said);
        f.keyboard.modifiers({Hotkey::leftControl});
        f.keyboard.modifiers(ctrlAlt);
        f.keyboard.send({GlobalKeyEvent::Type::keyDown, kD, ctrlAlt, false, pressed});
        drainEvents();
        ASSERT_EQ(states, QList<State>{State::connecting});
        f.advanceSeconds(10);
        if (spoke) {
            EXPECT_EQ(states, QList<State>{State::connecting}) << "the kept speech counts";
            f.advanceSeconds(2);
            EXPECT_EQ(states, (QList<State>{State::connecting, State::finishing})) << "a normal stop after the quiet";
        } else {
            EXPECT_EQ(states, (QList<State>{State::connecting, State::idle})) << "nothing was said";
        }
    }
}

TEST_F(AppControllerSessionTest, AWallClockSetDuringASessionLeavesItsWatchdogsAndFinishingAlone)
{
    for (const qint64 shift : {qint64(-3600), qint64(3600)}) {
        // Silence: the stop comes 10 s after the start, whatever the wall clock did at second 2.
        SessionFixture quiet;
        quiet.hosted();
        quiet.chord(DictationMode::dictation);
        quiet.advanceSeconds(2);
        quiet.clock.setNow(quiet.clock.now().addSecs(shift));
        quiet.advanceSeconds(7);
        EXPECT_EQ(quiet.controller->state(), State::connecting) << shift;
        quiet.advanceSeconds(1);
        EXPECT_EQ(quiet.controller->state(), State::idle) << shift;

        // Speech at second 3: a normal stop at 15 s, then finishing gives up 12 s later.
        SessionFixture f;
        QList<State> states;
        f.speakAtSecondThree(states);
        f.advanceSeconds(1);
        f.clock.setNow(f.clock.now().addSecs(shift));
        f.advanceSeconds(10);
        EXPECT_EQ(states, QList<State>{State::connecting}) << shift;
        f.advanceSeconds(1);
        EXPECT_EQ(states, (QList<State>{State::connecting, State::finishing})) << shift;
        f.clock.setNow(f.clock.now().addSecs(shift));
        f.advanceSeconds(11);
        EXPECT_EQ(states, (QList<State>{State::connecting, State::finishing})) << shift;
        f.advanceSeconds(2);
        EXPECT_EQ(states, (QList<State>{State::connecting, State::finishing, State::idle})) << shift;
    }
}

TEST_F(AppControllerSessionTest, RecordingLimitStopsNormallyAndSparesAFinishingSession)
{
    SessionFixture f;
    f.hosted();
    f.chord(DictationMode::dictation);
    for (int second = 0; second < 179; ++second) {
        f.speak();
        f.advanceSeconds(1);
    }
    EXPECT_EQ(f.controller->state(), State::connecting);
    QSignalSpy states(f.controller.get(), &AppController::stateChanged);
    f.speak();
    f.advanceSeconds(1);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.first().first().value<State>(), State::finishing) << "a normal stop at 180 s";

    SessionFixture finishing;
    finishing.hosted();
    finishing.chord(DictationMode::dictation);
    finishing.controller->setState(State::finishing);
    finishing.advanceSeconds(200);
    EXPECT_EQ(finishing.controller->state(), State::finishing);
}

TEST_F(AppControllerSessionTest, AnOlderSessionsWatchdogStaysQuietAfterARestart)
{
    SessionFixture f;
    f.hosted();
    f.chord(DictationMode::dictation);
    f.advanceSeconds(5);
    f.controller->abortSession();
    f.chord(DictationMode::dictation);
    ASSERT_EQ(f.controller->captureGeneration(), 2);
    f.advanceSeconds(9);
    EXPECT_EQ(f.controller->state(), State::connecting) << "14 s after the first start, 9 s after the second";
    f.advanceSeconds(1);
    EXPECT_EQ(f.controller->state(), State::idle);
}

TEST_F(AppControllerSessionTest, DestroyingTheControllerCancelsTheSessionsWatchdogs)
{
    SessionFixture f;
    f.hosted();
    f.chord(DictationMode::dictation);
    ASSERT_EQ(f.controller->state(), State::connecting);
    const int pending = f.clock.pendingCount();
    f.controller.reset();
    drainEvents();
    EXPECT_EQ(f.clock.pendingCount(), pending - 2) << "the recording limit and the silence check still sleep";
    LogCapture log;
    f.advanceSeconds(200);
    EXPECT_FALSE(log.text().contains(QStringLiteral("[Dictate]"))) << log.text().toStdString();
}

TEST_F(AppControllerSessionTest, ManagedLoginChecksTheTokenBeforeAnyAudioGoesOut)
{
    enum class Outcome { goesOn, expired, interrupted };
    struct Case {
        const char *name;
        bool hostedService;
        std::exception_ptr error;
        DictationMode mode;
        Outcome outcome;
    };
    const Case cases[] = {
        {"own keys", false, std::make_exception_ptr(AccountAPIError::unauthorized()), DictationMode::dictation,
         Outcome::goesOn},
        {"valid token", true, nullptr, DictationMode::dictation, Outcome::goesOn},
        {"unauthorized", true, std::make_exception_ptr(AccountAPIError::unauthorized()), DictationMode::dictation,
         Outcome::expired},
        {"unauthorized, command", true, std::make_exception_ptr(AccountAPIError::unauthorized()),
         DictationMode::command, Outcome::expired},
        {"network", true,
         std::make_exception_ptr(AccountAPIError::network(QNetworkReply::HostNotFoundError, QStringLiteral("no host"))),
         DictationMode::dictation, Outcome::interrupted},
        {"timeout", true,
         std::make_exception_ptr(AccountAPIError::network(QNetworkReply::TimeoutError, QStringLiteral("timed out"))),
         DictationMode::command, Outcome::interrupted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        if (c.hostedService)
            f.hosted();
        else
            f.ownKeys(true);
        f.account.validError = c.error;
        LogCapture log;
        f.chord(c.mode);
        EXPECT_EQ(f.account.validCalls, c.hostedService ? 1 : 0);
        if (c.outcome == Outcome::goesOn) {
            EXPECT_EQ(f.controller->state(), State::connecting);
            EXPECT_TRUE(log.contains(QStringLiteral("[Dictate] recognition: 听写流程尚未接入")));
            continue;
        }
        const QString message = c.outcome == Outcome::expired ? QStringLiteral("登录已过期，请重新登录")
                                                              : QStringLiteral("语音服务连接中断");
        EXPECT_EQ(f.controller->state(), State::idle);
        if (c.mode == DictationMode::command) {
            EXPECT_EQ(f.agent.commands.last(), Command::error(message));
            EXPECT_EQ(f.controller->hud(), HUD::hidden());
        } else {
            EXPECT_EQ(f.controller->hud(), HUD::error(message));
            f.clock.advance(3s);
            EXPECT_EQ(f.controller->hud(), HUD::hidden());
        }
    }
}

TEST_F(AppControllerSessionTest, ManagedLoginOfAStaleSessionSaysNothing)
{
    SessionFixture f;
    f.hosted();
    f.account.validError = std::make_exception_ptr(AccountAPIError::unauthorized());
    f.chord(DictationMode::dictation);
    ASSERT_EQ(f.controller->state(), State::idle) << "sanity: a current session is reset";

    // The same failure after the session was aborted while the token was awaited: no message.
    SessionFixture g;
    g.hosted();
    SlowAccountSession slow{g.clock};
    slow.validError = std::make_exception_ptr(AccountAPIError::unauthorized());
    g.controller = g.makeController(slow, g.frontmost);
    g.chord(DictationMode::dictation);
    ASSERT_EQ(slow.validCalls, 1);
    g.controller->abortSession();
    g.advanceSeconds(1);
    EXPECT_EQ(g.controller->hud(), HUD::hidden());
    EXPECT_EQ(g.controller->state(), State::idle);
}

TEST_F(AppControllerSessionTest, StatisticsScopeIsFilledOnlyForTheAccountOfTheStart)
{
    struct Case {
        const char *name;
        bool loggedInAtStart;
        bool generationChanges;
        bool filled;
    };
    const Case cases[] = {
        {"same session", true, false, true},
        {"session changed meanwhile", true, true, false},
        {"signed out at the start", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture g;
        g.hosted();
        SlowAccountSession slow{g.clock};
        slow.loggedIn = c.loggedInAtStart;
        slow.scope.reset(); // no user known yet at the start
        g.controller = g.makeController(slow, g.frontmost);
        g.chord(DictationMode::dictation);
        ASSERT_EQ(g.controller->state(), State::connecting);
        EXPECT_FALSE(g.controller->sessionStatisticsScope());
        slow.loggedIn = true;
        slow.scope = StatisticsScope{QStringLiteral("http://127.0.0.1"), QStringLiteral("u-9")};
        if (c.generationChanges)
            slow.generation += 1;
        g.advanceSeconds(1);
        EXPECT_EQ(g.controller->sessionStatisticsScope().has_value(), c.filled);
    }
}

TEST_F(AppControllerSessionTest, WorkingContextRecordsTheSessionsGeneration)
{
    SessionFixture f;
    f.hosted();
    f.frontmost.setApp(777, QStringLiteral("Code"));
    f.focus.snapshot.windowTitle = QStringLiteral("main.cpp");
    f.focus.snapshot.fieldText = QStringLiteral("int x;");
    LogCapture log;
    f.chord(DictationMode::dictation);
    ASSERT_EQ(f.workingContext.entries().size(), 1);
    EXPECT_EQ(f.controller->context()->windowTitle, QStringLiteral("main.cpp"));
    EXPECT_TRUE(log.contains(QStringLiteral("[Dictate] 上下文: 屏幕文本 0 字 / 输入框 6 字 / 密码框=否")));

    f.workingContext.noteSpoken(QStringLiteral("别的会话"), f.controller->captureGeneration() + 1);
    EXPECT_FALSE(f.workingContext.entries().first().spoken);
    f.workingContext.noteSpoken(QStringLiteral("这一句"), f.controller->captureGeneration());
    EXPECT_EQ(f.workingContext.entries().first().spoken, QStringLiteral("这一句"));

    // A secure field records nothing, so the next dictation's text lands nowhere.
    f.controller->abortSession();
    f.focus.snapshot.isSecure = true;
    f.focus.snapshot.windowTitle = QStringLiteral("登录");
    f.chord(DictationMode::dictation);
    EXPECT_TRUE(log.contains(QStringLiteral("[Dictate] 上下文: 屏幕文本 0 字 / 输入框 0 字 / 密码框=是")));
    f.workingContext.noteSpoken(QStringLiteral("密码"), f.controller->captureGeneration());
    EXPECT_EQ(f.workingContext.entries().size(), 1);
    EXPECT_EQ(f.workingContext.entries().first().spoken, QStringLiteral("这一句"));
}

} // namespace
