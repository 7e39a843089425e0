// The Bluetooth module (libquillon-bluetooth.so): the LE central on BlueZ, loaded beside the executable when the
// program first builds a central (LoadedBleCentral, from the first turn of the event loop), so that a start does not
// map and relocate Qt Bluetooth. It links nothing of ours: the program drives its object through Qt's meta-object
// calls.
#include "platform/linux/bluetooth/BluezCentral.h"

// A central with the invokable methods and the signals of BleCentral in Qt's types (see BluezCentral); attach()
// reaches BlueZ and announces the state.
extern "C" Q_DECL_EXPORT QObject *quillonNewBluezCentral(QObject *parent)
{
    return new BluezCentral(parent);
}
