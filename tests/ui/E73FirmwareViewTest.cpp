/*
 * Checks which items the firmware view shows, enables and words for each state of the board link
 * and the updater. The fixture hands the view three fakes, for the link, the updater and the file
 * dialog; a test sets a state on them and reads the result back from the view's named children.
 * The view follows a fake's change within the call, so only the file choice test has to run
 * events. State set on a fake stays until it is replaced, so the order of the steps within a test
 * matters.
 */
#include "FakeBle.h"
#include "FakeFileChooser.h"
#include "FakeFirmwareUpdater.h"
#include "TestUtil.h"
#include "ui/WidgetTestKit.h"

#include "ui/main-window/home/E73FirmwareView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The third field decides between the update controls and the bootloader note. The last one equals
// the ID the tests store as the recovery ID.
const E73DeviceInfo kWithBootloader{"e73-v3", "1.2.0", true, "0123456789ABCDEF"};
const E73DeviceInfo kWithoutBootloader{"e73-v3", "1.0.0", false, "0123456789ABCDEF"};

} // namespace

class E73FirmwareViewTest : public ::testing::Test {
protected:
    E73FirmwareViewTest()
    {
        WidgetTestKit::useTestLook();
        // Inside a card, as on the page: the view shows and hides itself within it.
        view = new E73FirmwareView(ble, updater, chooser, &card);
        auto *layout = new QVBoxLayout(&card);
        layout->addWidget(view);
        layout->addStretch(1);
        card.resize(640, 400);
        card.show();
    }

    // Connects first and gives the board information second, so the view also passes through the
    // connected state without information.
    void connectWith(const std::optional<E73DeviceInfo> &info)
    {
        ble.setConnected(true);
        ble.setE73Info(info);
    }
    // Undoes connectWith in reverse order, so there is no moment with board information but no
    // connection.
    void disconnect()
    {
        ble.setE73Info(std::nullopt);
        ble.setConnected(false);
    }

    template <typename T = QWidget> T *child(const QString &name)
    {
        return WidgetTestKit::requireChild<T>(view, QStringLiteral("quillon.firmware.") + name);
    }
    // Visibility is judged relative to the view, so an item can count as shown even while the view
    // itself is hidden.
    bool shows(const QString &name) { return child(name)->isVisibleTo(view); }
    bool enabled(const QString &name) { return child(name)->isEnabled(); }
    // The names of the items on show, in layout order.
    QStringList shown()
    {
        QStringList names;
        // Needed because shows() ignores whether the view is hidden: a hidden view would otherwise
        // still list its items.
        if (view->isHidden())
            return names;
        // The lists compared in the tests cover these names alone, so a new item of the view has
        // to be added here to take part.
        for (const char *name : {"divider", "version", "bootloaderNote", "check", "choose", "install", "compatibility",
                                 "progress", "detail", "message", "recoveryHint"}) {
            if (shows(name))
                names.append(name);
        }
        return names;
    }

    FakeBle ble;
    FakeFirmwareUpdater updater;
    FakeFileChooser chooser;
    // Declared after the fakes: members are destroyed in reverse order, so the card deletes its
    // child view while the fakes are still alive.
    QWidget card;
    E73FirmwareView *view = nullptr;
};

