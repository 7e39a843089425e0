/*
 * Drives BLEMicManager through permission, search, connection, verification, reconnection and the
 * commands of a verified link, using a simulated Bluetooth central. A test usually creates the
 * manager with make(), which replaces any earlier one, and connects with connectByUser(). It then
 * changes the simulated device or radio, settles the event loop or advances the virtual clock, and
 * compares status text, flags, saved settings and the operations the central recorded. Device data
 * takes effect once the device has answered its challenge, so tests of later behaviour connect
 * first.
 */
#include "BLEMicFixture.h"
#include "StreamCollector.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

// Until the user has been asked for permission, creating a central would trigger the request, so
// neither make() nor startScan() may create one; ensureCentral() does.
TEST_F(BLEMicManagerTest, NotDeterminedCreatesNoCentralUntilEnsureCentral)
{
    platform.auth = BleAuthorization::notDetermined;
    auto &m = make();
    EXPECT_EQ(m.central(), nullptr);
    EXPECT_TRUE(m.authNotDetermined());
    EXPECT_EQ(m.statusMessage(), "需要蓝牙权限，使用设备时再授权");
    m.startScan();
    EXPECT_FALSE(m.scanning());

    m.ensureCentral();
    ASSERT_NE(m.central(), nullptr);
    // The authorization has to change before the state report, because the text for the
    // unauthorized state depends on it: denied gives the access message here, while the next test
    // gets the Bluetooth-off text for the same state.
    platform.auth = BleAuthorization::denied;
    central().setState(BleCentralState::unauthorized);
    settle();
    EXPECT_EQ(m.statusMessage(), "蓝牙服务拒绝访问，请确认当前用户有权使用蓝牙");
    EXPECT_TRUE(m.authDenied());
}

TEST_F(BLEMicManagerTest, CentralStatesGiveTheirTexts)
{
    struct Row {
        BleCentralState state;
        const char *text;
    };
    const Row rows[] = {{BleCentralState::unsupported, "本机没有可用的蓝牙（需要 BlueZ 蓝牙服务和蓝牙适配器）"},
                        {BleCentralState::poweredOff, "蓝牙未开启，请在桌面的蓝牙设置中打开"},
                        {BleCentralState::unauthorized, "蓝牙未开启，请在桌面的蓝牙设置中打开"}};
    auto &m = make();
    EXPECT_TRUE(m.poweredOn());
    for (const auto &row : rows) {
        central().setState(row.state);
        settle();
        EXPECT_FALSE(m.poweredOn());
        EXPECT_EQ(m.statusMessage(), QString::fromUtf8(row.text));
    }
}

