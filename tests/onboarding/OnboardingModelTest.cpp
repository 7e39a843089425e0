/*
 * Drives OnboardingModel without widgets: the tests set up settings and fakes, call the model and
 * check its page, the shared log and the Bluetooth operations. Showing the sheet restores the
 * saved page, refreshes the permissions and arms the practice if the page and the readiness allow
 * it. From then on page and source changes are saved until onboarding counts as shown, and
 * closing, finishing or leaving disarms the practice. Settings and fakes live as long as one test,
 * so the table tests clear the stored keys before each row.
 */
#include "OnboardingFixture.h"

#include <QSignalSpy>

#include <gmock/gmock.h>

using Page = OnboardingPage;
using Source = OnboardingPractice::Source;
using State = AppController::DictationState;

namespace {

// Control+Option+Space and a chord of modifiers only.
const QString kChord = QStringLiteral("leftControl+leftOption+key49");
// Has no key part and still parses as a chord, unlike a key without modifiers.
const QString kModsOnly = QStringLiteral("leftControl+leftOption");

class OnboardingModelTest : public OnboardingFixture {};

// The first fields are what earlier runs left in settings, the last three what the model must show
// after restoring. Rows that omit the expected source and flag rely on the defaults, hardware and
// not configured.
struct RestoreCase {
    QString name;
    QVariant storedPage; // invalid: nothing stored
    QVariant storedSource;
    bool storedConfigured = false;
    QString chord;             // "hotkey.chord.dictation"
    QString commandChord;      // "hotkey.chord.command"
    bool shown = false;        // "onboarding.shown"
    Page page = Page::welcome; // expected
    Source source = Source::hardware;
    bool configured = false;
};

} // namespace

// Checks how stored progress becomes a page. The stored number is mapped or clamped to an existing
// page, and the computer path may go beyond connect only if its chord was confirmed, still parses
// and conflicts with no other slot.
TEST_F(OnboardingModelTest, RestoreTable)
{
    // Numbers 6 to 8 have no page of their own and lead to practice, 99 is clamped to the last
    // page and −3 to the first. Type matters too: the text "5" is ignored, while the integer 5 is
    // practice. A failed chord check also clears the configured flag, whereas the hardware row
    // with the unknown source keeps it, since that path does not depend on the chord.
    const QList<RestoreCase> cases{
        {"nothing stored", {}, {}, false, {}, {}, false, Page::welcome, Source::hardware, false},
        {"5 is practice", qint64(5), "hardware", false, {}, {}, false, Page::practice},
        {"6 is practice", qint64(6), {}, false, {}, {}, false, Page::practice},
        {"7 is practice", qint64(7), {}, false, {}, {}, false, Page::practice},
        {"8 is practice", qint64(8), {}, false, {}, {}, false, Page::practice},
        {"9 is privacy", qint64(9), {}, false, {}, {}, false, Page::privacy},
        {"10 is finish", qint64(10), {}, false, {}, {}, false, Page::finish},
        {"99 is clamped to finish", qint64(99), {}, false, {}, {}, false, Page::finish},
        {"negative is welcome", qint64(-3), {}, false, {}, {}, false, Page::welcome},
        {"login on hardware", qint64(2), "hardware", false, {}, {}, false, Page::login},
        {"a text page is no page", QStringLiteral("5"), {}, false, {}, {}, false, Page::welcome},
        {"unknown source is hardware",
         qint64(3),
         "Computer",
         true,
         kChord,
         {},
         false,
         Page::permissions,
         Source::hardware,
         true},
        {"computer, confirmed chord",
         qint64(2),
         "computer",
         true,
         kChord,
         {},
         false,
         Page::login,
         Source::computer,
         true},
        {"computer, unconfirmed, back to connect",
         qint64(4),
         "computer",
         false,
         kChord,
         {},
         false,
         Page::connect,
         Source::computer,
         false},
        {"computer, unconfirmed, welcome stays",
         qint64(0),
         "computer",
         false,
         {},
         {},
         false,
         Page::welcome,
         Source::computer,
         false},
        {"computer, chord cleared since",
         qint64(5),
         "computer",
         true,
         {},
         {},
         false,
         Page::connect,
         Source::computer,
         false},
        {"computer, chord unparsable",
         qint64(2),
         "computer",
         true,
         QStringLiteral("key49"),
         {},
         false,
         Page::connect,
         Source::computer,
         false},
        {"computer, chord now taken by command", qint64(2), "computer", true, kChord, kChord, false, Page::connect,
         Source::computer, false},
        {"finished onboarding restores nothing",
         qint64(5),
         "computer",
         true,
         kChord,
         {},
         true,
         Page::welcome,
         Source::hardware,
         false},
    };
    for (const RestoreCase &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (const QString &key : settings.keys())
            settings.remove(key);
        // An invalid variant leaves the key absent, which is a different case from a stored value
        // of the wrong type.
        if (c.storedPage.isValid())
            settings.setValue(OnboardingModel::kResumePageKey, c.storedPage);
        if (c.storedSource.isValid())
            settings.setValue(OnboardingModel::kResumeSourceKey, c.storedSource);
        settings.setValue(OnboardingModel::kResumeComputerConfiguredKey, c.storedConfigured);
        if (!c.chord.isEmpty())
            storeChord(QStringLiteral("dictation"), c.chord);
        if (!c.commandChord.isEmpty())
            storeChord(QStringLiteral("command"), c.commandChord);
        settings.setValue(OnboardingModel::kShownKey, c.shown);
        // The model is built after the settings are written, so it meets them as a new start of
        // the app would.
        OnboardingModel &m = makeModel();
        m.restoreProgress();
        // Holds for the finished row as well: restoration counts as done even when it took nothing
        // from settings.
        EXPECT_TRUE(m.restoredProgress());
        EXPECT_EQ(m.page(), c.page);
        EXPECT_EQ(m.source(), c.source);
        EXPECT_EQ(m.computerConfigured(), c.configured);

        // Once per presentation: a second restoration changes nothing.
        settings.setValue(OnboardingModel::kShownKey, false);
        // With the shown flag cleared and another page stored, a second restoration would have
        // something to read; the earlier call alone must hold it back.
        settings.setValue(OnboardingModel::kResumePageKey, qint64(9));
        m.restoreProgress();
        EXPECT_EQ(m.page(), c.page);
    }
}

