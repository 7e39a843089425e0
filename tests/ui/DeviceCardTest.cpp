/*
 * Drives the microphone card through its Bluetooth states and checks the texts, the buttons and
 * the operations that clicks record. Most tests use the shared fixture: they set state on the fake
 * manager, then look up child widgets of the current card by object name, so makeCard has to run
 * before any lookup. Some tests set the state before the card is built and others change it
 * afterwards, which covers both the first render and later updates. The rule tests call plain
 * functions without a widget, and one test puts the real manager and module loader behind the
 * card.
 */
#include "DeviceCardFixture.h"

#include "LogCapture.h"
#include "TestClock.h"
#include "device/BLEMicManager.h"
#include "platform/linux/LoadedBleCentral.h"
#include "ui/main-window/home/DeviceCardRules.h"

#include <QLabel>
#include <stdexcept>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// Collects one part of each device row, in the order findChildren returns the rows. A row without
// that part adds "-" instead of being skipped, so index i means the same row in the name, badge
// and connect lists. With the first of three devices bound, the badges read "已绑定", "-", "-".
QStringList rowTexts(DeviceCard &card, const QString &part)
{
    QStringList texts;
    for (QWidget *row : card.findChildren<QWidget *>(QStringLiteral("quillon.device.row"))) {
        // A part may be a label or a button. findChild returns null when the name fits but the
        // type does not, so both types are tried before the part counts as missing.
        auto *label = row->findChild<QLabel *>(QStringLiteral("quillon.device.row.") + part);
        auto *button = row->findChild<QPushButton *>(QStringLiteral("quillon.device.row.") + part);
        texts.append(label ? label->text() : button ? button->text() : QStringLiteral("-"));
    }
    return texts;
}

} // namespace