// Rows are keyed by device, so the third advertisement rewrites the first row and keeps its
// position. A device without an advertised local name is listed under its system name.
TEST_F(BLEMicManagerTest, SearchUpdatesRowsInPlaceAndEndsAfter25Seconds)
{
    auto &m = make();
    SimulatedMicrophone other;
    other.name = QStringLiteral("BlueZ Name");
    central().addMicrophone(&other);
    m.startScan();
    EXPECT_EQ(m.statusMessage(), "正在搜索设备…");
    central().advertise(mic);
    central().advertise(other);
    mic.localName = QStringLiteral("Renamed");
    mic.rssi = -70;
    central().advertise(mic);
    settle();
    ASSERT_EQ(m.discovered().size(), 2);
    EXPECT_EQ(m.discovered()[0], (BleDeviceModel::Discovered{mic.id, "Renamed", -70}));
    EXPECT_EQ(m.discovered()[1].name, "BlueZ Name");

    // The search ends on its own after 25 s, but because devices were found, the text and the rows
    // stay for the user to pick from.
    advance(25s);
    EXPECT_FALSE(m.scanning());
    EXPECT_FALSE(m.lastScanFoundNothing());
    EXPECT_EQ(m.statusMessage(), "正在搜索设备…");
    EXPECT_EQ(m.discovered().size(), 2);

    m.startScan();
    // One millisecond short of the limit the search is still running. This time nothing
    // advertises, so the end is reported as an empty search.
    advance(24'999ms);
    EXPECT_TRUE(m.scanning());
    advance(1ms);
    EXPECT_TRUE(m.lastScanFoundNothing());
    EXPECT_EQ(m.statusMessage(), "未找到设备，按一下设备按键唤醒后重试");
    EXPECT_EQ(central().operations.count("stopScan"), 2);
}

// A successful challenge binds the device, clears the search results and runs the setup reads and
// subscriptions once.
TEST_F(BLEMicManagerTest, VerifiedConnectionRunsTheReadySequenceInOrder)
{
    auto &m = make();
    connectByUser();
    EXPECT_TRUE(m.connected());
    EXPECT_FALSE(m.connecting());
    EXPECT_EQ(m.statusMessage(), "已连接");
    EXPECT_EQ(readyCount, 1);
    EXPECT_EQ(settings.stringValue(kPreferred), BLEMicManager::identifierText(mic.id));
    EXPECT_TRUE(m.discovered().isEmpty());
    EXPECT_FALSE(m.scanning());
    EXPECT_EQ(m.deviceName(), "E73 麦克风");
    EXPECT_EQ(m.batteryLevel(), 80);

    const QStringList ops = central().operations;
    // Everything after the read of the authentication characteristic is compared as an exact list,
    // so an added, missing or reordered operation fails here. Earlier discovery steps are left out
    // of the comparison.
    const auto from = ops.indexOf("read 0005");
    ASSERT_GE(from, 0);
    EXPECT_EQ(ops.mid(from + 1), (QStringList{"notify 0002", "notify 0003", "read 0004", "read 0007", "notify 0006",
                                              "read 0006", "notify 0009", "read 0009"}));
    ASSERT_EQ(mic.challenges.size(), 1);
    // The challenge is 20 bytes: a 12-byte nonce followed by the 8-byte host ID kept in settings.
    EXPECT_EQ(mic.challenges[0].size(), 20);
    EXPECT_EQ(mic.challenges[0].mid(12), settings.bytesValue("ble.hostID"));
    EXPECT_FALSE(log.text().contains(mic.deviceKey.toHex())) << "the key is never logged";
}

// Two managers on the same settings must present the same host ID, or the device would take them
// for different computers, while each challenge needs a nonce of its own.
TEST_F(BLEMicManagerTest, HostIdIsSharedAndNonceIsFresh)
{
    make();
    connectByUser();
    auto second = std::make_unique<BLEMicManager>(settings, clock, platform);
    settle();
    // The first manager lets go of the microphone before the second connects to it.
    manager->forget();
    settle();
    second->startScan();
    platform.central()->advertise(mic);
    settle();
    second->connectDiscovered(mic.id);
    settle();
    ASSERT_EQ(mic.challenges.size(), 2);
    EXPECT_EQ(mic.challenges[0].mid(12), mic.challenges[1].mid(12));
    EXPECT_NE(mic.challenges[0].left(12), mic.challenges[1].left(12));
    EXPECT_TRUE(second->connected());

    struct Row {
        QByteArray stored;
        bool kept;
    };
    // Four stored bytes are too few, so a new 8-byte ID is created and saved. Sixteen are enough:
    // the first eight are used and the stored value is left as it is.
    for (const Row &row : {Row{QByteArray(4, 'a'), false}, Row{QByteArray("0123456789abcdef"), true}}) {
        settings.setValue("ble.hostID", row.stored);
        const QByteArray id = second->loadHostID();
        EXPECT_EQ(id.size(), 8);
        EXPECT_EQ(settings.bytesValue("ble.hostID"), row.kept ? row.stored : id);
        if (row.kept) {
            EXPECT_EQ(id, row.stored.left(8));
        }
    }
}

// Reading back the challenge itself means the device has not computed its answer yet, so it is
// read again and not treated as wrong.
TEST_F(BLEMicManagerTest, EchoesAreReReadThenAnswered)
{
    mic.answer = [this](const QByteArray &challenge, int read) {
        return read < 3 ? challenge : mic.correctAnswer(challenge);
    };
    auto &m = make();
    connectByUser();
    EXPECT_FALSE(m.connected());
    // The first read happens on connecting and the next ones 150 ms apart. Each pass checks that
    // nothing is read at 149 ms and that the read follows at 150 ms; the fourth read returns the
    // answer.
    for (int i = 1; i <= 3; ++i) {
        advance(149ms);
        EXPECT_EQ(mic.authReads, i);
        advance(1ms);
    }
    EXPECT_EQ(mic.authReads, 4);
    EXPECT_TRUE(m.connected());
}

// Each wrong answer ends the link with its own text and leaves the saved binding in place. The
// rows that sign only the nonce or only the host ID show that the answer must cover all 20 bytes.
TEST_F(BLEMicManagerTest, WrongAnswersDisconnectWithoutReconnecting)
{
    struct Row {
        const char *label;
        std::function<QByteArray(const SimulatedMicrophone &, const QByteArray &)> answer;
        const char *text;
    };
    const Row rows[] = {
        {"six echoes", [](const SimulatedMicrophone &, const QByteArray &c) { return c; },
         "设备验证未通过（非官方固件），已断开"},
        {"bound", [](const SimulatedMicrophone &, const QByteArray &) { return QByteArray("BOUND"); },
         "该设备已绑定其他电脑：在设备上双击电源键后重试"},
        {"bad request", [](const SimulatedMicrophone &, const QByteArray &) { return QByteArray("BADRQ"); },
         "设备固件版本不匹配，请更新设备固件"},
        {"nonce only", [](const SimulatedMicrophone &m, const QByteArray &c) { return m.correctAnswer(c.left(12)); },
         "设备验证未通过（非官方固件），已断开"},
        {"host only", [](const SimulatedMicrophone &m, const QByteArray &c) { return m.correctAnswer(c.mid(12)); },
         "设备验证未通过（非官方固件），已断开"},
        {"wrong key",
         [](const SimulatedMicrophone &m, const QByteArray &c) {
             SimulatedMicrophone other = m;
             // The fixture saved the microphone's own key in settings, and that key is used
             // instead of the built-in one, so an answer made with the built-in key has to fail.
             other.deviceKey = BLEMicManager::builtInDeviceKey();
             return other.correctAnswer(c);
         },
         "设备验证未通过（非官方固件），已断开"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        mic.authReads = 0;
        // The answer is routed through the current row, and the read count is reset, so that each
        // row starts as a first attempt.
        mic.answer = [&](const QByteArray &c, int) { return row.answer(mic, c); };
        auto &m = make();
        // A device that is known and bound is one the manager would reconnect to, so an unwanted
        // retry would show up as a second connect operation.
        central().known.insert(mic.id);
        bindToMic();
        connectByUser();
        // Echoes are tolerated for six reads, 150 ms apart. Six steps cover 900 ms, enough for
        // that row to fail; the other rows are rejected on their first answer.
        for (int i = 0; i < 6; ++i)
            advance(150ms);
        EXPECT_FALSE(m.connected());
        EXPECT_EQ(m.statusMessage(), QString::fromUtf8(row.text));
        EXPECT_EQ(central().operations.filter("connect").size(), 1) << "no reconnection";
        EXPECT_EQ(readyCount, 0);
        EXPECT_EQ(settings.stringValue(kPreferred), BLEMicManager::identifierText(mic.id));
    }
}

// An empty answer is neither right nor wrong, so the connection stays in verification until the 12
// s limit for user connections ends it and releases the peripheral.
TEST_F(BLEMicManagerTest, ConnectionTimeoutAt12Seconds)
{
    mic.answer = [](const QByteArray &, int) { return QByteArray(); };
    auto &m = make();
    connectByUser();
    EXPECT_EQ(m.statusMessage(), "验证设备中…");
    advance(11'900ms);
    EXPECT_TRUE(m.connecting());
    advance(100ms);
    EXPECT_EQ(m.statusMessage(), "连接超时，请重试");
    EXPECT_FALSE(m.connecting());
    EXPECT_FALSE(m.peripheral());
}

// The bound device comes back but does not answer its challenge: the link is dropped after 12 s like any other loss,
// and the silent reconnection that follows verifies the device once it answers.
TEST_F(BLEMicManagerTest, SilentConnectionThatNeverVerifiesIsDroppedAndReconnected)
{
    // The number of challenges tells the two links apart: the first gets empty answers, the second
    // the correct one.
    mic.answer = [this](const QByteArray &challenge, int) {
        return mic.challenges.size() == 1 ? QByteArray() : mic.correctAnswer(challenge);
    };
    bindToMic();
    mic.inRange = false;
    // Starting with Bluetooth off gives the test time to mark the device as known. Switching it on
    // then leads to a direct connection request, which stays pending while the device is out of
    // range.
    platform.initialState = BleCentralState::poweredOff;
    auto &m = make();
    central().known.insert(mic.id);
    central().setState(BleCentralState::poweredOn);
    settle();
    EXPECT_TRUE(central().isPending(mic.id));
    advance(60s);
    EXPECT_TRUE(central().isPending(mic.id)) << "a silent request waits without limit";
    central().advertise(mic);
    settle();
    EXPECT_EQ(m.statusMessage(), "验证设备中…");
    advance(11'900ms);
    EXPECT_TRUE(central().isConnected(mic.id));
    EXPECT_FALSE(m.connected());
    EXPECT_EQ(mic.challenges.size(), 1);

    advance(100ms);
    // The trailing space in the pattern keeps just the operations that name a device. The order
    // matters: the unanswered link is cancelled before the second request is made.
    EXPECT_EQ(central().operations.filter(QRegularExpression("^(connect|cancel) ")),
              (QStringList{"connect " + mic.id.toString(QUuid::WithoutBraces),
                           "cancel " + mic.id.toString(QUuid::WithoutBraces),
                           "connect " + mic.id.toString(QUuid::WithoutBraces)}));
    ASSERT_EQ(mic.challenges.size(), 2);
    EXPECT_TRUE(m.connected());
    EXPECT_TRUE(m.trusted());
    EXPECT_FALSE(m.connecting());
    EXPECT_EQ(m.statusMessage(), "已连接");
    EXPECT_EQ(readyCount, 1);
    EXPECT_EQ(settings.stringValue(kPreferred), BLEMicManager::identifierText(mic.id)) << "still bound";

    // Verified, the link has no time limit any more.
    advance(60s);
    EXPECT_TRUE(m.connected());
    EXPECT_EQ(central().operations.filter("cancel ").size(), 1);
}

// Without the authentication characteristic the device is dropped at once and no challenge is
// sent. Without the service the link stays open with an error text until the 12 s limit replaces
// it.
TEST_F(BLEMicManagerTest, MissingServiceOrAuthentication)
{
    mic.characteristics.removeAll(BLEMicManager::authUuid());
    auto &m = make();
    connectByUser();
    EXPECT_EQ(m.statusMessage(), "设备验证未通过，已断开");
    EXPECT_TRUE(mic.challenges.isEmpty());
    EXPECT_FALSE(central().isConnected(mic.id));

    mic.hasService = false;
    connectByUser();
    EXPECT_EQ(m.statusMessage(), "未找到 Quillon 服务");
    advance(12s);
    EXPECT_EQ(m.statusMessage(), "连接超时，请重试");
}

// Each make() destroys the manager before it, so m and m2 must not be used once the next one
// exists.
TEST_F(BLEMicManagerTest, ReconnectionPaths)
{
    bindToMic();
    // Unknown to the system, not connected elsewhere: a silent search that gives up after 30 s.
    auto &m = make();
    EXPECT_TRUE(m.silentReconnecting());
    advance(30s);
    EXPECT_FALSE(m.silentReconnecting());
    EXPECT_EQ(m.statusMessage(), "未找到设备，按一下设备按键唤醒后点「搜索设备」");

    // Connected to the computer already: connected silently without a search.
    platform.initialState = BleCentralState::poweredOff;
    auto &m2 = make();
    // The manager looks for existing connections when Bluetooth comes on, so the device has to be
    // registered before that report.
    central().connectedElsewhere.insert(mic.id);
    central().setState(BleCentralState::poweredOn);
    settle();
    EXPECT_TRUE(m2.connected());
    EXPECT_FALSE(m2.silentReconnecting());

    // A search during the silent search ends it; the device found is connected silently.
    auto &m3 = make();
    // The initial state is still off from the previous part, so the silent search starts with this
    // report. The device is not connected elsewhere for this central, which is why a search is
    // needed.
    central().setState(BleCentralState::poweredOn);
    settle();
    EXPECT_TRUE(m3.silentReconnecting());
    central().advertise(mic);
    settle();
    EXPECT_TRUE(m3.connected());
    EXPECT_EQ(m3.statusMessage(), "已连接");
}

// What the device announces before the link drops decides both the text and the next step. After
// SWITCH it belongs to another computer, so no request is made; after SLEEP or with no
// announcement a silent request waits for it.
TEST_F(BLEMicManagerTest, DisconnectionOutcomes)
{
    struct Row {
        const char *label;
        QByteArray announce;
        const char *text;
        bool reconnects;
    };
    const Row rows[] = {{"switch", "SWITCH", "设备已切换到其他电脑", false},
                        {"sleep", "SLEEP", "设备已休眠省电，按设备任意键唤醒", true},
                        {"unexpected", "", "设备已断开，尝试重连…", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        auto &m = make();
        central().known.insert(mic.id);
        connectByUser();
        ASSERT_TRUE(m.connected());
        if (!row.announce.isEmpty())
            notify(BLEMicManager::controlUuid(), row.announce);
        central().dropConnection(mic);
        settle();
        EXPECT_EQ(m.statusMessage(), QString::fromUtf8(row.text));
        // A pending request shows that the manager is waiting for the device to return; the
        // advertisement below then completes it.
        EXPECT_EQ(central().isPending(mic.id), row.reconnects);
        if (row.reconnects) {
            central().advertise(mic);
            settle();
            EXPECT_EQ(m.statusMessage(), "已连接");
            EXPECT_EQ(readyCount, 2);
        }
        // The counter belongs to the fixture and not to the manager, so it would carry over into
        // the next row.
        readyCount = 0;
    }
}

// Turning Bluetooth off clears what belongs to the link, such as the battery level, and ends an
// active recording with a single interruption callback. The device name stays, since it describes
// the device and not the link.
TEST_F(BLEMicManagerTest, BluetoothOffResetsTheLinkAndStopsTheRecording)
{
    auto &m = make();
    connectByUser();
    auto stream = m.recorderTap().start();
    int interruptions = 0;
    m.onRecorderInterruption = [&] { ++interruptions; };
    central().setState(BleCentralState::poweredOff);
    settle();
    EXPECT_FALSE(m.connected());
    EXPECT_EQ(m.batteryLevel(), std::nullopt);
    EXPECT_EQ(m.statusMessage(), "蓝牙未开启，请在桌面的蓝牙设置中打开");
    EXPECT_EQ(interruptions, 1);
    EXPECT_TRUE(stream->isFinished());
    EXPECT_EQ(m.deviceName(), "E73 麦克风") << "kept across disconnections";
}

// The binding and the visible state go at once, but the radio link stays up for 200 ms after
// UNBIND is written. During that time connected() is already false while the central still holds
// the link.
TEST_F(BLEMicManagerTest, ForgetUnbindsThenCancels)
{
    auto &m = make();
    central().known.insert(mic.id);
    connectByUser();
    m.forget();
    settle();
    EXPECT_EQ(mic.writes.last(), "0003 UNBIND");
    EXPECT_FALSE(settings.contains(kPreferred));
    EXPECT_EQ(m.statusMessage(), "已断开");
    EXPECT_FALSE(m.connected());
    EXPECT_TRUE(central().isConnected(mic.id));
    advance(199ms);
    EXPECT_TRUE(central().isConnected(mic.id));
    advance(1ms);
    EXPECT_FALSE(central().isConnected(mic.id));
    EXPECT_EQ(m.statusMessage(), "已断开");
    // The device is known to the system, so a reconnection would be possible; with the binding
    // removed, none is requested.
    EXPECT_FALSE(central().isPending(mic.id));
}

// Forgetting the device would cut off the recording, so the request is refused with a log line,
// and both link and binding remain.
TEST_F(BLEMicManagerTest, ForgetIsRefusedWhileRecording)
{
    auto &m = make();
    connectByUser();
    m.recorderTap().start();
    m.forget();
    settle();
    EXPECT_TRUE(log.contains("[BLEMic] 演讲录音进行中, 拒绝 forget()"));
    EXPECT_TRUE(m.connected());
    EXPECT_TRUE(settings.contains(kPreferred));
}

// A new name is trimmed, shortened to whole characters, and adopted after the device has confirmed
// the write. The status and the name are therefore checked again after settling.
TEST_F(BLEMicManagerTest, RenameWritesTrimmedTruncatedNamesAndWaitsForTheDevice)
{
    auto &m = make();
    connectByUser();
    struct Row {
        QString input;
        QString written; // empty: nothing written
        QString status;
        int maxWrite;
        bool fail;
    };
    const QString tenWide = QString(10, QChar(0x4E2D));
    // The rows run in order on one connection. The blank name in the third row writes nothing, so
    // the status of the second row is still showing. In the fourth, 13 bytes exceed the 5 the link
    // accepts, so the user is asked to try again later. In the last, the write goes out but fails,
    // and the old name stays.
    const Row rows[] = {
        {"  Desk  ", "Desk", "已重命名为「Desk」", 512, false},
        {tenWide, QString(9, QChar(0x4E2D)), "已重命名为「" + QString(9, QChar(0x4E2D)) + "」", 512, false},
        {" \n ", "", "已重命名为「" + QString(9, QChar(0x4E2D)) + "」", 512, false},
        {"Too long here", "", "连接刚建立，请稍后再试", 5, false},
        {"Refused", "Refused", "重命名失败，请重试", 512, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input.toStdString());
        const QString nameBefore = m.deviceName();
        const auto writesBefore = mic.writes.size();
        central().maxWriteLength = row.maxWrite;
        mic.failNameWrite = row.fail;
        m.rename(row.input);
        EXPECT_EQ(m.deviceName(), nameBefore) << "not before the write completed";
        settle();
        if (row.written.isEmpty()) {
            EXPECT_EQ(mic.writes.size(), writesBefore);
        } else {
            EXPECT_EQ(mic.writes.last(), "0004 " + row.written);
        }
        EXPECT_EQ(m.statusMessage(), row.status);
        EXPECT_EQ(m.deviceName(), row.fail || row.written.isEmpty() ? nameBefore : row.written);
    }
    // The character takes three bytes in UTF-8, so ten of them need 30 bytes and nine need 27.
    // Cutting at nine shows that the limit counts bytes and does not split a character.
    EXPECT_EQ(QString(9, QChar(0x4E2D)).toUtf8().size(), 27);
}

// A tail is the word EOS followed by one or two unsigned 64-bit numbers, the second being 0 when
// absent. Invalid text is logged and leaves the last valid pair in place.
TEST_F(BLEMicManagerTest, EndOfStreamMarkers)
{
    auto &m = make();
    connectByUser();
    struct Row {
        QByteArray text;
        std::optional<quint64> sent; // nullopt: invalid, latch unchanged
        quint64 lost;
        bool logged;
    };
    // Extra spaces and a plus sign are accepted. 18446744073709551615 is the largest value that
    // fits; one more overflows and is refused. EOS48000 lacks the space, so it is not treated as a
    // tail at all and produces no log line.
    const Row rows[] = {
        {"EOS 48000", 48000, 0, false},
        {"EOS 48000 320", 48000, 320, false},
        {"EOS   7   9  ", 7, 9, false},
        {"EOS +5", 5, 0, false},
        {"EOS 18446744073709551615", 18446744073709551615ull, 0, false},
        {"EOS 18446744073709551616", std::nullopt, 0, true},
        {"EOS", std::nullopt, 0, true},
        {"EOS abc", std::nullopt, 0, true},
        {"EOS 1 2 3", std::nullopt, 0, true},
        {"EOS -5", std::nullopt, 0, true},
        {"EOS +", std::nullopt, 0, true},
        {"EOS48000", std::nullopt, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const auto before = m.eosSamples();
        const auto lostBefore = m.eosLostSamples();
        const auto lines = log.lines().size();
        notify(BLEMicManager::controlUuid(), row.text);
        if (row.sent) {
            EXPECT_EQ(m.eosSamples(), row.sent);
            EXPECT_EQ(m.eosLostSamples(), row.lost);
        } else {
            EXPECT_EQ(m.eosSamples(), before);
            EXPECT_EQ(m.eosLostSamples(), lostBefore);
        }
        EXPECT_EQ(log.lines().size() > lines, row.logged);
        if (row.logged) {
            EXPECT_EQ(log.lines().last(), "[BLEMic] 忽略无效EOS: " + QString::fromUtf8(row.text));
        }
    }
    EXPECT_TRUE(m.eosSeenThisConnection());
    // Five valid tails arrived on this connection, yet the device is saved once.
    EXPECT_EQ(settings.stringListValue("ble.eosDevices"), QStringList{BLEMicManager::identifierText(mic.id)});
}

// Control texts are compared byte for byte, with no trimming or case folding.
TEST_F(BLEMicManagerTest, ControlTextsReachTheCallbackOnlyWhenExact)
{
    auto &m = make();
    connectByUser();
    // The explicit length of 9 keeps the zero byte after the eight letters; without it the array
    // would end at the last letter and hold a different text.
    for (const QByteArray &text : {QByteArray("KEY1_TAP\n"), QByteArray("key1_tap"), QByteArray("KEY1_TAP\0", 9),
                                   QByteArray("\xff\xfeKEY1_TAP"), QByteArray("KEY1_TAP "), QByteArray("HELLO")})
        notify(BLEMicManager::controlUuid(), text);
    EXPECT_TRUE(controls.isEmpty());
    notify(BLEMicManager::controlUuid(), "KEY2_DOUBLE_TAP");
    notify(BLEMicManager::controlUuid(), "REC_START");
    EXPECT_EQ(controls, (QList<DeviceControl>{DeviceControl::key2DoubleTap, DeviceControl::recStart}));

    // A firmware update blocks the control channel in both directions: button texts no longer
    // reach the callback, and neither STOP nor the double-tap setting is written.
    m.setFirmwareUpdating(true);
    notify(BLEMicManager::controlUuid(), "KEY1_TAP");
    const auto writes = mic.writes.size();
    m.send("STOP");
    m.setDoubleTapReporting(true);
    settle();
    EXPECT_EQ(controls.size(), 2) << "nothing in while updating";
    EXPECT_EQ(mic.writes.size(), writes) << "nothing out while updating";
}

// The byte is read as unsigned and limited to 100: 0xC8 is 200, so the level becomes 100. An empty
// value carries no level and must not overwrite the last one.
TEST_F(BLEMicManagerTest, BatteryIsCappedAndEmptyIgnored)
{
    auto &m = make();
    connectByUser();
    notify(BLEMicManager::batteryUuid(), QByteArray(1, char(0xC8)));
    EXPECT_EQ(m.batteryLevel(), 100);
    notify(BLEMicManager::batteryUuid(), QByteArray());
    EXPECT_EQ(m.batteryLevel(), 100);
    notify(BLEMicManager::batteryUuid(), QByteArray(1, char(42)));
    EXPECT_EQ(m.batteryLevel(), 42);
}

// The empty answer keeps the link in verification. Data arriving in that state must have no
// effect: no signal, no callback, no latched tail, no board information and no recorded audio,
// although the tap is already running.
TEST_F(BLEMicManagerTest, NothingIsUsedBeforeVerification)
{
    mic.answer = [](const QByteArray &, int) { return QByteArray(); };
    auto &m = make();
    connectByUser();
    auto stream = m.recorderTap().start();
    // Created after the connection steps, so the changes they signal are not counted.
    QSignalSpy changes(&m, &BleMicrophone::changed);
    QByteArray power(14, '\0');
    power[0] = 1;
    notify(BLEMicManager::audioUuid(), QByteArray(60, 'a'));
    notify(BLEMicManager::controlUuid(), "KEY1_TAP");
    notify(BLEMicManager::controlUuid(), "EOS 100");
    notify(BLEMicManager::nameUuid(), "Intruder");
    notify(BLEMicManager::batteryUuid(), QByteArray(1, char(50)));
    notify(BLEMicManager::powerUuid(), power);
    notify(BLEMicManager::boardInfoUuid(), "E73|e73-v3|1.0.24|1|A1B2C3D4E5F60718");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(controls.isEmpty());
    EXPECT_EQ(m.eosSamples(), std::nullopt);
    EXPECT_EQ(m.e73Info(), std::nullopt);
    StreamCollector<QByteArray> audio(stream);
    m.recorderTap().stop();
    ASSERT_TRUE(audio.waitForEnd());
    EXPECT_TRUE(audio.items().isEmpty());
}

// The tap passes on each notification as one item. The payloads are not Opus data, which shows
// that nothing is decoded on this path and that the 60 and 120 byte boundaries are kept.
TEST_F(BLEMicManagerTest, VerifiedAudioReachesTheRecorderTapInOrder)
{
    auto &m = make();
    connectByUser();
    StreamCollector<QByteArray> audio(m.recorderTap().start());
    notify(BLEMicManager::audioUuid(), QByteArray(60, 'a'));
    notify(BLEMicManager::audioUuid(), QByteArray(120, 'b'));
    m.recorderTap().stop();
    ASSERT_TRUE(audio.waitForEnd());
    EXPECT_EQ(audio.items(), (QList<QByteArray>{QByteArray(60, 'a'), QByteArray(120, 'b')}));
}

// The last value sent is remembered for the life of a connection, so repeating it writes nothing
// and a change writes once.
TEST_F(BLEMicManagerTest, DoubleTapIsSentOncePerConnection)
{
    auto &m = make();
    central().known.insert(mic.id);
    connectByUser();
    m.setDoubleTapReporting(true);
    m.setDoubleTapReporting(true);
    m.setDoubleTapReporting(false);
    settle();
    EXPECT_EQ(mic.writes, (QStringList{"0003 DBL1", "0003 DBL0"}));
    central().dropConnection(mic);
    settle();
    central().advertise(mic);
    settle();
    ASSERT_TRUE(m.connected());
    // False was also the last value on the old link. It is written again because the memory ended
    // with that link, and the total of three shows that reconnecting itself wrote nothing.
    m.setDoubleTapReporting(false);
    settle();
    EXPECT_EQ(mic.writes.last(), "0003 DBL0");
    EXPECT_EQ(mic.writes.size(), 3);
}

// Each reply is passed to the callback, including OTA_WAIT, which also schedules another read 100
// ms later. Any wait for the device is thus visible as repeated replies.
TEST_F(BLEMicManagerTest, OtaWaitIsReadAgainAfter100ms)
{
    auto &m = make();
    connectByUser();
    QStringList replies;
    m.onOtaReply = [&](const QString &r) { replies << r; };
    m.setFirmwareUpdating(true);
    mic.values.insert(BLEMicManager::otaUuid(), "OTA_WAIT");
    m.requestOta();
    settle();
    EXPECT_EQ(replies, QStringList{"OTA_WAIT"});
    advance(99ms);
    EXPECT_EQ(replies.size(), 1);
    advance(1ms);
    EXPECT_EQ(replies.size(), 2);
    mic.values.insert(BLEMicManager::otaUuid(), "OTA_READY");
    // This read returns OTA_READY, which ends the repetition; the extra second shows that no
    // further read follows.
    advance(100ms);
    advance(1s);
    EXPECT_EQ(replies, (QStringList{"OTA_WAIT", "OTA_WAIT", "OTA_READY"}));

    // A failed write is reported through the same callback as a reply, so the caller has one place
    // to handle both.
    mic.failOtaWrite = true;
    m.requestOta();
    settle();
    EXPECT_EQ(replies.last(), "OTA_WRITE_FAILED");
}

// Starting a search drops the waiting request to the bound device. The cancellation must not show
// a disconnection text over the search text, and the peripheral is released.
TEST_F(BLEMicManagerTest, SearchCancelsAPendingSilentConnectionSilently)
{
    bindToMic();
    mic.inRange = false;
    auto &m = make();
    central().known.insert(mic.id);
    // The manager was created before the device was known. Reporting the powered-on state again
    // makes it look once more, and it now finds a device it can request directly.
    central().setState(BleCentralState::poweredOn);
    settle();
    ASSERT_TRUE(central().isPending(mic.id));
    m.startScan();
    settle();
    EXPECT_FALSE(central().isPending(mic.id));
    EXPECT_EQ(m.statusMessage(), "正在搜索设备…");
    EXPECT_FALSE(m.peripheral());
}

// On a healthy link the activation check changes nothing. When the link is gone but no
// disconnection was reported, the check is what notices it and reconnects, so the ready callback
// runs a second time.
TEST_F(BLEMicManagerTest, ActivationWithAStaleLinkReconnectsAndQuitCancels)
{
    auto &m = make();
    central().known.insert(mic.id);
    connectByUser();
    m.checkLinkOnActivate();
    EXPECT_TRUE(m.connected());
    central().loseSilently(mic);
    m.checkLinkOnActivate();
    settle();
    EXPECT_EQ(m.statusMessage(), "已连接");
    EXPECT_EQ(readyCount, 2);
    // The device is known, bound and in range, so an ordinary loss would lead to a new request;
    // quitting has to suppress it.
    m.disconnectOnTerminate();
    settle();
    EXPECT_FALSE(central().isConnected(mic.id));
    EXPECT_FALSE(central().isPending(mic.id)) << "the application's own disconnection does not reconnect";
}

} // namespace
