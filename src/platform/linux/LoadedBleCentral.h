#pragma once

#include "platform/BleCentral.h"
#include "platform/linux/PluginModule.h"

#include <memory>

// The Bluetooth LE central of the Bluetooth module (a BluezCentral from libquillon-bluetooth.so, a Qt plugin offering
// BleCentralPlugin), to which every call and signal is forwarded: Qt Bluetooth is loaded when the first central reaches
// BlueZ, at the first turn of the event loop after it is built, never on the start's way to the tray icon. Without the
// module (or without Qt Bluetooth) the state is unsupported, missingLibrary() says why, and every call does nothing.
class LoadedBleCentral final : public BleCentral {
    Q_OBJECT
public:
    // module: the Bluetooth module; outlives the central.
    explicit LoadedBleCentral(PluginModule &module);
    ~LoadedBleCentral() override;

    BleCentralState state() const override;
    std::optional<QString> missingLibrary() const override;
    void scanForPeripherals(const QUuid &service) override;
    void stopScan() override;
    QList<QUuid> retrievePeripherals(const QList<QUuid> &identifiers) override;
    QList<QUuid> retrieveConnectedPeripherals(const QUuid &service) override;
    void connectPeripheral(const QUuid &peripheral) override;
    void cancelPeripheralConnection(const QUuid &peripheral) override;
    bool isConnected(const QUuid &peripheral) const override;
    int maximumWriteLength(const QUuid &peripheral) const override;
    int maximumWriteWithoutResponseLength(const QUuid &peripheral) const override;
    void discoverServices(const QUuid &peripheral, const QUuid &service) override;
    void discoverCharacteristics(const QUuid &peripheral, const QUuid &service,
                                 const QList<QUuid> &characteristics) override;
    void readValue(const QUuid &peripheral, const QUuid &characteristic) override;
    void writeValue(const QUuid &peripheral, const QUuid &characteristic, const QByteArray &value,
                    bool withResponse) override;
    void setNotifyValue(const QUuid &peripheral, const QUuid &characteristic, bool enabled) override;

private:
    // Loads the module, makes its central and forwards its signals.
    void attach();

    PluginModule &m_module;
    // The module's central; null before the first turn of the event loop and without the module.
    std::unique_ptr<BleCentral> m_central;
    bool m_attached = false;
};

// Makes the centrals of the Bluetooth module, which it loads once for all of them.
class LoadedBlePlatform final : public BlePlatform {
public:
    static inline const PluginModule::Description kModule{
        QStringLiteral("libquillon-bluetooth.so"), QStringLiteral("蓝牙模块"), QStringLiteral("libqt6bluetooth6")};

    // moduleFolder: where the module lies (PluginModule::executableFolder() in the application).
    explicit LoadedBlePlatform(const QString &moduleFolder);

    BleAuthorization authorization() const override { return BleAuthorization::allowedAlways; }
    std::unique_ptr<BleCentral> createCentral() override { return std::make_unique<LoadedBleCentral>(m_module); }

private:
    PluginModule m_module;
};
