#pragma once

#include "platform/BleCentral.h"
#include "platform/linux/SharedModule.h"

#include <memory>

// The Bluetooth LE central of the Bluetooth module (BluezCentral in libquillon-bluetooth.so), driven through Qt's
// meta-object calls: Qt Bluetooth is loaded when the first central reaches BlueZ, at the first turn of the event loop
// after it is built, never on the start's way to the tray icon. Without the module (or without Qt Bluetooth) the
// state is unsupported and every call does nothing.
class LoadedBleCentral final : public BleCentral {
    Q_OBJECT
public:
    // module: the Bluetooth module; outlives the central.
    explicit LoadedBleCentral(SharedModule &module);
    ~LoadedBleCentral() override;

    BleCentralState state() const override;
    void scanForPeripherals(const QUuid &service) override;
    void stopScan() override;
    QList<QUuid> retrievePeripherals(const QList<QUuid> &identifiers) override;
    QList<QUuid> retrieveConnectedPeripherals(const QUuid &service) override;
    void connectPeripheral(const QUuid &peripheral) override;
    void cancelPeripheralConnection(const QUuid &peripheral) override;
    bool isConnected(const QUuid &peripheral) const override;
    // BlueZ splits long writes itself.
    int maximumWriteLength(const QUuid &) const override { return 512; }
    int maximumWriteWithoutResponseLength(const QUuid &peripheral) const override;
    void discoverServices(const QUuid &peripheral, const QUuid &service) override;
    void discoverCharacteristics(const QUuid &peripheral, const QUuid &service,
                                 const QList<QUuid> &characteristics) override;
    void readValue(const QUuid &peripheral, const QUuid &characteristic) override;
    void writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                    bool withResponse) override;
    void setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled) override;

private:
    // Loads the module, makes its central, forwards its signals and lets it reach BlueZ.
    void attach();

    SharedModule &m_module;
    // The module's central; null before the first turn of the event loop and without the module.
    std::unique_ptr<QObject> m_central;
    bool m_attached = false;
};

// Makes the centrals of the Bluetooth module, which it loads once for all of them.
class LoadedBlePlatform final : public BlePlatform {
public:
    static inline const QString kModuleFile = QStringLiteral("libquillon-bluetooth.so");

    // moduleFile: the module's file in the executable's folder (kModuleFile).
    explicit LoadedBlePlatform(const QString &moduleFile);

    BleAuthorization authorization() const override { return BleAuthorization::allowedAlways; }
    std::unique_ptr<BleCentral> createCentral() override { return std::make_unique<LoadedBleCentral>(m_module); }

private:
    SharedModule m_module;
};