// Saving has two gates: it starts after restoreProgress and ends once the shown flag is set.
// Without the first gate, a model that has not yet read the stored progress could overwrite it
// with its starting values.
TEST_F(OnboardingModelTest, SaveProgressOnlyAfterRestorationAndBeforeTheFinish)
{
    OnboardingModel &m = makeModel();
    m.setSource(Source::computer);
    m.setPage(Page::login);
    m.saveProgress();
    EXPECT_FALSE(settings.contains(OnboardingModel::kResumePageKey)) << "changes before restoration are not saved";

    // Nothing is stored, so restoring also replaces the computer source set above; this is why the
    // save below writes hardware.
    m.restoreProgress();
    m.setPage(Page::howTo);
    EXPECT_EQ(settings.intValue(OnboardingModel::kResumePageKey), 4) << "a page change saves";
    EXPECT_EQ(settings.stringValue(OnboardingModel::kResumeSourceKey), QStringLiteral("hardware"));
    EXPECT_EQ(settings.boolValue(OnboardingModel::kResumeComputerConfiguredKey), false);
    // A source change saves on its own, without a page change or a call to saveProgress.
    m.setSource(Source::computer);
    EXPECT_EQ(settings.stringValue(OnboardingModel::kResumeSourceKey), QStringLiteral("computer"));
    m.setPage(Page::practice);
    EXPECT_EQ(settings.intValue(OnboardingModel::kResumePageKey), 5);

    settings.setValue(OnboardingModel::kShownKey, true);
    // Privacy would be stored as 9, so the 5 checked below shows that neither the page change nor
    // the explicit save wrote anything.
    m.setPage(Page::privacy);
    m.saveProgress();
    EXPECT_EQ(settings.intValue(OnboardingModel::kResumePageKey), 5) << "nothing is written once shown";
}

