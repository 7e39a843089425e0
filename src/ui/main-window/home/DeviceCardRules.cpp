/*
 * Turns a snapshot of the Bluetooth manager's flags, plus a few plain values, into the texts,
 * button and list order the card shows. flagsOf takes the snapshot; the other functions work on
 * their arguments alone and keep no state, so they can be called in any order. The status line and
 * the button test the flags in the same order (connected, connecting, scanning, idle, then
 * Bluetooth off), which keeps the two in step.
 */
#include "ui/main-window/home/DeviceCardRules.h"

#include <algorithm>

namespace DeviceCardRules {

Flags flagsOf(const BleDeviceModel &ble)
{
    // Positional initialisation: the order must match the fields of Flags. All are bool, so
    // swapped entries would still compile.
    return Flags{ble.poweredOn(),  ble.authDenied(), ble.authNotDetermined(),    ble.connected(),
                 ble.connecting(), ble.scanning(),   ble.discovered().isEmpty(), ble.lastScanFoundNothing()};
}

namespace {

// On, and neither linked nor linking: the card is about finding a device.
bool idleOn(const Flags &f)
{
    return f.poweredOn && !f.connected && !f.connecting;
}

} // namespace

bool emptySearch(const Flags &f)
{
    return idleOn(f) && f.scanning && f.discoveredEmpty;
}

bool showsList(const Flags &f)
{
    // Found devices keep the list up whatever the link or power state; only an empty list needs a
    // running search to show.
    return !f.discoveredEmpty || (idleOn(f) && f.scanning);
}

bool showsNothingFound(const Flags &f)
{
    return !showsList(f) && idleOn(f) && !f.scanning && f.lastScanFoundNothing;
}

QString subtitle(const Flags &f, const QString &statusMessage, bool statusSinceConnected)
{
    const auto statusOr = [&](const QString &fallback) { return statusMessage.isEmpty() ? fallback : statusMessage; };
    // A message left from before the link came up is dropped here, so an old failure does not
    // cover "已连接".
    if (f.poweredOn && f.connected)
        return statusSinceConnected ? statusOr(QStringLiteral("已连接")) : QStringLiteral("已连接");
    if (f.poweredOn && f.connecting)
        return statusOr(QStringLiteral("连接中…"));
    if (f.poweredOn && f.scanning)
        return QStringLiteral("正在搜索设备…");
    if (f.poweredOn)
        return statusOr(f.lastScanFoundNothing ? QStringLiteral("未找到设备") : QStringLiteral("未连接"));
    return statusOr(QStringLiteral("蓝牙未开启或未授权"));
}

Control control(const Flags &f)
{
    // The flags may overlap, so the order is the priority: a scan running while connected still
    // offers disconnect, not stop.
    if (f.poweredOn && f.connected)
        return Control::disconnect;
    if (f.poweredOn && f.connecting)
        return Control::connecting;
    if (f.poweredOn && f.scanning)
        return Control::stop;
    if (f.poweredOn)
        return f.lastScanFoundNothing ? Control::searchAgain : Control::search;
    // Reached only with Bluetooth not powered on; a denied permission outranks one not yet asked
    // for.
    if (f.authDenied)
        return Control::openPrivacy;
    if (f.authNotDetermined)
        return Control::requestAccess;
    return Control::bluetoothSettings;
}

QString controlTitle(Control control)
{
    switch (control) {
    case Control::disconnect:
        return QStringLiteral("断开");
    case Control::connecting:
        return {};
    case Control::stop:
        return QStringLiteral("停止");
    case Control::search:
        return QStringLiteral("搜索设备");
    case Control::searchAgain:
        return QStringLiteral("重新搜索");
    case Control::openPrivacy:
        return QStringLiteral("去授权");
    case Control::requestAccess:
        return QStringLiteral("授权蓝牙");
    case Control::bluetoothSettings:
        return QStringLiteral("蓝牙设置");
    }
    return {};
}

Battery battery(int level, std::optional<E73PowerStatus::Supply> supply)
{
    using Supply = E73PowerStatus::Supply;
    // Signed comparisons throughout: a negative level is the emptiest band.
    QString symbol;
    // The upper bounds are inclusive: 10 gives battery.0, 11 gives battery.25 and 86 gives
    // battery.100.
    if (level <= 10)
        symbol = QStringLiteral("battery.0");
    else if (level <= 35)
        symbol = QStringLiteral("battery.25");
    else if (level <= 60)
        symbol = QStringLiteral("battery.50");
    else if (level <= 85)
        symbol = QStringLiteral("battery.75");
    else
        symbol = QStringLiteral("battery.100");
    const QString percent = QString::number(level) + QLatin1Char('%');
    QString power;
    // An empty optional equals neither value, so without a power record only the percentage is
    // shown.
    if (supply == Supply::usb)
        power = QStringLiteral("已接电源");
    else if (supply == Supply::charging)
        power = QStringLiteral("充电中");
    Battery b;
    // For example, 80 while charging gives "80% · 充电中" with the bolt symbol in place of
    // battery.75.
    b.text = power.isEmpty() ? percent : percent + QStringLiteral(" · ") + power;
    b.symbol = supply == Supply::charging ? QStringLiteral("battery.100.bolt") : symbol;
    b.primaryInk = level <= 20;
    b.help = QStringLiteral("设备电量约 ") + percent + (power.isEmpty() ? QString() : QStringLiteral("，") + power);
    return b;
}

QString signalText(int rssi)
{
    // Whole dBm values: -60 is strong, -61 to -75 medium, -76 and below weak.
    if (rssi > -61)
        return QStringLiteral("信号强");
    if (rssi > -76)
        return QStringLiteral("信号中");
    return QStringLiteral("信号弱");
}

std::optional<QUuid> boundID(const std::optional<QString> &preferredID)
{
    if (!preferredID)
        return std::nullopt;
    // fromString returns the null UUID for text it cannot parse, so the null check covers
    // malformed input too.
    const QUuid id = QUuid::fromString(*preferredID);
    if (id.isNull())
        return std::nullopt;
    return id;
}

QList<BleDeviceModel::Discovered> listOrder(const QList<BleDeviceModel::Discovered> &discovered,
                                            const std::optional<QUuid> &bound)
{
    QList<BleDeviceModel::Discovered> ordered = discovered;
    if (bound) {
        // The stable partition keeps the other devices in search order; a bound device that was
        // not found leaves the list as it was.
        std::stable_partition(ordered.begin(), ordered.end(),
                              [&](const BleDeviceModel::Discovered &d) { return d.id == *bound; });
    }
    return ordered;
}

bool renameEnabled(const QString &editName, const QString &deviceName)
{
    // all_of is true for an empty range, so an empty name counts as blank. The comparison below
    // does not trim: "A " differs from "A" and can be confirmed.
    const bool blank = std::all_of(editName.begin(), editName.end(),
                                   [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
    return !blank && editName != deviceName;
}

} // namespace DeviceCardRules
