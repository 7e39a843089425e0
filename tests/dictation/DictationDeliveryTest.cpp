#include "DictationFlowFixture.h"

#include "delivery/CorrectionObserver.h"
#include "delivery/InjectionReviewMode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using State = AppController::DictationState;
using HUD = AppController::HUDPhase;

class DictationDeliveryTest : public ::testing::Test, public DictationFlowFixture {
protected:
    DictationDeliveryTest() { targetGeditAndNotePastes(); }

    // A session that has reached its final transcript and post-processing.
    void postProcessing(const QString &transcript)
    {
        probe().finishingWith(std::make_shared<FakeASRSession>(), {transcript});
        c().finishTranscript();
        ASSERT_EQ(c().state(), State::postProcessing);
    }
    void deliverText(const QString &text, const QList<QByteArray> &audio = {})
    {
        probe().begin(State::finishing);
        probe().setAudio(audio);
        c().deliver(text, std::nullopt, text, text, text, text);
    }

    static FakeHttpServer::Reply slowReply(const QString &text)
    {
        FakeHttpServer::Reply reply = FakeChatServer::assistant(text);
        reply.delay = std::chrono::seconds(2);
        return reply;
    }
};

TEST_F(DictationDeliveryTest, PastesIntoTheFrontTargetAndRecordsEverything)
{
    clock.advance(std::chrono::seconds(3));
    deliverText("你好", {QByteArray(3200, 'a'), QByteArray(100, 'b')});
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_TRUE(pasted.isEmpty()); // the insertion runs after the delivery returned
    advance(Clock::Duration(100));
    EXPECT_EQ(pasted, QStringList{"你好"});
    EXPECT_TRUE(frontmost.activations.isEmpty());
    ASSERT_TRUE(undo.lastRecord());
    EXPECT_EQ(undo.lastRecord()->pid, 4242);
    EXPECT_EQ(c().hud(), HUD::hidden());

    const auto all = records();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].appName, "Gedit");
    EXPECT_DOUBLE_EQ(all[0].durationSec, 3.0);
    ASSERT_TRUE(all[0].audioFile);
    EXPECT_EQ(readFileBytes(dir.filePath("data/audio/") + *all[0].audioFile).size(), 3300 + 44);
    EXPECT_TRUE(log.contains("[Dictate] 交付 2 字 (润色失败=否)"));

    // A second delivery of the same dictation does nothing.
    c().deliver("再来", std::nullopt, "再来", "再来", "再来", "再来");
    advance(Clock::Duration(100));
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(pasted.size(), 1);
}

TEST_F(DictationDeliveryTest, AWallClockSetDuringADictationNeitherShortensNorStretchesIt)
{
    polishOff();
    translateOff();
    // Own keys: the chord starts a recognizer of the test's.
    settings.setValue(ModelCatalog::kUseCustomKey, true);
    credentials.set(QStringLiteral("sk-asr"), store.assignment(ModelSlot::dictation)->provider.keyRef);
    struct Case {
        const char *name;
        qint64 wallShift; // seconds the wall clock is set by, a second into a 3-second dictation
    };
    const Case cases[] = {{"set back an hour", -3600}, {"set forward an hour", 3600}, {"left alone", 0}};
    int i = 0;
    for (const Case &row : cases) {
        const QString text = QString::fromUtf8(row.name);
        const QDateTime startWall = clock.now();
        c().handleHotkeyToggle(DictationMode::dictation);
        drainEvents();
        ASSERT_EQ(c().state(), State::connecting) << row.name;
        client(i).started();
        client(i).sentence(0, text);
        advance(std::chrono::seconds(1));
        clock.setNow(clock.now().addSecs(row.wallShift));
        advance(std::chrono::seconds(2));
        c().handleHotkeyToggle(DictationMode::dictation);
        drainEvents();
        client(i++).finished();
        advance(Clock::Duration(100));
        ASSERT_EQ(c().state(), State::idle) << row.name;

        const auto all = records();
        ASSERT_EQ(all.size(), i) << row.name;
        EXPECT_EQ(all.first().renderText, text);
        EXPECT_DOUBLE_EQ(all.first().durationSec, 3.0) << row.name << ": the length is the monotonic clock's";
        EXPECT_EQ(all.first().date, startWall.addSecs(3 + row.wallShift)) << row.name << ": the date is the wall's";
        advance(std::chrono::seconds(5)); // the HUD's outcome goes before the next chord
    }
}