// Follows an interrupted run on the computer path across two models that share nothing but the
// settings. The chord has to be stored as well, or the second model would fall back to the connect
// page.
TEST_F(OnboardingModelTest, CloseOnLoginOfTheComputerPathResumesThere)
{
    storeChord(QStringLiteral("dictation"), kChord);
    OnboardingModel &m = makeModel();
    // Restores first, which opens the gate for the saves that follow.
    m.sheetShown();
    m.setSource(Source::computer);
    m.setPage(Page::connect);
    m.setComputerConfigured(true);
    m.saveProgress();
    m.step(+1);
    ASSERT_EQ(m.page(), Page::login);
    // The model does not close the sheet itself; it asks for that through this signal, which must
    // come exactly once.
    QSignalSpy dismissed(&m, &OnboardingModel::dismissRequested);
    log.clear();
    m.close();
    // Closing disarms the practice and logs no settings write.
    EXPECT_EQ(log, QStringList{"reset"});
    EXPECT_EQ(dismissed.count(), 1);
    // Called by hand here, since no sheet exists to report that it is gone.
    m.sheetGone();
    EXPECT_EQ(settings.intValue(OnboardingModel::kResumePageKey), 2);
    EXPECT_EQ(settings.stringValue(OnboardingModel::kResumeSourceKey), QStringLiteral("computer"));
    EXPECT_EQ(settings.boolValue(OnboardingModel::kResumeComputerConfiguredKey), true);

    // This replaces the first model, so m must not be used from here on.
    OnboardingModel &again = makeModel();
    again.sheetShown();
    EXPECT_EQ(again.page(), Page::login);
    EXPECT_EQ(again.source(), Source::computer);
    EXPECT_TRUE(again.computerConfigured());
}

// Finishing sets the shown flag and returns the resume page to 0, but keeps source and
// confirmation.
TEST_F(OnboardingModelTest, FinishMarksDoneShowsHomeAndKeepsThePath)
{
    settings.setValue(OnboardingModel::kResumeSourceKey, QStringLiteral("computer"));
    settings.setValue(OnboardingModel::kResumeComputerConfiguredKey, true);
    settings.setValue(OnboardingModel::kResumePageKey, qint64(10));
    // Without a stored chord the restored page would be connect instead of finish, and the
    // assertion below would stop the test.
    storeChord(QStringLiteral("dictation"), kChord);
    OnboardingModel &m = makeModel();
    m.sheetShown();
    ASSERT_EQ(m.page(), Page::finish);
    QSignalSpy dismissed(&m, &OnboardingModel::dismissRequested);
    log.clear();
    m.finish();
    // The order is part of the check: the practice is disarmed before anything is stored, and the
    // main window turns to home last. The source and confirmation keys do not appear, so they were
    // not written again.
    EXPECT_EQ(log, (QStringList{"reset", "set onboarding.shown", "set onboarding.resume.page", "page home"}));
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(settings.boolValue(OnboardingModel::kShownKey), true);
    EXPECT_EQ(settings.intValue(OnboardingModel::kResumePageKey), 0);
    EXPECT_EQ(settings.stringValue(OnboardingModel::kResumeSourceKey), QStringLiteral("computer"));
    EXPECT_EQ(settings.boolValue(OnboardingModel::kResumeComputerConfiguredKey), true);
    // The model still stands on the finish page, whose number is 10. The shown flag keeps this
    // late call from replacing the 0.
    m.sheetGone();
    EXPECT_EQ(settings.intValue(OnboardingModel::kResumePageKey), 0) << "a finished onboarding saves no more";
}

// A step that changes the page first disarms the practice, stops scanning and drops a pending
// search. A step beyond either end has no side effects at all.
TEST_F(OnboardingModelTest, StepMovesWithinTheEightPagesAndDisarmsFirst)
{
    OnboardingModel &m = makeModel();
    m.sheetShown();
    log.clear();
    m.step(-1);
    EXPECT_EQ(m.page(), Page::welcome);
    EXPECT_TRUE(log.isEmpty()) << "Back on the first page does nothing";
    EXPECT_TRUE(ble.operations.isEmpty());

    // Set so that the step has a request to drop; the scan stop below is expected with it.
    m.setPendingSearch(true);
    m.step(+1);
    EXPECT_EQ(m.page(), Page::connect);
    EXPECT_FALSE(m.pendingSearch());
    EXPECT_EQ(ble.operations, QStringList{"stopScan"});
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("reset"))
        << "disarmed before the page changes: " << log.join(", ").toStdString();
    EXPECT_EQ(log.at(1), QStringLiteral("set onboarding.resume.page"));

    // The device is not connected here, yet the steps go through: step does not consult
    // canContinue, so whoever offers Continue has to ask first.
    QList<Page> visited{m.page()};
    // Ten steps are more than the six left after connect, so the loop also runs into the end.
    // Repeated pages are not added to the list.
    for (int i = 0; i < 10; ++i) {
        m.step(+1);
        if (visited.last() != m.page())
            visited << m.page();
    }
    EXPECT_EQ(visited, (QList<Page>{Page::connect, Page::login, Page::permissions, Page::howTo, Page::practice,
                                    Page::privacy, Page::finish}));
    log.clear();
    m.step(+1);
    EXPECT_TRUE(log.isEmpty()) << "Continue past the last page does nothing";
    m.step(-1);
    EXPECT_EQ(m.page(), Page::privacy);
}

