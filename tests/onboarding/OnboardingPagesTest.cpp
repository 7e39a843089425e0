#include "OnboardingFixture.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/onboarding/OnboardingAccent.h"
#include "ui/onboarding/OnboardingNotice.h"
#include "ui/onboarding/OnboardingPermission.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/onboarding/pages/OnboardingDeviceConnectPage.h"
#include "ui/onboarding/pages/OnboardingDevicePhoto.h"
#include "ui/onboarding/pages/OnboardingPracticePages.h"
#include "ui/onboarding/pages/OnboardingVoiceDemo.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>

using Page = OnboardingPage;
using Source = OnboardingPractice::Source;
using State = AppController::DictationState;

namespace {

const QString kPagesChord = QStringLiteral("leftControl+leftOption+key49");

// Adds page-level helpers to the fixture. They work on the fixture's current sheet, and a test
// that calls sheetOn again gets a new one, so pointers taken from the earlier sheet must not be
// used after that.
class OnboardingPagesTest : public OnboardingFixture {
protected:
    // The sheet on a page, shown, with the path given.
    OnboardingSheet &sheetOn(Page page, Source source = Source::hardware)
    {
        // Page and path are stored as resume values before the sheet is made, because that is how
        // it learns where to open; no test has to click its way there.
        settings.setValue(OnboardingModel::kResumePageKey, qint64(page));
        settings.setValue(OnboardingModel::kResumeSourceKey, toString(source));
        OnboardingSheet &s = makeSheet();
        s.show();
        drainEvents();
        return s;
    }
    template <typename T = QWidget> T *child(const QString &name)
    {
        return WidgetTestKit::requireChild<T>(sheet.get(), name);
    }
    void click(const QString &name)
    {
        auto *button = child<QPushButton>(name);
        // A fatal assertion leaves only this helper, not the calling test, so the test goes on
        // after a button was not found.
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }
};

} // namespace

TEST_F(OnboardingPagesTest, WelcomeButtonsChooseThePathThenConnect)
{
    for (const auto &[name, source] : {std::pair{QStringLiteral("onboarding.start.computer"), Source::computer},
                                       std::pair{QStringLiteral("onboarding.start.hardware"), Source::hardware}}) {
        // Opened on the opposite path, so that choosing a path is a real change and sourceChanged
        // is emitted in both rounds.
        sheetOn(Page::welcome, source == Source::computer ? Source::hardware : Source::computer);
        EXPECT_FALSE(child<QLabel>("onboarding.legend.key1")->text().isEmpty());
        QList<QString> order;
        QObject::connect(&sheet->model(), &OnboardingModel::sourceChanged, [&] { order << "source"; });
        QObject::connect(&sheet->model(), &OnboardingModel::pageChanged, [&] { order << "page"; });
        click(name);
        EXPECT_EQ(sheet->model().source(), source);
        EXPECT_EQ(sheet->model().page(), Page::connect);
        // The path must be set before the page moves, since the connect page depends on it: a
        // device search for hardware, a shortcut for the computer.
        EXPECT_EQ(order, (QList<QString>{"source", "page"}));
    }
}