TEST_F(DictationDeliveryTest, TheClipboardIsSavedWhileTheFieldIsRead)
{
    const QList<ClipboardItem> before{ClipboardItem{{{Clipboard::textType, QByteArray("the user's copy")}}}};
    struct Case {
        const char *what;
        bool autoLearn;
        int fieldReads;
    };
    for (const Case c : {Case{"learning on", true, 1}, Case{"learning off", false, 0}}) {
        settings.setValue(CorrectionLearning::kAutoLearnKey, c.autoLearn);
        clipboard.userCopies(before);
        pasted.clear();
        focus.editTargetReads = 0;
        focus.editTargetHold = AsyncStream<int>::create();
        const int reads = clipboard.itemReads;
        deliverText("你好");
        advance(Clock::Duration(100));
        EXPECT_EQ(focus.editTargetReads, c.fieldReads) << c.what;
        if (c.autoLearn) {
            EXPECT_TRUE(pasted.isEmpty()) << c.what << ": the paste waits for the field";
            EXPECT_EQ(clipboard.itemReads, reads + 1) << c.what << ": the clipboard was read meanwhile";
            focus.editTargetHold->finish();
            advance(Clock::Duration(100));
        }
        EXPECT_EQ(pasted, QStringList{"你好"}) << c.what;
        EXPECT_EQ(clipboard.itemReads, reads + 1) << c.what << ": read once";
        advance(PasteInjector::restoreDelay);
        EXPECT_EQ(clipboard.content(), before) << c.what;
    }
}

// A picture's program takes seconds to hand it over: the user's clipboard is read from the dictation's start, and a
// read done while the user speaks is what the paste keeps, without another; a copy made meanwhile is read again.
TEST_F(DictationDeliveryTest, TheClipboardIsReadFromTheDictationsStart)
{
    polishOff();
    translateOff();
    settings.setValue(ModelCatalog::kUseCustomKey, true);
    credentials.set(QStringLiteral("sk-asr"), store.assignment(ModelSlot::dictation)->provider.keyRef);
    const QList<ClipboardItem> picture{ClipboardItem{{{QStringLiteral("image/png"), QByteArray("\x89PNG", 4)}}}};
    const QList<ClipboardItem> newer{ClipboardItem{{{Clipboard::textType, QByteArray("copied meanwhile")}}}};
    struct Case {
        const char *what;
        bool copiesMeanwhile;
        int reads;
    };
    int i = 0;
    for (const Case row : {Case{"the same content", false, 1}, Case{"a copy made meanwhile", true, 2}}) {
        SCOPED_TRACE(row.what);
        clipboard.userCopies(picture);
        clipboard.holdReads = true;
        pasted.clear();
        const int reads = clipboard.itemReads;
        c().handleHotkeyToggle(DictationMode::dictation);
        drainEvents();
        ASSERT_EQ(c().state(), State::connecting);
        EXPECT_EQ(clipboard.itemReads, reads + 1) << "read from the start";
        client(i).started();
        client(i).sentence(0, QStringLiteral("你好"));
        advance(std::chrono::seconds(3));
        // Handed over while the user speaks.
        clipboard.finishReads();
        clipboard.holdReads = false;
        if (row.copiesMeanwhile)
            clipboard.userCopies(newer);
        c().handleHotkeyToggle(DictationMode::dictation);
        drainEvents();
        client(i++).finished();
        advance(Clock::Duration(100));
        EXPECT_EQ(pasted, QStringList{"你好"});
        EXPECT_EQ(clipboard.itemReads, reads + row.reads);
        advance(PasteInjector::restoreDelay);
        EXPECT_EQ(clipboard.content(), row.copiesMeanwhile ? newer : picture);
        EXPECT_EQ(c().hud(), HUD::hidden());
        advance(std::chrono::seconds(5));
    }
}

