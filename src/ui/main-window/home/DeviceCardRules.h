#pragma once

#include "device/BleDeviceModel.h"
#include "device/E73PowerStatus.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// What the microphone card shows, as functions of the manager's published state, so the tables can be checked
// without widgets.
namespace DeviceCardRules {

// The manager's flags the card decides by.
struct Flags {
    bool poweredOn = false;
    bool authDenied = false;
    bool authNotDetermined = false;
    bool connected = false;
    bool connecting = false;
    bool scanning = false;
    bool discoveredEmpty = true;
    bool lastScanFoundNothing = false;
};
Flags flagsOf(const BleDeviceModel &ble);

// A search runs and has found nothing yet.
bool emptySearch(const Flags &flags);
// The device list section shows (rows, or the searching line).
bool showsList(const Flags &flags);
// The nothing-found text shows instead of the list.
bool showsNothingFound(const Flags &flags);

// The status line under the title. statusSinceConnected: the status text was set after the link came up (a rename's
// outcome, say), so it is news the user must see even while connected.
QString subtitle(const Flags &flags, const QString &statusMessage, bool statusSinceConnected);

// The header's action control.
enum class Control { disconnect, connecting, stop, search, searchAgain, openPrivacy, requestAccess, bluetoothSettings };
Control control(const Flags &flags);
// The button's title; empty for the progress indicator.
QString controlTitle(Control control);

// The header's battery label for a level in percent and the power record's supply (none without a record).
struct Battery {
    QString text;
    QString symbol;
    bool primaryInk = false; // low charge: the primary colour instead of the secondary
    QString help;
    bool operator==(const Battery &) const = default;
};
Battery battery(int level, std::optional<E73PowerStatus::Supply> supply);

// "信号强", "信号中" or "信号弱" for an advertisement's strength in dBm.
QString signalText(int rssi);

// The bound microphone from the "ble.preferredID" text; none when absent or not a UUID.
std::optional<QUuid> boundID(const std::optional<QString> &preferredID);
// The bound device first, the others in search order.
QList<BleDeviceModel::Discovered> listOrder(const QList<BleDeviceModel::Discovered> &discovered,
                                            const std::optional<QUuid> &bound);

// Whether "重命名" may be pressed: something besides spaces and tabs, and not the current name as it stands.
bool renameEnabled(const QString &editName, const QString &deviceName);

} // namespace DeviceCardRules