// Connecting from a row is a fixed sequence: stop the scan, stop the silent reconnect, clear the
// user-initiated disconnect flag, then connect to the id in upper case without braces. After that
// come the guards in connectDevice and the page's look while connecting and once connected.
TEST_F(OnboardingPagesTest, DeviceRowsConnectInOrderAndOnlyForListedDevices)
{
    ble.setPoweredOn(true);
    const QUuid id = QUuid::createUuid();
    ble.setDiscovered({{id, QStringLiteral("Quillon E73"), -50}});
    sheetOn(Page::connect);
    auto *row = child<QPushButton>("onboarding.device.connect");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(), QStringLiteral("连接 Quillon E73"));
    // Opening the page may already have recorded calls, so the list starts empty here. The flag is
    // set to true so that its clearing can be seen.
    ble.operations.clear();
    ble.userInitiated = true;
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(ble.operations, (QStringList{"stopScan", "stopSilentReconnect", "userInitiatedDisconnect false",
                                           "connect " + id.toString(QUuid::WithoutBraces).toUpper()}));
    EXPECT_FALSE(ble.userInitiated) << "cleared before connecting";

    auto *page = sheet->pageContent();
    ASSERT_TRUE(page);
    ble.operations.clear();
    ble.setFirmwareUpdating(true);
    // Called directly, past the row button, so that the guard in connectDevice itself is tested
    // and not a disabled widget.
    static_cast<OnboardingDeviceConnectPage *>(page)->connectDevice(id);
    EXPECT_TRUE(ble.operations.isEmpty()) << "nothing while updating";
    ble.setFirmwareUpdating(false);
    static_cast<OnboardingDeviceConnectPage *>(page)->connectDevice(QUuid::createUuid());
    EXPECT_TRUE(ble.operations.isEmpty()) << "nothing for a device no longer listed";

    ble.setConnecting(true);
    drainEvents();
    row = child<QPushButton>("onboarding.device.connect");
    EXPECT_EQ(row->text(), QStringLiteral("连接中…"));
    EXPECT_FALSE(row->isEnabled());
    EXPECT_FALSE(child<QPushButton>("onboarding.device.search")->isEnabled());

    ble.setConnecting(false);
    ble.setDeviceName(QStringLiteral("Quillon E73"));
    ble.setConnected(true);
    drainEvents();
    EXPECT_EQ(child<QLabel>("onboarding.device.name")->text(), QStringLiteral("Quillon E73"));
    EXPECT_FALSE(sheet->findChild<QWidget *>("onboarding.device.search"));
}

// A press while Bluetooth is off is remembered: it asks for the central and leaves a pending
// search, which the next power-on turns into one scan. That uses the press up, so a later off and
// on starts nothing.
TEST_F(OnboardingPagesTest, SearchWithBluetoothOffStartsWhenItComesOn)
{
    sheetOn(Page::connect);
    EXPECT_EQ(child<QLabel>("onboarding.device.status")->text(), QStringLiteral("请先在桌面的蓝牙设置中打开蓝牙。"));
    click("onboarding.device.search");
    EXPECT_EQ(ble.operations.last(), QStringLiteral("ensureCentral"));
    EXPECT_TRUE(sheet->model().pendingSearch());
    ble.operations.clear();
    ble.setPoweredOn(true);
    EXPECT_EQ(ble.operations, QStringList{"startScan"});
    ble.setScanning(true);
    drainEvents();
    EXPECT_EQ(child<QPushButton>("onboarding.device.search")->text(), QStringLiteral("搜索中…"));
    ble.setScanning(false);
    ble.setPoweredOn(false);
    ble.setPoweredOn(true);
    EXPECT_EQ(ble.operations, QStringList{"startScan"}) << "no second search without a press";

    // Denied: the button stays enabled and shows the help instead of searching.
    ble.setAuthDenied(true);
    drainEvents();
    EXPECT_TRUE(child<QPushButton>("onboarding.device.search")->isEnabled());
    click("onboarding.device.search");
    EXPECT_EQ(permissions.requests.last(), PermissionManager::kBluetoothPane);
}