// The composition is committed once the target is in front, before its field is read, and again right before the
// paste; the input method gets back what each settling switched once the keys are out. One that does not answer gets no
// paste: the text waits on the clipboard with a message.
TEST_F(DictationDeliveryTest, TheInputMethodsCompositionIsSettledBeforeThePaste)
{
    QStringList order;
    inputMethod.onSettle = [&] {
        order.append(
            QStringLiteral("settle, fields read %1, resumes %2").arg(focus.editTargetReads).arg(inputMethod.resumes));
    };
    keys.onSend = [&] {
        pasted.append(clipboard.text().value_or(QString()));
        order.append(QStringLiteral("paste, resumes %1").arg(inputMethod.resumes));
    };
    for (const InputMethod::Settled answer : {InputMethod::Settled::clear, InputMethod::Settled::committed}) {
        order.clear();
        pasted.clear();
        inputMethod.answer = answer;
        const int resumes = inputMethod.resumes;
        deliverText("组字之后");
        advance(Clock::Duration(100));
        // Settled again once the field is read: letters typed meanwhile are committed too.
        EXPECT_EQ(order,
                  (QStringList{
                      QStringLiteral("settle, fields read %1, resumes %2").arg(focus.editTargetReads - 1).arg(resumes),
                      QStringLiteral("settle, fields read %1, resumes %2").arg(focus.editTargetReads).arg(resumes),
                      QStringLiteral("paste, resumes %1").arg(resumes)}));
        EXPECT_EQ(inputMethod.resumes, resumes + 2);
        EXPECT_EQ(inputMethod.resumed.mid(inputMethod.resumed.size() - 2),
                  (QList<quint64>{quint64(inputMethod.settles), quint64(inputMethod.settles - 1)}))
            << "what each settling switched";
        EXPECT_EQ(pasted, QStringList{"组字之后"});
        EXPECT_EQ(c().hud(), HUD::hidden());
        advance(PasteInjector::restoreDelay);
    }

    inputMethod.answer = InputMethod::Settled::unanswered;
    const int resumes = inputMethod.resumes;
    pasted.clear();
    deliverText("输入法卡住");
    advance(Clock::Duration(100));
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_EQ(keys.sent.size(), 2) << "no keys after the two pastes above";
    EXPECT_EQ(inputMethod.resumes, resumes + 1) << "what the settling switched is given back all the same";
    EXPECT_EQ(inputMethod.resumed.last(), quint64(inputMethod.settles));
    EXPECT_EQ(clipboard.text(), "输入法卡住");
    EXPECT_EQ(c().hud(), HUD::error("输入法没有响应，文字已复制到剪贴板"));
    ASSERT_EQ(records().size(), 3);
    EXPECT_EQ(records()[0].renderText, "输入法卡住") << "history keeps it";
    advance(std::chrono::milliseconds(4100));
    EXPECT_EQ(c().hud(), HUD::hidden());
}

