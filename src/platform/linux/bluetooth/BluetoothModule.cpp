// The Bluetooth module (libquillon-bluetooth.so): the LE central on BlueZ, a Qt plugin that the program loads beside
// the executable when its first central reaches BlueZ (LoadedBleCentral, from the first turn of the event loop), so
// that a start does not map and relocate Qt Bluetooth.
#include "platform/BleCentralPlugin.h"
#include "platform/linux/bluetooth/BluezCentral.h"

#include <QObject>

namespace {

class BluetoothModule final : public QObject, public BleCentralPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLON_BLE_CENTRAL_PLUGIN_IID)
    Q_INTERFACES(BleCentralPlugin)
public:
    std::unique_ptr<BleCentral> createCentral() override
    {
        auto central = std::make_unique<BluezCentral>();
        central->attach();
        return central;
    }
};

} // namespace

#include "BluetoothModule.moc"