// Without a Bluetooth adapter the page says so once, and the troubleshooting disclosure has its arrow.
TEST_F(OnboardingPagesTest, WithoutBluetoothThePageSaysOneThing)
{
    ble.setStatusMessage(QStringLiteral("本机没有可用的蓝牙（需要 BlueZ 蓝牙服务和蓝牙适配器）"));
    sheetOn(Page::connect);
    QLabel *status = child<QLabel>("onboarding.device.status");
    // The label's text may hold a line break that keeps the aside together. It is removed from a
    // copy here, and the label itself is unchanged.
    EXPECT_EQ(status->text().remove(QLatin1Char('\n')), QStringLiteral("本机没有可用的蓝牙（需要 BlueZ 蓝牙服务和蓝牙适配器）"));
    // Laid out as the label lays it out, at its width: no line holds only the aside's last characters ("器）").
    QStringList lines;
    for (const QString &paragraph : status->text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, status->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // A line covers no definite text until its width is set, so the width comes first and the
        // covered range is read after.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(status->contentsRect().width());
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    // Without this an empty layout would pass, as the loop below would have nothing to check.
    ASSERT_GE(lines.size(), 1);
    for (const QString &line : lines)
        EXPECT_GT(line.trimmed().size(), 2) << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(sheet->findChild<QLabel *>("onboarding.device.message")) << "was said again under the button";
    QStringList shown;
    // Visibility is asked relative to the sheet, so hidden labels do not count. Exactly one shown
    // label may mention Bluetooth.
    for (const QLabel *label : sheet->findChildren<QLabel *>())
        if (label->isVisibleTo(sheet.get()) && label->text().contains(QStringLiteral("蓝牙")))
            shown.append(label->text());
    EXPECT_EQ(shown.size(), 1) << shown.join(QStringLiteral(" / ")).toStdString();

    auto *disclosure = child<QPushButton>("onboarding.device.help");
    EXPECT_EQ(disclosure->text(), QStringLiteral("没有亮灯或找不到设备？"));
    ASSERT_FALSE(disclosure->icon().isNull()) << "a disclosure has its arrow";
    const QImage folded = disclosure->icon().pixmap(10, 10).toImage();
    click("onboarding.device.help");
    EXPECT_TRUE(child<QLabel>("onboarding.device.help.text")->isVisibleTo(sheet.get()));
    EXPECT_NE(disclosure->icon().pixmap(10, 10).toImage(), folded) << "the arrow turns when open";
}

// Confirming needs a chord that no other action uses and a granted microphone. The confirmation is
// written to the settings, and losing the microphone later disables the button without undoing it.
TEST_F(OnboardingPagesTest, ComputerPathConfirmsAConflictFreeChord)
{
    storeChord("dictation", kPagesChord);
    storeChord("undo", kPagesChord);
    sheetOn(Page::connect, Source::computer);
    EXPECT_EQ(child<QLabel>("onboarding.shortcut.display")->text().count(" + "), 2);
    auto *conflict = child<OnboardingNotice>("onboarding.shortcut.conflict");
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->textLabel()->text(), QStringLiteral("这个组合也绑定了「撤销上次注入」，请换一个快捷键。"));
    auto *confirm = child<QPushButton>("onboarding.shortcut.confirm");
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(confirm->text(), QStringLiteral("使用这个快捷键"));

    settings.remove("hotkey.chord.undo");
    drainEvents();
    EXPECT_FALSE(sheet->findChild<OnboardingNotice *>("onboarding.shortcut.conflict"));
    ASSERT_TRUE(confirm->isEnabled());
    log.clear();
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(sheet->model().computerConfigured());
    EXPECT_EQ(settings.boolValue(OnboardingModel::kResumeComputerConfiguredKey), true) << "saved";
    EXPECT_TRUE(log.contains(QStringLiteral("reset"))) << "re-synced";
    EXPECT_EQ(confirm->text(), QStringLiteral("快捷键已选好"));
    EXPECT_TRUE(confirm->isEnabled());
    permissions.setGrants(false, true);
    EXPECT_FALSE(confirm->isEnabled()) << "the microphone went away";

    click("onboarding.shortcut.back");
    EXPECT_EQ(sheet->model().source(), Source::hardware);
    EXPECT_TRUE(sheet->model().computerConfigured()) << "kept for a return";
}

// Hardware lists Bluetooth and not the microphone, the computer path the reverse. Changing the
// path on the open page swaps the rows without a new sheet.
TEST_F(OnboardingPagesTest, PermissionRowsByPath)
{
    sheetOn(Page::permissions, Source::hardware);
    EXPECT_TRUE(sheet->findChild<QWidget *>("onboarding.permission.bluetooth"));
    EXPECT_FALSE(sheet->findChild<QWidget *>("onboarding.permission.microphone"));
    EXPECT_TRUE(child("onboarding.permission.accessibility"));
    EXPECT_TRUE(child("onboarding.permission.screen"));
    sheet->model().setSource(Source::computer);
    drainEvents();
    EXPECT_TRUE(sheet->findChild<QWidget *>("onboarding.permission.microphone"));
    EXPECT_FALSE(sheet->findChild<QWidget *>("onboarding.permission.bluetooth"));
}