// An input method that stays on after its commit (ibus) can open a composition in the instant before the paste's keys
// and take them: when the target has not read the text half a second after them and the input method is found
// composing, the composition is committed and the keys go once more. A target that is only slow (nothing composing)
// and one that read the text get no second paste, whichever selection it read: xterm's Shift+Insert reads the primary
// one, and the user typing on after the stop has opened a composition by then. Nor does a commit by an input method
// that does not stay on (fcitx5's switch-off, where it has the field by then): it held nothing that took the keys.
TEST_F(DictationDeliveryTest, APasteSwallowedByAReopenedCompositionIsSentOnceMore)
{
    keys.onSend = [&] { pasted.append(clipboard.text().value_or(QString())); };
    inputMethod.staysOn = true;
    // The window in front, whose program reads the paste (or not).
    frontmost.window = 0x7777;
    struct Case {
        const char *what;
        bool read;
        InputMethod::Settled found;
        int pastes;
        const char *wmClass = "Gedit";
        // Whether the input method that committed after the keys stays on.
        bool staysOnAfter = true;
    };
    for (const Case k :
         {Case{"swallowed", false, InputMethod::Settled::committed, 2},
          Case{"slow target", false, InputMethod::Settled::clear, 1},
          Case{"read", true, InputMethod::Settled::committed, 1},
          Case{"read on the primary selection", true, InputMethod::Settled::committed, 1, "XTerm"},
          Case{"committed by a switch-off", false, InputMethod::Settled::committed, 1, "Gedit", false}}) {
        SCOPED_TRACE(k.what);
        pasted.clear();
        frontmost.setApp(4242, QString::fromLatin1(k.wmClass));
        const bool primaryRead = std::string_view(k.wmClass) == "XTerm";
        clipboard.readByTarget = k.read && !primaryRead;
        primary.readByTarget = k.read && primaryRead;
        inputMethod.answer = InputMethod::Settled::clear;
        inputMethod.staysOn = true;
        inputMethod.onSettle = [&] {
            // The settlings before the keys find nothing composed; the one after them finds what the test says.
            if (!pasted.isEmpty()) {
                inputMethod.answer = k.found;
                inputMethod.staysOn = k.staysOnAfter;
            }
        };
        const int settles = inputMethod.settles;
        deliverText("吞掉的粘贴");
        advance(Clock::Duration(100));
        EXPECT_EQ(pasted.size(), 1) << "nothing more before the half second";
        advance(Clock::Duration(500));
        EXPECT_EQ(pasted.size(), k.pastes);
        EXPECT_EQ(inputMethod.settles, settles + (k.read ? 2 : 3));
        EXPECT_EQ(inputMethod.resumes, inputMethod.settles) << "each settling's switch is given back";
        // The next case's paste would wait for this one's read.
        advance(PasteInjector::restoreDeadline);
    }
    inputMethod.onSettle = {};
}

// The undo chord takes back text from the window it went into: a paste its target never read is not there to take
// back, so it is recorded only once the target has read it, or once a clipboard manager hides whether it did.
TEST_F(DictationDeliveryTest, APasteIsRecordedForUndoOnlyOnceItsTargetHasReadIt)
{
    frontmost.window = 0x7777;
    clipboard.readByTarget = false;
    deliverText("没有读到");
    advance(Clock::Duration(100));
    EXPECT_EQ(pasted, QStringList{"没有读到"});
    EXPECT_FALSE(undo.lastRecord()) << "not before the read";
    advance(PasteInjector::restoreDeadline);
    EXPECT_FALSE(undo.lastRecord()) << "never read";
    EXPECT_EQ(c().hud().message, QStringLiteral("目标应用没有及时粘贴，文字已留在剪贴板"));

    deliverText("晚一点读到");
    advance(Clock::Duration(2000));
    EXPECT_FALSE(undo.lastRecord());
    clipboard.targetReads();
    ASSERT_TRUE(undo.lastRecord()) << "recorded at the read";
    EXPECT_EQ(undo.lastRecord()->text, QStringLiteral("晚一点读到"));
    advance(PasteInjector::restoreDeadline);

    clipboard.readByTarget = false;
    deliverText("管理器接管");
    advance(Clock::Duration(100));
    clipboard.managerTakesOver(QStringLiteral("管理器接管"));
    ASSERT_TRUE(undo.lastRecord());
    EXPECT_EQ(undo.lastRecord()->text, QStringLiteral("管理器接管"));
    EXPECT_EQ(c().hud().message, QStringLiteral("剪贴板管理器接管了文字，原剪贴板内容未恢复"));
}