// The card's main states as the user sees them: subtitle, action control (and what it calls), lower section.
TEST_F(DeviceCardFixture, StateTable)
{
    // An empty action ends a case before the click, so its calls entry is never read.
    struct Case {
        const char *name;
        std::function<void(FakeBle &)> setup;
        QString subtitle;
        QString action;     // the button's title; empty: the progress indicator
        QString calls;      // the operation a click records; "privacy" for the settings help
        QString lower;      // "list", "nothingFound" or "none"
        QStringList rows;   // names of the listed devices
        bool searchingLine; // "正在搜索附近的设备…"
    };
    // Used both as the status that is set and as the subtitle that is expected, which shows the
    // manager's words passing through unchanged.
    const QString denied = QStringLiteral("蓝牙服务拒绝访问，请确认当前用户有权使用蓝牙");
    const QUuid listed(QStringLiteral("00000000-0000-0000-0000-0000000000A1"));
    // Lists a device without giving the fake a peripheral for it, as found() would. That is enough
    // here because the cases click the action control and never a row.
    const auto withRow = [listed](FakeBle &b) { b.setDiscovered({{listed, QStringLiteral("麦克风 A"), -50}}); };
    const Case cases[] = {
        {"refused",
         [](FakeBle &b) { b.setAuthDenied(true); },
         "蓝牙未开启或未授权",
         "去授权",
         "privacy",
         "none",
         {},
         false},
        {"refused with status",
         [&](FakeBle &b) {
             // Refused access does not hide devices that are already listed, and a status from the
             // manager replaces the general subtitle.
             b.setAuthDenied(true);
             b.setStatusMessage(denied);
             withRow(b);
         },
         denied,
         "去授权",
         "privacy",
         "list",
         {"麦克风 A"},
         false},
        {"not asked",
         [](FakeBle &b) { b.setAuthNotDetermined(true); },
         "蓝牙未开启或未授权",
         "授权蓝牙",
         "ensureCentral",
         "none",
         {},
         false},
        {"off", [](FakeBle &) {}, "蓝牙未开启或未授权", "蓝牙设置", "privacy", "none", {}, false},
        {"idle", [](FakeBle &b) { b.setPoweredOn(true); }, "未连接", "搜索设备", "startScan", "none", {}, false},
        {"idle with status and rows",
         [&](FakeBle &b) {
             b.setPoweredOn(true);
             // With no search, connection or refusal in progress, a status takes the place of
             // "未连接".
             b.setStatusMessage(QStringLiteral("已断开"));
             withRow(b);
         },
         "已断开",
         "搜索设备",
         "startScan",
         "list",
         {"麦克风 A"},
         false},
        {"nothing found",
         [](FakeBle &b) {
             b.setPoweredOn(true);
             b.setLastScanFoundNothing(true);
         },
         "未找到设备",
         "重新搜索",
         "startScan",
         "nothingFound",
         {},
         false},
        {"searching, empty",
         [](FakeBle &b) {
             b.setPoweredOn(true);
             b.setScanning(true);
             // The "(status)" suffix makes this text differ from the expected subtitle. During a
             // search the card uses its own words and ignores the status.
             b.setStatusMessage(QStringLiteral("正在搜索设备…(status)"));
         },
         "正在搜索设备…",
         "停止",
         "stopScan",
         "list",
         {},
         true},
        {"searching with results",
         [&](FakeBle &b) {
             b.setPoweredOn(true);
             b.setScanning(true);
             // One result is enough to remove the searching line, while the list and the stop
             // button stay.
             withRow(b);
         },
         "正在搜索设备…",
         "停止",
         "stopScan",
         "list",
         {"麦克风 A"},
         false},
        {"connecting",
         [](FakeBle &b) {
             b.setPoweredOn(true);
             b.setConnecting(true);
         },
         "连接中…",
         "",
         "",
         "none",
         {},
         false},
        {"connecting with status",
         [](FakeBle &b) {
             b.setPoweredOn(true);
             b.setConnecting(true);
             // Unlike a search, a running connection shows the manager's status, so its single
             // steps reach the user.
             b.setStatusMessage(QStringLiteral("验证设备中…"));
         },
         "验证设备中…",
         "",
         "",
         "none",
         {},
         false},
        {"connected",
         [&](FakeBle &b) {
             b.setPoweredOn(true);
             // Set before the link comes up on purpose: a status older than the connection must
             // not hide "已连接". After setConnected(true) the same text would count as news and be
             // shown.
             b.setStatusMessage(QStringLiteral("连接中…"));
             b.setConnected(true);
             withRow(b);
         },
         "已连接",
         "断开",
         "forget",
         "list",
         {"麦克风 A"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ble.operations.clear();
        // The old card goes before the fake is reset, so it does not react to the half-reset
        // states below. The next one starts from a fake with everything off, and no case depends
        // on the one before.
        card.reset();
        ble.setAuthDenied(false);
        ble.setAuthNotDetermined(false);
        ble.setPoweredOn(false);
        ble.setConnected(false);
        ble.setConnecting(false);
        ble.setScanning(false);
        ble.setLastScanFoundNothing(false);
        ble.setDiscovered({});
        ble.setStatusMessage({});
        // The card exists before the setup runs, so what is read below has come through change
        // notifications and not from the first render.
        makeCard();
        c.setup(ble);
        EXPECT_EQ(child<QLabel>("device.subtitle")->text(), c.subtitle);
        auto *button = child<QPushButton>("device.actionButton");
        EXPECT_EQ(shows("device.actionProgress"), c.action.isEmpty());
        // The card is never shown in this test, so isVisible would be false for every child.
        // isVisibleTo asks whether the child would appear if the card did.
        EXPECT_EQ(button->isVisibleTo(card.get()), !c.action.isEmpty());
        EXPECT_EQ(shows("device.list"), c.lower == "list");
        EXPECT_EQ(shows("device.nothingFound"), c.lower == "nothingFound");
        EXPECT_EQ(shows("device.searching"), c.searchingLine);
        EXPECT_EQ(rowTexts(*card, "name"), c.rows);
        // The progress indicator offers nothing to click, so these cases end here.
        if (c.action.isEmpty())
            continue;
        EXPECT_EQ(button->text(), c.action);
        // The counter belongs to the fixture and grows over the whole table, so only the
        // difference made by this click is meaningful. The second refused case, for example,
        // starts at 1.
        const int privacyBefore = privacyOpened;
        WidgetTestKit::click(button);
        if (c.calls == "privacy") {
            EXPECT_EQ(privacyOpened, privacyBefore + 1);
            // Opening the settings help must not also start something on the manager.
            EXPECT_TRUE(ble.operations.isEmpty()) << ble.operations.join(", ").toStdString();
        } else {
            // Comparing the whole list also catches an extra operation next to the expected one.
            EXPECT_EQ(ble.operations, QStringList{c.calls});
        }
    }
}

// The card over the real manager and the real Bluetooth module loader: without the module (not there, or not
// loadable because Qt Bluetooth is missing) the card says so and names the package instead of blaming BlueZ and the
// adapter, and the log says why the module did not load; with the module and no system bus it speaks of BlueZ.
TEST(DeviceCardModuleTest, WithoutTheBluetoothModuleTheCardNamesThePackage)
{
    // No system bus, whatever the machine has.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillon-test-system-bus");
    // One folder has no module file and the other has a file of the right name that is not a
    // library. Both must lead to the same subtitle, and only the logged reason tells them apart.
    QTemporaryDir empty;
    QTemporaryDir broken;
    writeFileBytes(broken.filePath(QStringLiteral("libquillon-bluetooth.so")), "not a library");
    const QString missing =
        QStringLiteral("无法加载蓝牙模块 libquillon-bluetooth.so（需要 Debian 软件包 libqt6bluetooth6）");
    const QString brokenFile = broken.filePath(QStringLiteral("libquillon-bluetooth.so"));
    // The reasons are Qt's own message texts, so a Qt that words them differently fails the log
    // check while the subtitle still holds. arg() fills both places of %1 with the path. The last
    // case needs no reason because the loop moves on before reading it.
    const struct {
        const char *name;
        QString folder;
        QString subtitle;
        QString reason; // the loader's own words
    } cases[] = {
        {"no module", empty.path(), missing, QStringLiteral("The shared library was not found.")},
        {"a broken module", broken.path(), missing,
         QStringLiteral("Failed to extract plugin meta data from '%1': '%1' is not a valid ELF object (file too small)")
             .arg(brokenFile)},
        {"the module, no system bus", PluginModule::executableFolder(),
         QStringLiteral("本机没有可用的蓝牙（需要 BlueZ 蓝牙服务和蓝牙适配器）"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the platform and the manager, so it is in place when they try to load
        // the module.
        LogCapture log;
        QTemporaryDir dir;
        Settings settings(dir.filePath(QStringLiteral("settings.json")));
        TestClock clock;
        // Each object here is built from ones declared above it, and they are destroyed in reverse
        // order. Keep that order when adding another, so the card goes before the manager and the
        // manager before the platform.
        LoadedBlePlatform platform(c.folder);
        BLEMicManager manager(settings, clock, platform);
        FakeFirmwareUpdater updater;
        FakeFileChooser chooser;
        DeviceCard card(DeviceCardServices{manager, updater, chooser, settings, [] {}});
        auto *subtitle = WidgetTestKit::requireChild<QLabel>(&card, QStringLiteral("quillon.device.subtitle"));
        // The text may arrive only after events have run, so the loop is pumped until it matches.
        // On a timeout the test stops and prints the subtitle it found, since the log checks below
        // would only add noise.
        ASSERT_TRUE(pumpUntil([&] { return subtitle->text() == c.subtitle; })) << subtitle->text().toStdString();
        const QStringList lines = log.lines().filter(QStringLiteral("[Module]"));
        // Any other subtitle means the module was loaded, and then the loader must have logged
        // nothing.
        if (c.subtitle != missing) {
            EXPECT_TRUE(lines.isEmpty()) << log.text().toStdString();
            continue;
        }
        // The list must hold exactly this line, so a failed load that is reported twice fails as
        // well.
        EXPECT_EQ(lines, QStringList{QStringLiteral("[Module] ") + c.folder +
                                     QStringLiteral("/libquillon-bluetooth.so cannot be loaded: ") + c.reason});
    }
}

// The Bluetooth settings button always leads somewhere: a card without the way there is refused.
TEST_F(DeviceCardFixture, ABuildWithoutTheWayToTheBluetoothSettingsIsRefused)
{
    // The empty braces make an empty function. The constructor itself must throw, so such a card
    // never gets as far as a click. makeCard cannot be used because it always passes a working
    // function.
    EXPECT_THROW(DeviceCard(DeviceCardServices{ble, updater, chooser, settings, {}}), std::invalid_argument);
}

// Follows one card from switched off to connected and checks that each header part appears only
// when the link and its own data allow it.
TEST_F(DeviceCardFixture, HeaderIconTitleBatteryAndRenameFollowTheLink)
{
    makeCard();
    // The icon gives its symbol's name as its accessible name, which lets the test compare names
    // instead of pixels.
    EXPECT_EQ(child<QLabel>("device.statusIcon")->accessibleName(), "antenna.radiowaves.left.and.right.slash");
    EXPECT_EQ(child<QLabel>("device.title")->text(), "蓝牙麦克风设备");
    ble.setPoweredOn(true);
    // The level is set while nothing is connected, to show that the link and not just the reading
    // decides whether the battery appears.
    ble.setBatteryLevel(40);
    EXPECT_EQ(child<QLabel>("device.statusIcon")->accessibleName(), "dot.radiowaves.left.and.right");
    EXPECT_FALSE(shows("device.battery")) << "a level still known while disconnected is not shown";
    EXPECT_FALSE(shows("device.rename"));

    connectDevice(QStringLiteral("Quillon 麦克风"));
    EXPECT_EQ(child<QLabel>("device.title")->text(), "Quillon 麦克风");
    EXPECT_TRUE(shows("device.rename"));
    ASSERT_TRUE(shows("device.battery"));
    // At 40 the level alone would give battery.50. Charging replaces that symbol and adds its
    // words to the text and the tooltip.
    ble.setE73PowerStatus(E73PowerStatus{E73PowerStatus::Supply::charging});
    auto *battery = child("device.battery");
    // The text is read from the last label inside the battery control, so a label added after it
    // would be picked up here instead.
    EXPECT_EQ(battery->findChildren<QLabel *>().last()->text(), "40% · 充电中");
    EXPECT_EQ(battery->property("symbol").toString(), "battery.100.bolt");
    EXPECT_EQ(battery->toolTip(), "设备电量约 40%，充电中");
    ble.setBatteryLevel(std::nullopt);
    EXPECT_FALSE(shows("device.battery")) << "connected without a reading";
    // An empty name falls back to the general title even while the link is up.
    ble.setDeviceName({});
    EXPECT_EQ(child<QLabel>("device.title")->text(), "蓝牙麦克风设备");
}

// Checks the battery rules at both sides of each limit, then the effect of the power supply at one
// fixed level.
TEST(DeviceCardRulesTest, BatteryBandsColoursAndSupply)
{
    struct Band {
        int level;
        const char *symbol;
        bool primary;
    };
    // The symbol changes after 10, 35, 60 and 85. The ink changes after 20, in the middle of the
    // battery.25 band, so the two limits must be kept apart: 20 and 21 share a symbol but not a
    // colour. A level below zero falls in the lowest band.
    const Band bands[] = {{10, "battery.0", true},    {11, "battery.25", true},    {20, "battery.25", true},
                          {21, "battery.25", false},  {35, "battery.25", false},   {36, "battery.50", false},
                          {60, "battery.50", false},  {61, "battery.75", false},   {85, "battery.75", false},
                          {86, "battery.100", false}, {100, "battery.100", false}, {-5, "battery.0", true}};
    for (const Band &band : bands) {
        SCOPED_TRACE(band.level);
        const DeviceCardRules::Battery b = DeviceCardRules::battery(band.level, std::nullopt);
        EXPECT_EQ(b.symbol, band.symbol);
        EXPECT_EQ(b.primaryInk, band.primary);
        // The number is printed as given and not clamped, so -5 reads "-5%".
        EXPECT_EQ(b.text, QString::number(band.level) + "%");
    }
    using Supply = E73PowerStatus::Supply;
    EXPECT_EQ(DeviceCardRules::battery(40, Supply::charging),
              (DeviceCardRules::Battery{"40% · 充电中", "battery.100.bolt", false, "设备电量约 40%，充电中"}));
    // External power without charging changes only the words. The symbol remains the one for the
    // level, unlike the charging case above.
    EXPECT_EQ(DeviceCardRules::battery(40, Supply::usb),
              (DeviceCardRules::Battery{"40% · 已接电源", "battery.50", false, "设备电量约 40%，已接电源"}));
    // No supply, battery and unknown all give the plain text, so a missing detail is never put
    // into words.
    for (std::optional<Supply> plain :
         {std::optional<Supply>(), std::optional(Supply::battery), std::optional(Supply::unknown)}) {
        EXPECT_EQ(DeviceCardRules::battery(40, plain),
                  (DeviceCardRules::Battery{"40%", "battery.50", false, "设备电量约 40%"}));
    }
}

TEST(DeviceCardRulesTest, SignalBandsAndBoundID)
{
    // Each limit belongs to the stronger band: -60 is still strong and -61 is medium, -75 is still
    // medium and -76 is weak.
    const std::pair<int, const char *> signalCases[] = {
        {-60, "信号强"}, {-61, "信号中"}, {-75, "信号中"}, {-76, "信号弱"}, {-100, "信号弱"}};
    for (const auto &[rssi, text] : signalCases)
        EXPECT_EQ(DeviceCardRules::signalText(rssi), text) << rssi;
    const QUuid id(QStringLiteral("00000000-0000-0000-0000-0123456789AB"));
    EXPECT_EQ(DeviceCardRules::boundID(QStringLiteral("00000000-0000-0000-0000-0123456789ab")), id) << "either case";
    EXPECT_EQ(DeviceCardRules::boundID(std::nullopt), std::nullopt);
    // Besides empty and plain text, these are an id whose last group has ten digits instead of
    // twelve and a braced id that is cut short. None may come back as a null id, which could be
    // mistaken for a device.
    for (const char *bad : {"", "not-a-uuid", "00000000-0000-0000-0000-0123456789", "{00000000-0000-0000-0000-0000"})
        EXPECT_EQ(DeviceCardRules::boundID(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST_F(DeviceCardFixture, ListPutsTheBoundDeviceFirstWithBadgeAndConnect)
{
    ble.setPoweredOn(true);
    // The strengths are chosen so that sorting by signal would give C, B, A. The expected C, A, B
    // therefore shows that only the bound device moves up and the others keep the order of the
    // search.
    const auto a = found(1, QStringLiteral("麦克风 A"), -80);
    const auto b = found(2, QStringLiteral("麦克风 B"), -70);
    const auto c = found(3, QStringLiteral("麦克风 C"), -55);
    ble.setDiscovered({a, b, c});
    // Written before the card is built, so the first render already has to place C first.
    settings.setValue("ble.preferredID", c.id.toString(QUuid::WithoutBraces).toUpper());
    makeCard();
    EXPECT_EQ(rowTexts(*card, "name"), (QStringList{"麦克风 C", "麦克风 A", "麦克风 B"}));
    EXPECT_EQ(rowTexts(*card, "badge"), (QStringList{"已绑定", "-", "-"}));
    EXPECT_EQ(rowTexts(*card, "connect"), (QStringList{"连接", "绑定", "绑定"}));
    EXPECT_EQ(rowTexts(*card, "signal"), (QStringList{"信号强", "信号弱", "信号中"}));

    // Read on every render: a bound id that does not parse is no bound device.
    settings.setValue("ble.preferredID", "garbage");
    // Queued events run before the rows are read again, so an update that is posted and not
    // immediate is counted too.
    drainEvents();
    EXPECT_EQ(rowTexts(*card, "name"), (QStringList{"麦克风 A", "麦克风 B", "麦克风 C"}));
    EXPECT_EQ(rowTexts(*card, "badge"), (QStringList{"-", "-", "-"}));
    EXPECT_EQ(rowTexts(*card, "connect"), (QStringList{"绑定", "绑定", "绑定"}));

    // The buttons are looked up again after each change, so no pointer to a row from an earlier
    // render is used.
    ble.setConnecting(true);
    drainEvents();
    for (QPushButton *button : card->findChildren<QPushButton *>("quillon.device.row.connect"))
        EXPECT_FALSE(button->isEnabled()) << "no second connection while one runs";
    ble.setConnecting(false);
    // An existing link does not block the rows, unlike a connection still being made: the user may
    // pick another device from here.
    ble.setConnected(true);
    drainEvents();
    for (QPushButton *button : card->findChildren<QPushButton *>("quillon.device.row.connect"))
        EXPECT_TRUE(button->isEnabled());
}

TEST_F(DeviceCardFixture, ConnectStopsSearchesClearsTheFlagThenConnects)
{
    ble.setPoweredOn(true);
    // Starts as true so that the clearing by the click can be seen.
    ble.userInitiated = true;
    const auto a = found(1, QStringLiteral("麦克风 A"));
    // Built by hand instead of with found(), so the fake holds no peripheral for this id although
    // the device is listed.
    const BleDeviceModel::Discovered gone{QUuid(QStringLiteral("00000000-0000-0000-0000-000000000009")),
                                          QStringLiteral("不见了"), -50};
    ble.setDiscovered({a, gone});
    makeCard();
    // No id is bound in these settings, so the buttons follow the search order: the first belongs
    // to the device with a peripheral, the second to the one without.
    const auto buttons = card->findChildren<QPushButton *>("quillon.device.row.connect");
    ASSERT_EQ(buttons.size(), 2);
    WidgetTestKit::click(buttons[0]);
    // The order is part of the check. The search and the silent reconnect end and the flag is
    // cleared before connect, so neither is still running when the new connection starts.
    EXPECT_EQ(ble.operations, (QStringList{"stopScan", "stopSilentReconnect", "userInitiatedDisconnect false",
                                           "connect 00000000-0000-0000-0000-000000000001"}));
    EXPECT_FALSE(ble.userInitiated);

    ble.operations.clear();
    WidgetTestKit::click(buttons[1]);
    EXPECT_TRUE(ble.operations.isEmpty()) << "no peripheral held for it";
    ble.setFirmwareUpdating(true);
    // Calls the method directly because a disabled button would swallow the click and hide whether
    // the method has its own guard. This device has a peripheral, so only the firmware update can
    // explain that nothing happens.
    card->connectDevice(a.id);
    EXPECT_TRUE(ble.operations.isEmpty()) << "nothing during a firmware update";
    EXPECT_FALSE(child("device.action")->isEnabled()) << "the whole action control waits for the update";
}

TEST_F(DeviceCardFixture, DisconnectWaitsForASpeakerRecording)
{
    connectDevice(QStringLiteral("Quillon 麦克风"));
    makeCard();
    auto *button = child<QPushButton>("device.actionButton");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->toolTip().isEmpty());
    // Only the recording changes here and no property of the manager is set, so the button has to
    // follow the recording by itself. The variable keeps the stream alive to the end of the test,
    // and stop() is what ends the recording.
    auto stream = ble.tap.start();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "演讲录音进行中，请先退出演讲者模式");
    WidgetTestKit::click(button);
    EXPECT_FALSE(ble.operations.contains("forget"));
    ble.tap.stop();
    EXPECT_TRUE(button->isEnabled());
    WidgetTestKit::click(button);
    // The list holds a single forget, so the click on the disabled button was dropped and not
    // saved up for later.
    EXPECT_EQ(ble.operations, QStringList{"forget"});
}

TEST_F(DeviceCardFixture, RenamePopoverKeepsTypedTextUntilTheNameChanges)
{
    connectDevice(QStringLiteral("Quillon 麦克风"));
    makeCard();
    // The card is really shown here because the popover is checked with isVisible, not relative to
    // its parent.
    card->show();
    EXPECT_EQ(card->editName(), "Quillon 麦克风");
    WidgetTestKit::click(child("device.rename"));
    auto *field = child<QLineEdit>("device.renameField");
    auto *confirm = child<QPushButton>("device.renameConfirm");
    ASSERT_TRUE(field && confirm);
    EXPECT_TRUE(child("device.renamePopover")->isVisible());
    EXPECT_EQ(field->text(), "Quillon 麦克风");
    EXPECT_FALSE(confirm->isEnabled()) << "unchanged";
    // Blank text never counts as a name. The name with a space at its end is accepted, so the
    // comparison with the current name is made on the text as typed. The order matters: the last
    // entry stays in the field and is the text expected after cancel and in the rename.
    const std::pair<const char *, bool> texts[] = {
        {"   ", false}, {" \t ", false}, {"", false}, {"Quillon 麦克风 ", true}, {"新名字", true}};
    for (const auto &[text, enabled] : texts) {
        field->setText(QString::fromUtf8(text));
        EXPECT_EQ(confirm->isEnabled(), enabled) << text;
    }

    WidgetTestKit::click(child("device.renameCancel"));
    EXPECT_FALSE(child("device.renamePopover")->isVisible());
    EXPECT_TRUE(ble.operations.isEmpty());
    WidgetTestKit::click(child("device.rename"));
    EXPECT_EQ(field->text(), "新名字") << "cancel keeps what was typed";
    // Return does what the confirm button would: it sends the rename and closes the popover. The
    // fake only records the call, so the device name is still the old one here.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ble.operations, QStringList{"rename 新名字"});
    EXPECT_FALSE(child("device.renamePopover")->isVisible());

    // The new name arriving from the device is what resets the edit text. It now equals the
    // current name, so confirm is disabled again.
    ble.setDeviceName(QStringLiteral("新名字"));
    EXPECT_EQ(card->editName(), "新名字");
    WidgetTestKit::click(child("device.rename"));
    EXPECT_EQ(field->text(), "新名字");
    EXPECT_FALSE(confirm->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ble.operations, QStringList{"rename 新名字"}) << "Return does nothing while the button is disabled";
    // Return did nothing, so the popover is still open and is closed before the card goes away.
    WidgetTestKit::click(child("device.renameCancel"));
}

// While connected the subtitle says "已连接", unless the manager said something since the link came up (a rename's
// outcome): that is news the user would otherwise never see.
TEST_F(DeviceCardFixture, StatusSetWhileConnectedShowsUntilTheNextConnection)
{
    makeCard();
    ble.setPoweredOn(true);
    ble.setConnecting(true);
    // This text is still the manager's status when the link comes up, so the card has to tell old
    // from new by when it was set, not by whether it is empty.
    ble.setStatusMessage(QStringLiteral("连接中…"));
    ble.setConnecting(false);
    ble.setConnected(true);
    EXPECT_EQ(child<QLabel>("device.subtitle")->text(), "已连接") << "a status from before the link";
    ble.setStatusMessage(QStringLiteral("重命名失败，请重试"));
    EXPECT_EQ(child<QLabel>("device.subtitle")->text(), "重命名失败，请重试");
    ble.setStatusMessage(QStringLiteral("已重命名为「新名字」"));
    EXPECT_EQ(child<QLabel>("device.subtitle")->text(), "已重命名为「新名字」");

    ble.setConnected(false);
    ble.setStatusMessage(QStringLiteral("设备已断开，尝试重连…"));
    EXPECT_EQ(child<QLabel>("device.subtitle")->text(), "设备已断开，尝试重连…");
    // The reconnect text is now the older one. The new link must hide it just as the first link
    // hid its own.
    ble.setConnected(true);
    EXPECT_EQ(child<QLabel>("device.subtitle")->text(), "已连接") << "a fresh connection";
    ble.setStatusMessage(QStringLiteral("已连接"));
    EXPECT_EQ(child<QLabel>("device.subtitle")->text(), "已连接");
}

TEST_F(DeviceCardFixture, FirmwareSectionSitsUnderTheHeaderAndTakesNoSpaceWhenEmpty)
{
    ble.setPoweredOn(true);
    // Makes the card show the text for an empty search directly below the header, which gives the
    // spacing check something to measure against.
    ble.setLastScanFoundNothing(true);
    makeCard();
    card->show();
    auto *firmware = child("firmware.view");
    EXPECT_FALSE(firmware->isVisible());
    // The header parts may differ in height, so the lowest one counts. Adding height() - 1 to the
    // top gives the last pixel row a part covers, in the card's coordinates.
    int headerBottom = 0;
    for (const char *name : {"device.statusIcon", "device.subtitle", "device.action"})
        headerBottom = std::max(headerBottom, child(name)->mapTo(card.get(), QPoint(0, child(name)->height() - 1)).y());
    // Counts the free rows between the two: with the header ending at row 49 and the text starting
    // at row 60, 60 - 49 - 1 is 10. A hidden section that still took part in the layout would
    // widen this gap.
    EXPECT_EQ(child("device.nothingFound")->geometry().top() - headerBottom - 1, 10)
        << "one spacing between header and text: no gap left for the hidden section";
    // The same card now gets a link and device details, so the section has to appear without the
    // card being rebuilt.
    connectDevice(QStringLiteral("Quillon 麦克风"));
    ble.setE73Info(E73DeviceInfo{"e73-v3", "1.2.0", true, "0123456789ABCDEF"});
    EXPECT_TRUE(firmware->isVisible());
    EXPECT_EQ(child<QLabel>("firmware.version")->text(), "E73 固件 1.2.0");
}