// Follows what flipping each row asks for. The checks build on running totals of requests and
// polls, so the order of the flips matters: inserting one can shift the counts after it.
TEST_F(OnboardingPagesTest, PermissionRequestsAndManagement)
{
    permissions.setGrants(true, false, false, true);
    sheetOn(Page::permissions, Source::hardware);
    auto flip = [&](const QString &row) {
        auto *permission = child<OnboardingPermission>(row);
        QTest::mouseClick(permission->toggle(), Qt::LeftButton);
        drainEvents();
    };
    // Bluetooth not denied: the central is created, then the poll.
    flip("onboarding.permission.bluetooth");
    EXPECT_EQ(ble.operations.last(), QStringLiteral("ensureCentral"));
    EXPECT_EQ(permissions.pollStarts, 1);
    ble.setAuthDenied(true);
    flip("onboarding.permission.bluetooth");
    EXPECT_EQ(permissions.requests.last(), PermissionManager::kBluetoothPane);
    EXPECT_EQ(permissions.pollStarts, 2);
    flip("onboarding.permission.accessibility");
    EXPECT_EQ(permissions.requests.last(), PermissionManager::kAccessibilityPane);
    // Screen already granted: only a refresh; switching it off shows the help.
    const int refreshes = permissions.refreshCount;
    const QStringList before = permissions.requests;
    flip("onboarding.permission.screen");
    EXPECT_EQ(permissions.requests, before + QStringList{PermissionManager::kScreenPane}) << "switched off: help";
    permissions.setGrants(true, false, false, false);
    drainEvents();
    flip("onboarding.permission.screen");
    EXPECT_GT(permissions.refreshCount, refreshes);
    EXPECT_EQ(permissions.requests.last(), PermissionManager::kScreenPane) << "still missing: help";
    // Five flips, three polls: the two Bluetooth flips started two, so the other three together
    // started one more.
    EXPECT_EQ(permissions.pollStarts, 3);
}

// The row is offered when the desktop switch is off as the sheet is built, hence two sheets.
// Switching on is carried out by the permission manager, but switching off is left to the user:
// the second click leaves the enable count at 1 and requests the pane that explains how.
TEST_F(OnboardingPagesTest, AssistiveTechnologiesAreOfferedWhereTheDesktopSwitchIsOff)
{
    sheetOn(Page::permissions);
    ASSERT_TRUE(child("onboarding.permission.accessibility"));
    EXPECT_FALSE(sheet->findChild<QWidget *>("onboarding.permission.assistiveTechnologies")) << "already on";

    permissions.setAssistiveTechnologies(false);
    sheetOn(Page::permissions);
    auto *row = child<OnboardingPermission>("onboarding.permission.assistiveTechnologies");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->granted());
    bool says = false;
    for (const QLabel *label : row->findChildren<QLabel *>())
        says = says || label->text() == PermissionManager::kAssistiveTechnologiesOffer;
    EXPECT_TRUE(says) << "the row says what the switch does and that it is the whole desktop's";
    EXPECT_EQ(permissions.assistiveEnables, 0) << "showing the offer switches nothing";

    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(permissions.assistiveEnables, 1);
    EXPECT_TRUE(row->granted());
    ASSERT_TRUE(sheet->findChild<QWidget *>("onboarding.permission.assistiveTechnologies")) << "stays, showing on";
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(permissions.assistiveEnables, 1);
    EXPECT_EQ(permissions.requests, QStringList{PermissionManager::kAssistiveTechnologiesPane})
        << "switching the row off only shows how to";
}