// A second dictation while the input method still holds the first one's keys waits for them. Keys never known handled
// may still read either text at any time: the second is not pasted, and the user is told that it is in the history,
// even with the user's clipboard lost for the first.
TEST_F(DictationDeliveryTest, ASecondDictationWhoseFirstKeysAreNeverKnownHandledIsNotPastedAndSaysSo)
{
    clipboard.userCopies({ClipboardItem{{{Clipboard::textType, QByteArray("用户的")}}}});
    keysHandled.holdAnswers = true;
    deliverText("第一段");
    advance(Clock::Duration(300));
    deliverText("第二段");
    advance(PasteInjector::restoreDeadline);
    EXPECT_EQ(pasted, QStringList{"第一段"});
    EXPECT_EQ(c().hud().message, QStringLiteral("上一段文字还没有确认粘贴完成，这段未粘贴，已保存在历史记录中"));
    keysHandled.holdAnswers = false;
    keysHandled.answerHeld();
}

TEST_F(DictationDeliveryTest, NoAudioWithoutRecording)
{
    probe().setRecordAudio(false);
    deliverText("无音频", {QByteArray(3200, 'a')});
    EXPECT_FALSE(records().first().audioFile);
}

TEST_F(DictationDeliveryTest, ReviewModeLongTextPicksByLength)
{
    settings.setValue(InjectionReview::modeKey, "longText");
    deliverText(QString(23, QChar(u'字')));
    EXPECT_EQ(c().state(), State::idle);
    deliverText(QString(24, QChar(u'字')));
    // The long text waits in the review editor; only the short one went in.
    EXPECT_EQ(c().state(), State::reviewing);
    EXPECT_EQ(c().reviewDraftText(), QString(24, QChar(u'字')));
    advance(Clock::Duration(100));
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(pasted.size(), 1);
}

TEST_F(DictationDeliveryTest, WithoutAccessibilityTheTextWaitsOnTheClipboard)
{
    permissions.setGrants(true, false);
    clipboard.userCopiesText("旧内容");
    deliverText("复制我");
    EXPECT_EQ(clipboard.text(), "复制我");
    EXPECT_EQ(clipboard.content().size(), 1);
    EXPECT_EQ(c().hud(), HUD::error("已复制到剪贴板（授权辅助功能后可自动输入）"));
    EXPECT_EQ(records().size(), 1);
    advance(std::chrono::milliseconds(3100));
    EXPECT_EQ(c().hud(), HUD::hidden());
    EXPECT_TRUE(keys.sent.isEmpty());
}

TEST_F(DictationDeliveryTest, PolishedTextIsDelivered)
{
    server.defaultReply = FakeChatServer::assistant("润色后的文字。");
    postProcessing("润色前");
    EXPECT_EQ(c().hud(), HUD::thinking());
    ASSERT_TRUE(pumpUntil([&] { return probe().delivered(); }));
    const DictationRecord record = records().first();
    EXPECT_EQ(record.rawTextFromASR, "润色前");
    EXPECT_EQ(record.LLMRenderText, "润色后的文字。");
    EXPECT_EQ(record.renderText, "润色后的文字。");
}

TEST_F(DictationDeliveryTest, CancelRecordsNothingAndDropsALateReply)
{
    server.script(slowReply("太晚了"));
    postProcessing("取消我");
    pumpUntil([] { return false; }, 100);
    int hides = 0;
    QObject::connect(controller.get(), &AppController::hudChanged, [&] { hides += c().hud() == HUD::hidden(); });
    probe().cancelPostProcessing();
    ASSERT_TRUE(pumpUntil([&] { return c().state() == State::idle; }));
    advance(std::chrono::seconds(3));
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(hides, 1);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(pasted.isEmpty());
}

TEST_F(DictationDeliveryTest, AResultAfterANewerStartIsDropped)
{
    server.script(slowReply("旧的润色"));
    postProcessing("旧的");
    pumpUntil([] { return false; }, 100);
    probe().begin(State::connecting); // the user started the next dictation
    advance(std::chrono::seconds(3));
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_EQ(c().state(), State::connecting);
}