TEST_F(E73FirmwareViewTest, SituationTable)
{
    using Names = QStringList;
    // Nothing at all: not even the divider.
    EXPECT_TRUE(view->isHidden());
    ble.setConnected(true);
    updater.setMessage(QStringLiteral("旧消息"));
    EXPECT_TRUE(view->isHidden()) << "connected without board information";
    updater.setRecoveryID(QStringLiteral("0123456789ABCDEF"));
    EXPECT_TRUE(view->isHidden()) << "connected, a recovery id only counts while disconnected";
    // Both are cleared for the steps below: a leftover ID would add "choose" for the board without
    // a bootloader, a leftover message would add "message".
    updater.setRecoveryID(std::nullopt);
    updater.setMessage({});

    connectWith(kWithoutBootloader);
    EXPECT_EQ(shown(), (Names{"divider", "version", "bootloaderNote"}));
    EXPECT_EQ(child<QLabel>("version")->text(), "E73 固件 1.0.0");
    EXPECT_EQ(child<QLabel>("bootloaderNote")->text(), "此设备需要先安装 OTA 引导程序，才能无线升级。");

    connectWith(kWithBootloader);
    EXPECT_EQ(shown(), (Names{"divider", "version", "check", "choose"}));
    EXPECT_TRUE(enabled("check") && enabled("choose"));
    updater.setMessage(QStringLiteral("当前 E73 固件已是最新版本"));
    EXPECT_EQ(shown(), (Names{"divider", "version", "check", "choose", "message"}));

    // The package version brings the install button and the switch; the message set above stays on
    // show beside them.
    updater.setPackageVersion(QStringLiteral("1.3.0"));
    EXPECT_EQ(shown(), (Names{"divider", "version", "check", "choose", "install", "compatibility", "message"}));
    EXPECT_EQ(child<QPushButton>("install")->text(), "升级至 1.3.0");
    EXPECT_TRUE(enabled("install") && enabled("compatibility"));

    updater.setChecking(true);
    for (const char *name : {"check", "choose", "install"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_FALSE(child("compatibility")->isEnabledTo(view)) << "switch disabled during a check";
    updater.setChecking(false);

    updater.setBusy(true);
    updater.setProgress(0.4567);
    updater.setTransferDetail(QStringLiteral("12.3 KB/s · 剩余 8 秒"));
    EXPECT_EQ(shown(), (Names{"divider", "version", "check", "choose", "install", "progress", "detail", "message"}));
    for (const char *name : {"check", "choose", "install"})
        EXPECT_FALSE(enabled(name)) << name;
    auto *progress = child<QProgressBar>("progress");
    // The bar counts in thousandths and rounds: 0.4567 gives 456.7, shown as 457.
    EXPECT_EQ(progress->maximum(), 1000);
    EXPECT_EQ(progress->value(), 457);
    EXPECT_EQ(child<QLabel>("detail")->text(), "12.3 KB/s · 剩余 8 秒");

    // The device leaves during the update: still shown while busy, then through the recovery id.
    updater.setRecoveryID(QStringLiteral("0123456789ABCDEF"));
    // The version and the check button depend on the board information and go with it.
    disconnect();
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(shown(), (Names{"divider", "choose", "install", "progress", "detail", "message"}));
    // The end of the update takes the progress bar away, but the detail stays because its text was
    // not cleared.
    updater.setBusy(false);
    updater.setMessage(QStringLiteral("升级失败"));
    EXPECT_EQ(shown(), (Names{"divider", "choose", "install", "compatibility", "detail", "message", "recoveryHint"}));
    // The package version is still 1.3.0; the recovery ID without a connected board is what
    // changes the title.
    EXPECT_EQ(child<QPushButton>("install")->text(), "重试 / 恢复升级");
    EXPECT_TRUE(enabled("choose") && enabled("install"));
    EXPECT_EQ(child<QLabel>("recoveryHint")->text(),
              "若设备无法连接，按住语音键和星芒键上电，再选择同一固件包恢复升级。");

    // Reconnected with the recovery id still stored: the title is the version again.
    connectWith(kWithBootloader);
    EXPECT_EQ(child<QPushButton>("install")->text(), "升级至 1.3.0");
    EXPECT_FALSE(shows("recoveryHint"));
}

// The stored ID adds "choose" for a board that gets only the note in SituationTable. No package
// version is set, so the install button and the switch stay away.
TEST_F(E73FirmwareViewTest, DeviceWithoutBootloaderGetsControlsOnlyForAnInterruptedUpdate)
{
    updater.setRecoveryID(QStringLiteral("0123456789ABCDEF"));
    connectWith(kWithoutBootloader);
    EXPECT_EQ(shown(), (QStringList{"divider", "version", "bootloaderNote", "choose"}));
    disconnect();
    EXPECT_EQ(shown(), (QStringList{"divider", "choose", "recoveryHint"}));
}

TEST_F(E73FirmwareViewTest, RecordingBlocksOnlyTheInstall)
{
    connectWith(kWithBootloader);
    updater.setPackageVersion(QStringLiteral("1.3.0"));
    // Nothing but the recording changes between the checks, so the button has to follow both its
    // start and its stop.
    auto stream = ble.tap.start();
    EXPECT_FALSE(enabled("install"));
    EXPECT_TRUE(enabled("check") && enabled("choose"));
    ble.tap.stop();
    EXPECT_TRUE(enabled("install"));
}

TEST_F(E73FirmwareViewTest, ButtonsCallTheUpdaterAndTheSwitchKeepsItsValueAcrossAnUpdate)
{
    connectWith(kWithBootloader);
    updater.setPackageVersion(QStringLiteral("1.3.0"));
    WidgetTestKit::click(child("check"));
    WidgetTestKit::click(child("install"));
    auto *toggle = child<QAbstractButton>("compatibility");
    WidgetTestKit::click(toggle);
    // The whole list is compared: each click makes exactly one call, in click order.
    EXPECT_EQ(updater.operations, (QStringList{"checkOnline", "start", "compatibility on"}));
    EXPECT_TRUE(toggle->isChecked());
    // The switch is hidden, not rebuilt: the pointer taken before the update is read again after
    // it.
    updater.setBusy(true);
    EXPECT_FALSE(shows("compatibility"));
    updater.setBusy(false);
    EXPECT_TRUE(shows("compatibility"));
    EXPECT_TRUE(toggle->isChecked());
}

TEST_F(E73FirmwareViewTest, InvalidPackageRemovesInstallAndSwitchAndShowsWhySelectably)
{
    connectWith(kWithBootloader);
    updater.setPackageVersion(QStringLiteral("1.3.0"));
    // What the updater does with a file that fails its checks.
    updater.setPackageVersion(std::nullopt);
    const QString reason = QStringLiteral("固件包大小不合法");
    updater.setMessage(reason);
    EXPECT_FALSE(shows("install"));
    EXPECT_FALSE(shows("compatibility"));
    auto *message = child<QLabel>("message");
    EXPECT_EQ(message->text(), reason);
    // The reason can be selected for copying, and it wraps instead of widening the view.
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(message->wordWrap());
}

TEST_F(E73FirmwareViewTest, ChosenFileReachesTheUpdaterAndCancelChangesNothing)
{
    connectWith(kWithBootloader);
    chooser.result = std::nullopt;
    WidgetTestKit::click(child("choose"));
    drainEvents();
    // An assertion, because the lines below index the first request.
    ASSERT_EQ(chooser.asked.size(), 1);
    EXPECT_EQ(chooser.asked[0].title, "选择 E73 固件包（.qle73）");
    EXPECT_FALSE(chooser.asked[0].multiple);
    EXPECT_TRUE(chooser.asked[0].filter.contains("*.qle73"));
    EXPECT_TRUE(chooser.asked[0].filter.contains("所有文件 (*)")) << "any file can still be picked";
    EXPECT_TRUE(updater.operations.isEmpty());

    chooser.result = QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/固件 1.3.0.qle73"))};
    WidgetTestKit::click(child("choose"));
    drainEvents();
    // The path arrives decoded, with its space and Chinese characters, and the single entry
    // confirms that the cancelled choice added none.
    EXPECT_EQ(updater.operations, QStringList{"choose /tmp/固件 1.3.0.qle73"});
}