// Follows the login page from signed out, through the opened sign-in page, to signed in, and on
// the way checks the note tied to the custom setting. After success the page must change its texts
// but stay where it is.
TEST_F(OnboardingPagesTest, LoginPageFollowsTheAccount)
{
    sheetOn(Page::login);
    EXPECT_EQ(child<QPushButton>("onboarding.login")->text(), QStringLiteral("登录或注册"));
    EXPECT_EQ(child<QLabel>("onboarding.login.cardTitle")->text(), QStringLiteral("用手机号登录"));
    EXPECT_FALSE(sheet->findChild<QWidget *>("onboarding.login.custom"));
    click("onboarding.login");
    ASSERT_EQ(desktop.opened.size(), 1);
    drainEvents();
    EXPECT_EQ(child<QPushButton>("onboarding.login")->text(), QStringLiteral("重新打开登录页"));
    EXPECT_TRUE(child<QLabel>("onboarding.login.pending"));

    settings.setValue("app.useCustom", true);
    drainEvents();
    EXPECT_TRUE(child<QLabel>("onboarding.login.custom"));
    // A plain flag that notifies nobody, so the setting is written and removed afterwards to make
    // the page look again.
    dictationReady = false;
    settings.setValue("app.useCustom", true);
    settings.remove("app.useCustom");
    drainEvents();
    EXPECT_FALSE(sheet->findChild<QWidget *>("onboarding.login.custom"));

    // The service turns the address that was opened into the callback a browser would deliver.
    // Signing in finishes later, so events are pumped until the account reports it.
    account.handleCallback(service.signIn(desktop.opened.last()));
    ASSERT_TRUE(pumpUntil([&] { return account.isLoggedIn(); }));
    drainEvents();
    EXPECT_FALSE(sheet->findChild<QWidget *>("onboarding.login"));
    EXPECT_EQ(child<QLabel>("onboarding.login.cardTitle")->text(), QStringLiteral("登录成功"));
    EXPECT_EQ(child<QLabel>("onboarding.heading.detail")->accessibleName(),
              QStringLiteral("接下来，开启语音输入需要的权限。"));
    EXPECT_EQ(sheet->model().page(), Page::login) << "never moves on by itself";
    account.logout();
    // Waits for the logout request to reach the service, so the test does not normally end with it
    // still under way.
    pumpUntil([&] { return service.requestCount(QStringLiteral("/v1/auth/logout")) > 0; });
}

// Walks one practice through its stages: choosing a showcase, listening, cancelling, a result, and
// two blocked states. The test sets the coordinator's state itself, so after the cancel click it
// moves to idle by hand before checking that the button is gone.
TEST_F(OnboardingPagesTest, PracticeShowcasesFooterAndCancel)
{
    makeEverythingReady();
    sheetOn(Page::practice);
    auto *structure = child<QPushButton>("onboarding.capability.structure");
    EXPECT_TRUE(structure->isEnabled());
    QTest::mouseClick(structure, Qt::LeftButton);
    EXPECT_EQ(sheet->model().showcase(), OnboardingShowcase::structure);
    EXPECT_TRUE(structure->isChecked());
    EXPECT_EQ(log.last(), QStringLiteral("begin hardware todo"));
    auto *page = static_cast<OnboardingPracticePage *>(sheet->pageContent());
    EXPECT_EQ(page->demo()->textLabel()->text(), OnboardingShowcases::sample(OnboardingShowcase::structure));

    coordinator.setState(State::streaming);
    drainEvents();
    EXPECT_FALSE(structure->isEnabled());
    EXPECT_EQ(page->demo()->textLabel()->text(), QStringLiteral("正在听…"));
    log.clear();
    click("onboarding.practice.cancel");
    EXPECT_EQ(log, QStringList{"cancel"});
    coordinator.setState(State::idle);
    drainEvents();
    EXPECT_FALSE(sheet->findChild<QWidget *>("onboarding.practice.cancel"));

    // A result laid out as a list is set smaller.
    OnboardingPractice practice = coordinator.practice();
    // A result and an error can stand together: the recognised text stays in the demo while the
    // notice says that processing did not finish.
    practice.sessionID = QUuid::createUuid();
    practice.result = OnboardingShowcases::exampleResult(OnboardingShowcase::structure);
    practice.error = QStringLiteral("文字处理暂未完成，下面保留识别原文：超时");
    coordinator.setPractice(practice);
    drainEvents();
    EXPECT_EQ(page->demo()->textLabel()->text(), practice.result);
    EXPECT_EQ(page->demo()->textLabel()->font().pixelSize(), 13);
    EXPECT_EQ(child<OnboardingNotice>("onboarding.practice.error")->textLabel()->text(), *practice.error);
    // A single line goes back to the larger size, 15 instead of 13, so the size follows each
    // result and is not kept from the last one.
    practice.result = QStringLiteral("一行");
    coordinator.setPractice(practice);
    EXPECT_EQ(page->demo()->textLabel()->font().pixelSize(), 15);

    // Not ready: what is missing, and the way back.
    settings.setValue("device.action.key1Tap", "command");
    drainEvents();
    EXPECT_EQ(child<QLabel>("onboarding.practice.blocked")->text(), QStringLiteral("先设置一个用于说话的设备按键。"));
    settings.remove("device.action.key1Tap");
    ble.setConnected(false);
    drainEvents();
    EXPECT_EQ(child<QLabel>("onboarding.practice.blocked")->text(), QStringLiteral("先完成前面的设置，再回来试说。"));
    click("onboarding.practice.back");
    EXPECT_EQ(sheet->model().page(), Page::connect);
}