TEST_F(DictationDeliveryTest, RejectedPolishWithoutCandidateRecordsTheLocalText)
{
    server.defaultReply = FakeChatServer::assistant("");
    postProcessing("本地文本");
    ASSERT_TRUE(pumpUntil([&] { return probe().delivered(); }));
    const DictationRecord record = records().first();
    EXPECT_EQ(record.LLMRenderText, "本地文本");
    EXPECT_EQ(record.renderText, "本地文本");
    ASSERT_TRUE(record.polishFailureReason);
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(c().hud(), HUD::error("文字处理失败，已填入识别原文（" + *record.polishFailureReason + "）"));
}

TEST_F(DictationDeliveryTest, LinkCheck)
{
    struct Row {
        LinkReport report;
        bool sound;
    };
    const Row rows[] = {
        {{16000, 16000 - 3199, 0, true, 0}, true},
        {{16000, 16000 - 3200, 0, true, 0}, false},
        {{16000, 16000, 1000, true, 2200}, false},
        {{16000, 16000, 0, false, 0}, false},
        {{100, 200, 0, true, 0}, true}, // more received than sent counts as nothing missing
    };
    for (const Row &row : rows)
        EXPECT_EQ(AppController::linkReportIsSound(row.report), row.sound)
            << row.report.sentSamples << " " << row.report.receivedSamples;

    bleMic.report = LinkReport{16000, 16000 - 3200, 0, true, 0};
    probe().setUsesBLE(true);
    deliverText("蓝牙");
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(c().hud(), HUD::error("蓝牙音频不完整，本句缺了约 0.20 秒语音"));
}

TEST_F(DictationDeliveryTest, OnboardingRoad)
{
    const QUuid take = QUuid::createUuid();
    OnboardingPractice practice;
    practice.isEnabled = true;
    practice.sessionID = take;
    probe().setOnboarding(take, practice);
    deliverText("引导文本");
    EXPECT_EQ(c().onboardingPractice().result, "引导文本");
    EXPECT_EQ(c().state(), State::idle);
    EXPECT_EQ(c().hud(), HUD::hidden());
    ASSERT_EQ(records().size(), 1);
    EXPECT_EQ(records().first().appName, "Quillon 引导");
    advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(pasted.isEmpty());

    probe().setOnboarding(QUuid::createUuid(), practice); // not the running take
    deliverText("别的");
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(c().state(), State::idle);
}

TEST_F(DictationDeliveryTest, SpokenTextGoesToTheEntryOfItsOwnDictation)
{
    DictationContext context;
    context.frontAppName = QStringLiteral("Gedit");
    context.windowTitle = QStringLiteral("notes.txt");
    const int generation = probe().begin(State::finishing);
    workingContext.record(context, generation);
    c().deliver("说过的话", std::nullopt, "说过的话", "说过的话", "说过的话", "说过的话");
    ASSERT_EQ(workingContext.entries().size(), 1);
    EXPECT_EQ(workingContext.entries().first().spoken, "说过的话");

    // A dictation whose window was not recorded (a secure field) writes into no other window's entry.
    probe().begin(State::finishing);
    c().deliver("密码", std::nullopt, "密码", "密码", "密码", "密码");
    EXPECT_EQ(workingContext.entries().first().spoken, "说过的话");
}

TEST_F(DictationDeliveryTest, TargetBehindAnotherWindowIsBroughtForward)
{
    frontmost.setApp(777, QStringLiteral("Firefox"));
    running.windows.insert(4242, 0x4242);
    // The window manager takes its time: the target is in front at the third poll.
    int polls = 0;
    deliverText("激活");
    drainEvents();
    ASSERT_EQ(frontmost.activations, QList<quint64>{0x4242});
    frontmost.setApp(777, QStringLiteral("Firefox"));
    for (polls = 1; polls <= 2; ++polls)
        advance(std::chrono::milliseconds(80));
    EXPECT_TRUE(pasted.isEmpty());
    frontmost.setApp(4242, QStringLiteral("Gedit"));
    advance(std::chrono::milliseconds(80));
    EXPECT_EQ(pasted, QStringList{"激活"});
}