// Each page has its own conditions for Continue. Connect and permissions depend on the chosen
// source, login on the services, and the remaining pages on an idle dictation.
TEST_F(OnboardingModelTest, CanContinueByPage)
{
    // setUp runs against the model of its own row, after source and page are set.
    struct Case {
        QString name;
        Page page;
        Source source;
        std::function<void()> setUp;
        bool expected;
    };
    // Rows that expect false mostly leave one condition unmet, so a failure points to that
    // condition. The lambdas reach the model through the fixture's pointer at call time, because
    // the model of a row does not exist yet when the table is built.
    const QList<Case> cases{
        {"connect, hardware, not connected", Page::connect, Source::hardware, [] {}, false},
        {"connect, hardware, connected", Page::connect, Source::hardware, [this] { ble.setConnected(true); }, true},
        {"connect, hardware, updating firmware", Page::connect, Source::hardware,
         [this] {
             // Connected on purpose, so that the firmware update is the one thing in the way.
             ble.setConnected(true);
             ble.setFirmwareUpdating(true);
         },
         false},
        {"connect, hardware, dictating", Page::connect, Source::hardware,
         [this] {
             ble.setConnected(true);
             coordinator.setState(State::streaming);
         },
         false},
        {"connect, computer, ready", Page::connect, Source::computer,
         [this] {
             storeChord("dictation", kChord);
             model->setComputerConfigured(true);
         },
         true},
        {"connect, computer, updating firmware", Page::connect, Source::computer,
         [this] {
             // Chord and confirmation are in place, yet the update still blocks, although this
             // path does not use the device for input.
             storeChord("dictation", kChord);
             model->setComputerConfigured(true);
             ble.setFirmwareUpdating(true);
         },
         false},
        {"connect, computer, processing", Page::connect, Source::computer,
         [this] {
             storeChord("dictation", kChord);
             model->setComputerConfigured(true);
             coordinator.setState(State::postProcessing);
         },
         false},
        {"connect, computer, not confirmed", Page::connect, Source::computer,
         [this] { storeChord("dictation", kChord); }, false},
        {"connect, computer, no microphone", Page::connect, Source::computer,
         [this] {
             storeChord("dictation", kChord);
             model->setComputerConfigured(true);
             // The computer path records through the computer's microphone, so this grant counts
             // here; the hardware row under permissions passes without it.
             permissions.setGrants(false, true);
         },
         false},
        {"connect, computer, chord conflicts with undo", Page::connect, Source::computer,
         [this] {
             // The confirmation alone is not enough: the conflict is looked up again in the
             // current settings.
             storeChord("dictation", kChord);
             storeChord("undo", kChord);
             model->setComputerConfigured(true);
         },
         false},
        {"login, dictation not ready", Page::login, Source::hardware, [this] { dictationReady = false; }, false},
        {"login, translation on, own keys, no polish key", Page::login, Source::hardware, [this] { translate = true; },
         false},
        {"login, translation on, polish key", Page::login, Source::hardware,
         [this] {
             // With translation on, the login page wants either a polish key or the managed
             // service; the row after this one passes with an empty key because managed is set.
             translate = true;
             polishKey = "sk-1";
         },
         true},
        {"login, translation on, hosted", Page::login, Source::hardware,
         [this] {
             translate = true;
             managed = true;
         },
         true},
        {"login, translation off", Page::login, Source::hardware, [] {}, true},
        {"login ignores a running dictation", Page::login, Source::hardware,
         [this] { coordinator.setState(State::streaming); }, true},
        {"permissions, hardware needs no microphone", Page::permissions, Source::hardware,
         [this] {
             // The device has to be connected on this page too, as the row without any device
             // shows.
             ble.setConnected(true);
             permissions.setGrants(false, true);
         },
         true},
        {"permissions, no accessibility", Page::permissions, Source::hardware,
         [this] {
             ble.setConnected(true);
             permissions.setGrants(true, false);
         },
         false},
        {"permissions, device gone", Page::permissions, Source::hardware, [] {}, false},
        {"permissions, computer needs the microphone", Page::permissions, Source::computer,
         [this] {
             storeChord("dictation", kChord);
             model->setComputerConfigured(true);
             permissions.setGrants(false, true);
         },
         false},
        {"welcome idle", Page::welcome, Source::hardware, [] {}, true},
        {"howTo idle", Page::howTo, Source::hardware, [] {}, true},
        {"practice during a take", Page::practice, Source::hardware,
         [this] { coordinator.setState(State::connecting); }, false},
        {"privacy while reviewing", Page::privacy, Source::hardware, [this] { coordinator.setState(State::reviewing); },
         false},
        {"finish idle", Page::finish, Source::hardware, [] {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (const QString &key : settings.keys())
            settings.remove(key);
        // Fakes and flags keep their values between rows, so each is put back before the next
        // model is built.
        ble.setConnected(false);
        ble.setFirmwareUpdating(false);
        coordinator.setState(State::idle);
        permissions.setGrants(true, true);
        dictationReady = true;
        managed = false;
        translate = false;
        polishKey.clear();
        // The model is not restored, so setting source and page writes nothing to settings.
        OnboardingModel &m = makeModel();
        m.setSource(c.source);
        m.setPage(c.page);
        // Has to come last: several setups call the new model, and the others must act on it
        // through its signals or later queries.
        c.setUp();
        EXPECT_EQ(m.canContinue(), c.expected);
    }
}

// The lookup goes through the gestures in a fixed order, key1Tap, key2Tap, key1Hold, key2Hold, and
// returns the first one bound to a voice action. Dictation and translation both count as such, so
// key2Tap with translation wins over key1Hold with dictation.
TEST_F(OnboardingModelTest, VoiceKeySlotTable)
{
    struct Case {
        QString name;
        QMap<QString, QVariant> stored; // gesture name → stored value
        std::optional<DeviceGesture> expected;
    };
    // Absent, unknown and wrongly typed values all fall back to the default of the gesture, which
    // for key1Tap is a voice action. The retired name is different: it is recognised, so the
    // gesture counts as taken and the search goes on.
    const QList<Case> cases{
        {"nothing stored", {}, DeviceGesture::key1Tap},
        {"key1Tap elsewhere, key2Tap dictation",
         {{"key1Tap", "command"}, {"key2Tap", "dictation"}},
         DeviceGesture::key2Tap},
        {"taps before holds",
         {{"key1Tap", "none"}, {"key2Tap", "translation"}, {"key1Hold", "dictation"}},
         DeviceGesture::key2Tap},
        {"the retired Return binding is skipped, not defaulted",
         {{"key1Tap", "injectCommandReturn"}, {"key2Tap", "injectKey"}, {"key2Hold", "dictation"}},
         DeviceGesture::key2Hold},
        {"unknown text is the default", {{"key1Tap", "dictate!"}}, DeviceGesture::key1Tap},
        {"a value of another type counts as nothing stored", {{"key1Tap", true}}, DeviceGesture::key1Tap},
        {"every gesture bound elsewhere",
         {{"key1Tap", "command"}, {"key2Tap", "injectKey"}, {"key1Hold", "undoInjection"}, {"key2Hold", "none"}},
         std::nullopt},
        {"every gesture retired",
         {{"key1Tap", "injectCommandReturn"},
          {"key2Tap", "injectCommandReturn"},
          {"key1Hold", "injectCommandReturn"},
          {"key2Hold", "injectCommandReturn"}},
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (const QString &key : settings.keys())
            settings.remove(key);
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            settings.setValue(QStringLiteral("device.action.") + it.key(), it.value());
        EXPECT_EQ(OnboardingModel::voiceKeySlot(settings), c.expected);
    }
}

// The dictation chord is compared with the other slots, and the label of the first equal one is
// returned. Command comes before undo, so a chord that equals both is reported as command.
TEST_F(OnboardingModelTest, ShortcutConflictNamesTheFirstSlot)
{
    struct Case {
        QString name;
        QString dictation, command, switchNext, undo;
        std::optional<QString> expected;
    };
    // Chords are compared after parsing, so the order of modifiers is irrelevant and two identical
    // unparsable texts do not conflict. Equality covers the whole chord: two modifiers do not
    // clash with the same two modifiers plus a key.
    const QList<Case> cases{
        {"no dictation chord", {}, kChord, {}, {}, std::nullopt},
        {"unparsable dictation chord", "key49", "key49", {}, {}, std::nullopt},
        {"equal to command and undo", kChord, kChord, {}, kChord, QStringLiteral("命令")},
        {"equal to undo", kChord, {}, {}, kChord, QStringLiteral("撤销上次注入")},
        {"equal to switchNext", kChord, {}, kChord, {}, QStringLiteral("切换编辑器")},
        {"modifier order does not matter", kChord, "leftOption+leftControl+key49", {}, {}, QStringLiteral("命令")},
        {"modifiers only against the same modifiers", kModsOnly, kModsOnly, {}, {}, QStringLiteral("命令")},
        {"modifiers only against modifiers plus a key", kModsOnly, kChord, {}, {}, std::nullopt},
        {"another slot unparsable", kChord, "bogus", {}, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (const QString &key : settings.keys())
            settings.remove(key);
        // The variable name slots needs a build without Qt's lowercase keyword macros, since Qt
        // otherwise defines slots as an empty macro.
        const QList<QPair<QString, QString>> slots{
            {"dictation", c.dictation}, {"command", c.command}, {"switchNext", c.switchNext}, {"undo", c.undo}};
        for (const auto &[slot, chord] : slots) {
            if (!chord.isEmpty())
                storeChord(slot, chord);
        }
        // Gets the same chord as dictation in each row; if this slot were compared, the rows
        // without a conflict would report one.
        storeChord("translation", c.dictation); // never consulted
        EXPECT_EQ(OnboardingModel::shortcutConflict(settings), c.expected);
    }
}

// The conditions are checked in the order source, dictation service, polish key, accessibility,
// voice key, and the first failure is returned. The list of reads shows that later services are
// not queried after a failure.
TEST_F(OnboardingModelTest, PracticeReadyStopsAtTheFirstFailingCondition)
{
    struct Case {
        QString name;
        std::function<void()> setUp;
        std::optional<OnboardingPracticeBlock> block;
        QStringList reads;
    };
    // The managed flag and the polish key are read only when translation is on. In the voice key
    // row just key1Tap is bound elsewhere, which already leaves no voice key: the defaults of the
    // other gestures do not fill in.
    const QList<Case> cases{
        {"device not connected", [this] { ble.setConnected(false); }, OnboardingPracticeBlock::source, {}},
        {"dictation service",
         [this] { dictationReady = false; },
         OnboardingPracticeBlock::dictationService,
         {"dictation"}},
        {"polish key",
         [this] { translate = true; },
         OnboardingPracticeBlock::polishKey,
         {"dictation", "translate", "managed", "polishKey"}},
        {"accessibility",
         [this] { permissions.setGrants(true, false); },
         OnboardingPracticeBlock::accessibility,
         {"dictation", "translate"}},
        {"no voice key",
         [this] { settings.setValue("device.action.key1Tap", "command"); },
         OnboardingPracticeBlock::voiceKey,
         {"dictation", "translate"}},
        {"ready", [] {}, std::nullopt, {"dictation", "translate"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (const QString &key : settings.keys())
            settings.remove(key);
        // Gives each row the same complete state, from which its setup takes one thing away.
        makeEverythingReady();
        translate = false;
        OnboardingModel &m = makeModel();
        c.setUp();
        // Cleared after the setup, since building the model or changing a fake may already have
        // queried readiness.
        reads.clear();
        EXPECT_EQ(m.practiceBlock(), c.block);
        EXPECT_EQ(reads, c.reads);
    }

    // The computer path needs no device key.
    for (const QString &key : settings.keys())
        settings.remove(key);
    // The same binding that blocked the hardware path in the table must not matter here.
    settings.setValue("device.action.key1Tap", "command");
    storeChord("dictation", kChord);
    OnboardingModel &m = makeModel();
    m.setSource(Source::computer);
    m.setComputerConfigured(true);
    EXPECT_TRUE(m.practiceReady());
}

// Arming logs "begin" with source and scenario, disarming logs "reset". The test runs through what
// may switch between the two while the sheet is open.
TEST_F(OnboardingModelTest, PracticeIsArmedOnlyOnThePracticePageWhenReady)
{
    makeEverythingReady();
    OnboardingModel &m = makeModel();
    m.sheetShown();
    log.clear();
    m.setPage(Page::practice);
    EXPECT_EQ(log.last(), QStringLiteral("begin hardware message"));
    // Several things change when the page opens, but they must lead to a single arming.
    EXPECT_EQ(log.count(QStringLiteral("begin hardware message")), 1);

    const QList<QPair<OnboardingShowcase, QString>> showcases{
        {OnboardingShowcase::structure, "begin hardware todo"},
        {OnboardingShowcase::translation, "begin hardware email"},
        {OnboardingShowcase::correction, "begin hardware message"}};
    // A new showcase begins again directly with its scenario, without a reset in between. Cleanup
    // and correction share the message scenario, so the list starts with two others to make each
    // change visible.
    for (const auto &[showcase, expected] : showcases) {
        log.clear();
        m.setShowcase(showcase);
        EXPECT_EQ(log, QStringList{expected});
    }
    log.clear();
    m.setShowcase(OnboardingShowcase::correction);
    EXPECT_TRUE(log.isEmpty()) << "no reaction without a change";

    // The inputs of readiness re-arm or disarm.
    log.clear();
    // Losing the device disarms at once; its return arms again with the showcase still selected.
    ble.setConnected(false);
    EXPECT_EQ(log, QStringList{"reset"});
    log.clear();
    ble.setConnected(true);
    EXPECT_EQ(log, QStringList{"begin hardware message"});
    log.clear();
    permissions.setGrants(true, false);
    EXPECT_EQ(log, QStringList{"reset"});
    log.clear();
    permissions.setGrants(true, false);
    EXPECT_TRUE(log.isEmpty()) << "a refresh that changed nothing does not re-arm";
    // Accessibility is already missing, so the practice stays disarmed; the microphone change must
    // not cause even another reset.
    permissions.setGrants(false, false);
    EXPECT_TRUE(log.isEmpty()) << "the microphone only matters on the computer path";

    log.clear();
    // Entering privacy also saves the page, so just the last entry is compared: the practice ends
    // up disarmed.
    m.setPage(Page::privacy);
    EXPECT_EQ(log.last(), QStringLiteral("reset"));
}

// The counterpart to the hardware path, where a microphone change has no effect: here the same
// grant switches the practice off and on again.
TEST_F(OnboardingModelTest, MicrophoneChangesReArmOnTheComputerPath)
{
    storeChord("dictation", kChord);
    OnboardingModel &m = makeModel();
    m.sheetShown();
    m.setSource(Source::computer);
    // Without the confirmation the source would not count as ready, and opening the page would not
    // arm anything.
    m.setComputerConfigured(true);
    m.setPage(Page::practice);
    ASSERT_EQ(log.last(), QStringLiteral("begin computer message"));
    log.clear();
    permissions.setGrants(false, true);
    EXPECT_EQ(log, QStringList{"reset"});
    log.clear();
    permissions.setGrants(true, true);
    EXPECT_EQ(log, QStringList{"begin computer message"});
}

// A search requested while Bluetooth is off waits for the adapter. The request is used up by the
// first start, is dropped when the page is left, and has no effect on the computer path.
TEST_F(OnboardingModelTest, PendingSearchStartsOnceWhenBluetoothComesOn)
{
    OnboardingModel &m = makeModel();
    m.sheetShown();
    m.setPage(Page::connect);
    m.setPendingSearch(true);
    ble.setPoweredOn(true);
    // This is the whole list of operations, so opening the sheet and setting the page caused none.
    EXPECT_EQ(ble.operations, QStringList{"startScan"});
    EXPECT_FALSE(m.pendingSearch());
    // Switching off and on again repeats the trigger without a request.
    ble.setPoweredOn(false);
    ble.setPoweredOn(true);
    EXPECT_EQ(ble.operations, QStringList{"startScan"}) << "no second search without a new request";

    // Leaving the page first clears the request.
    ble.setPoweredOn(false);
    m.setPendingSearch(true);
    m.step(+1);
    // The step itself has recorded a stopScan, which is removed so that the check below sees only
    // what the adapter change causes.
    ble.operations.clear();
    ble.setPoweredOn(true);
    EXPECT_TRUE(ble.operations.isEmpty());

    // Not on the computer path.
    ble.setPoweredOn(false);
    m.setPage(Page::connect);
    // The request is made after the change of source, so it is really pending when Bluetooth comes
    // on.
    m.setSource(Source::computer);
    m.setPendingSearch(true);
    ble.setPoweredOn(true);
    EXPECT_TRUE(ble.operations.isEmpty());
}

// Covers both ends of a presentation: sheetShown and sheetGone each have several effects, and
// together they must leave progress that can be resumed.
TEST_F(OnboardingModelTest, ShownRestoresRefreshesAndArmsGoneSavesAndDisarms)
{
    makeEverythingReady();
    settings.setValue(OnboardingModel::kResumePageKey, qint64(5));
    OnboardingModel &m = makeModel();
    // Taken after construction, so a refresh by the constructor would not count; showing the sheet
    // adds exactly one.
    const int refreshes = permissions.refreshCount;
    m.sheetShown();
    EXPECT_EQ(permissions.refreshCount, refreshes + 1);
    EXPECT_EQ(m.page(), Page::practice);
    // The restored page is practice and everything is ready, so showing the sheet is enough to arm
    // it.
    EXPECT_EQ(log.last(), QStringLiteral("begin hardware message"));

    m.setPendingSearch(true);
    log.clear();
    ble.operations.clear();
    m.sheetGone();
    EXPECT_FALSE(m.pendingSearch());
    EXPECT_EQ(ble.operations, QStringList{"stopScan"});
    EXPECT_EQ(log.last(), QStringLiteral("reset"));
    // Still practice, so the next presentation would resume on the same page.
    EXPECT_EQ(settings.intValue(OnboardingModel::kResumePageKey), 5);
}

// The help text joins label and account value with a line break and adds the device name after a
// middle dot when one is connected.
TEST_F(OnboardingModelTest, ConnectionMarkTexts)
{
    OnboardingModel &m = makeModel();
    EXPECT_EQ(m.connectionLabel(), QStringLiteral("设备待连接"));
    EXPECT_EQ(m.connectionValue(), QStringLiteral("账号未登录"));
    EXPECT_EQ(m.connectionHelp(), QStringLiteral("设备待连接\n账号未登录"));
    ble.setConnected(true);
    ble.setDeviceName(QStringLiteral("Quillon E73"));
    EXPECT_EQ(m.connectionLabel(), QStringLiteral("设备已连接"));
    EXPECT_EQ(m.connectionHelp(), QStringLiteral("设备已连接 · Quillon E73\n账号未登录"));
    // The device is still connected at this point, but the computer path shows neither its state
    // nor its name.
    m.setSource(Source::computer);
    EXPECT_EQ(m.connectionLabel(), QStringLiteral("电脑输入"));
    EXPECT_EQ(m.connectionHelp(), QStringLiteral("电脑输入\n账号未登录"));
}

// Raw values are the numbers kept in settings, positions count the existing pages. Privacy has raw
// value 9 but position 6, because 6 to 8 are gaps.
TEST_F(OnboardingModelTest, PagesRawValuesAndTitles)
{
    // The conversion is strict: gaps and numbers outside the range yield no page. Mapping 6 to 8
    // to practice and clamping larger numbers is left to restoring.
    for (qint64 raw : {6, 7, 8, -1, 11})
        EXPECT_EQ(OnboardingPages::fromRaw(raw), std::nullopt) << raw;
    EXPECT_EQ(OnboardingPages::fromRaw(9), Page::privacy);
    EXPECT_EQ(OnboardingPages::position(Page::privacy), 6);
    // Welcome and finish provide no title for the Continue button; the dash marks them, so the
    // list also shows where titles are missing.
    QStringList titles;
    for (Page page : OnboardingPages::all())
        titles << OnboardingPages::continueTitle(page).value_or(QStringLiteral("-"));
    EXPECT_EQ(titles, (QStringList{"-", "继续", "继续", "看看怎么用", "我来试试", "继续", "继续", "-"}));
}