// The demo takes its position from the test's clock, so no real time has to pass. Hiding the sheet
// stops the ticking, and with reduced motion the demo does not tick and shows the finished
// example.
TEST_F(OnboardingPagesTest, TutorialDemoRunsOnTheClockWhileShown)
{
    storeChord("dictation", kPagesChord);
    settings.setValue(OnboardingModel::kResumeComputerConfiguredKey, true);
    sheetOn(Page::howTo, Source::computer);
    auto *demo = child<OnboardingVoiceDemo>("tutorial-computer");
    ASSERT_TRUE(demo);
    EXPECT_TRUE(demo->ticking());
    EXPECT_EQ(demo->textLabel()->text(), QStringLiteral("说的话会出现在这里"));
    // The clock is moved by hand and refresh then brings the demo to the new moment. At 1450 ms
    // the key is down; at 2450 ms it is up again and the recording display is shown.
    clock.advance(std::chrono::milliseconds(1450));
    demo->refresh();
    EXPECT_TRUE(demo->keyCap()->pressed());
    clock.advance(std::chrono::milliseconds(1000));
    demo->refresh();
    EXPECT_FALSE(demo->keyCap()->pressed());
    ASSERT_TRUE(demo->hud());
    EXPECT_EQ(demo->hud()->accessibleName(), QStringLiteral("演示：正在收音"));
    sheet->model().setSource(Source::hardware);
    drainEvents();
    EXPECT_TRUE(child<OnboardingVoiceDemo>("tutorial-hardware")) << "a new path builds a new demo";
    sheet->hide();
    EXPECT_FALSE(child<OnboardingVoiceDemo>("tutorial-hardware")->ticking());

    reduceMotion = true;
    sheetOn(Page::howTo, Source::computer);
    auto *still = child<OnboardingVoiceDemo>("tutorial-computer");
    EXPECT_FALSE(still->ticking());
    EXPECT_EQ(still->textLabel()->text(), QStringLiteral("你好，这是我的第一次语音输入。"));
    EXPECT_EQ(child<QLabel>("onboarding.demo.header.right")->text(), QStringLiteral("示例"));
    EXPECT_EQ(child<QLabel>("onboarding.demo.instruction")->text(), QStringLiteral("按一下说话，说完再按一下"));
    EXPECT_FALSE(still->hud());
}