// A review card confirmed before a busy window manager got to activate it is activated a moment later, while the
// delivery settles the input method: our own window in front is no move of the user's, and the target is brought
// forward again and gets the text. Another program coming in front meanwhile is the user's move: nothing is pasted.
TEST_F(DictationDeliveryTest, OurOwnWindowComingInFrontDuringTheDeliveryGivesTheFrontBack)
{
    running.windows.insert(4242, 0x4242);
    struct Case {
        const char *name;
        qint32 pid;
        bool pastes;
    };
    const Case cases[] = {{"our own card", qint32(::getpid()), true}, {"another program", 777, false}};
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        frontmost.setApp(4242, QStringLiteral("Gedit"));
        frontmost.activations.clear();
        pasted.clear();
        bool moved = false;
        inputMethod.onSettle = [&] {
            if (!std::exchange(moved, true))
                frontmost.setApp(row.pid, QStringLiteral("前面的窗口"));
        };
        deliverText(QString::fromUtf8(row.name));
        drainEvents();
        EXPECT_EQ(frontmost.activations, row.pastes ? QList<quint64>{0x4242} : QList<quint64>{});
        frontmost.setApp(row.pastes ? 4242 : row.pid, QStringLiteral("窗口"));
        advance(std::chrono::milliseconds(200));
        EXPECT_EQ(pasted, row.pastes ? QStringList{QString::fromUtf8(row.name)} : QStringList{});
        EXPECT_EQ(c().hud(),
                  row.pastes ? HUD::hidden() : HUD::error("目标应用已切换，文字已复制到剪贴板"));
        advance(std::chrono::milliseconds(4100));
        inputMethod.onSettle = {};
    }
}

TEST_F(DictationDeliveryTest, TargetThatQuitLeavesTheTextOnTheClipboard)
{
    frontmost.setApp(777, QStringLiteral("Firefox"));
    running.windows.clear();
    deliverText("目标没了");
    advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_EQ(clipboard.text(), "目标没了");
    EXPECT_EQ(c().hud(), HUD::error("目标应用已切换，文字已复制到剪贴板"));
    advance(std::chrono::milliseconds(4100));
    EXPECT_EQ(c().hud(), HUD::hidden());

    // One that never comes forward: eight polls, then the same fallback.
    running.windows.insert(4242, 0x4242);
    deliverText("不出来");
    advance(std::chrono::milliseconds(8 * 80 + 100));
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_EQ(clipboard.text(), "不出来");
}

TEST_F(DictationDeliveryTest, TheTargetWindowItselfMustBeInFront)
{
    // The session began in Gedit's window 0x4242, which closed; another window of the same process is in front.
    probe().setTargetWindow(0x4242);
    frontmost.setApp(4242, QStringLiteral("Gedit"));
    frontmost.window = 0x5555;
    running.windows.insert(4242, 0x5555);
    deliverText("窗口没了");
    advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(pasted.isEmpty()) << "nothing goes into the process's other window";
    EXPECT_TRUE(frontmost.activations.isEmpty()) << "and it is not brought forward in the target's place";
    EXPECT_EQ(clipboard.text(), "窗口没了");
    EXPECT_EQ(c().hud(), HUD::error("目标应用已切换，文字已复制到剪贴板"));
    advance(std::chrono::milliseconds(4100));

    // Still open behind the other one: it is brought forward and gets the text.
    running.otherWindows.insert({4242, 0x4242});
    deliverText("回到原窗口");
    drainEvents();
    EXPECT_EQ(frontmost.activations, QList<quint64>{0x4242});
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(pasted, QStringList{"回到原窗口"});
    EXPECT_EQ(c().hud(), HUD::hidden());
}

} // namespace
