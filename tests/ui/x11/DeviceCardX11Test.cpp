#include "../DeviceCardFixture.h"

#include <QLayout>

// The connected card on a real X server: header with battery, the firmware section with a loaded package and the
// device list, every Chinese text drawn with real glyphs.
TEST_F(DeviceCardFixture, ConnectedCardOnScreen)
{
    const auto bound = found(1, QStringLiteral("Quillon 麦克风"), -52);
    const auto other = found(2, QStringLiteral("会议室麦克风"), -80);
    settings.setValue("ble.preferredID", bound.id.toString(QUuid::WithoutBraces).toUpper());
    ble.setDiscovered({other, bound});
    connectDevice(QStringLiteral("Quillon 麦克风"));
    ble.setBatteryLevel(18);
    ble.setE73PowerStatus(E73PowerStatus{E73PowerStatus::Supply::usb});
    ble.setE73Info(E73DeviceInfo{"e73-v3", "1.2.0", true, "0123456789ABCDEF"});
    updater.setPackageVersion(QStringLiteral("1.3.0"));
    updater.setMessage(QStringLiteral("固件 1.3.0 已下载，点击升级开始安装"));
    makeCard();
    card->layout()->activate();
    card->resize(640, card->heightForWidth(640));
    EXPECT_TRUE(WidgetTestKit::showAndShoot(card.get(), QStringLiteral("device-card-connected")));
}