// Compares grabbed images with and without an overlay, so the photo's own colours are not mistaken
// for the ring or the hand.
TEST_F(OnboardingPagesTest, DevicePhotoRingAndHandPixels)
{
    OnboardingDevicePhoto photo;
    for (DeviceKey key : {DeviceKey::key1, DeviceKey::key2}) {
        SCOPED_TRACE(int(key));
        DevicePhotoGeometry::Input input;
        input.key = key;
        input.animated = false;
        input.phase = OnboardingDemoFrame::Phase::waiting; // no ring
        photo.setInput(input);
        const QImage bare = WidgetTestKit::grabImage(&photo);
        input.phase = OnboardingDemoFrame::Phase::speaking; // the ring at 0.65
        photo.setInput(input);
        const DevicePhotoGeometry g = photo.geometry();
        const QImage image = WidgetTestKit::grabImage(&photo);
        // One pixel inside the outer edge, so that the sampled point falls on the stroke.
        const qreal r = DevicePhotoGeometry::kRingDiameter / 2 - 1;
        auto ringAt = [&](QPointF centre) {
            // The right-hand point of the ring's stroke, greener than without the ring.
            const QPoint p = (centre + QPointF(r, 0)).toPoint();
            return image.pixelColor(p).green() > bare.pixelColor(p).green() + 40;
        };
        // Both keys are sampled in each round: the ring has to be at the selected one and absent
        // from the other.
        EXPECT_EQ(ringAt(g.voiceCentre), key == DeviceKey::key1);
        EXPECT_EQ(ringAt(g.starCentre), key == DeviceKey::key2);
        EXPECT_EQ(photo.accessibleDescription(),
                  key == DeviceKey::key2 ? QStringLiteral("当前听写映射为星芒键") : QStringLiteral("使用语音键听写"));
    }

    DevicePhotoGeometry::Input hand;
    hand.animated = true;
    hand.phase = OnboardingDemoFrame::Phase::waiting;
    hand.frame.handProgress = 0.5;
    photo.setInput(hand);
    const DevicePhotoGeometry g = photo.geometry();
    const QImage withHand = WidgetTestKit::grabImage(&photo);
    hand.animated = false;
    photo.setInput(hand);
    const QImage without = WidgetTestKit::grabImage(&photo);
    // Skin colour at the computed fingertip (within 2 px), not there without the hand.
    bool found = false;
    // Rounding and soft edges can shift the colour a little, so up to 25 pixels around the tip are
    // tried. The same pixel must lack the colour once the hand is off.
    for (int dx = -2; dx <= 2 && !found; ++dx) {
        for (int dy = -2; dy <= 2 && !found; ++dy) {
            const QPoint p = g.fingertip.toPoint() + QPoint(dx, dy);
            found = WidgetTestKit::colorDistance(withHand.pixelColor(p), QColor(236, 196, 164)) < 30 &&
                    WidgetTestKit::colorDistance(without.pixelColor(p), QColor(236, 196, 164)) >= 30;
        }
    }
    EXPECT_TRUE(found) << "fingertip at " << g.fingertip.x() << "," << g.fingertip.y();
}

// Whatever width the label gets (the desktop's fonts and scale decide it), the wrap never leaves the aside's last
// characters alone on a line: the aside moves to a line of its own when the text needs two.
TEST(OnboardingWidgetsTest, AClosingAsideKeepsTogetherAtEveryWidth)
{
    const QString text = QStringLiteral("本机没有可用的蓝牙（需要 BlueZ 蓝牙服务和蓝牙适配器）");
    QLabel label(text);
    label.setFont(textFont(12));
    label.setWordWrap(true);
    OnboardingWidgets::keepAsideTogether(&label);
    // A hidden widget gets its resize events only when it is shown, so it is shown before the loop
    // changes its width.
    label.show();
    // 0xFF08 is the opening full-width bracket. The aside's own width is the narrowest tried, as
    // below it the aside cannot fit on one line; the widest is 10 pixels past the full text, where
    // no break is needed.
    const int aside = label.fontMetrics().horizontalAdvance(text.mid(text.indexOf(QChar(0xFF08))));
    for (int width = aside; width <= label.fontMetrics().horizontalAdvance(text) + 10; ++width) {
        label.resize(width, 200);
        QStringList lines;
        for (const QString &paragraph : label.text().split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, label.font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(label.contentsRect().width());
                lines.append(paragraph.mid(line.textStart(), line.textLength()));
            }
            layout.endLayout();
        }
        for (const QString &line : lines)
            EXPECT_GT(line.trimmed().size(), 2) << width << ": " << lines.join(QStringLiteral(" | ")).toStdString();
        // Line breaks are the only thing that may be added: without them the text must be the
        // original at each width, however often the label was resized before.
        EXPECT_EQ(label.text().remove(QLatin1Char('\n')), text);
    }
}
