/*
 * Guards the start and end of an E73 firmware update or recovery and passes device events to the
 * updater. The first call of firmwareUpdater creates it and installs the callbacks. Both begin
 * methods make their checks before setting the updating flag, which blocks new audio streams until
 * endFirmwareUpdate clears it.
 */
#include "device/BLEMicManager.h"

#include "device/E73FirmwareUpdater.h"
#include "device/E73OTAError.h"

#include <QPointer>

namespace {

constexpr int kMinimumUpdateBattery = 30;

} // namespace

E73FirmwareUpdater &BLEMicManager::firmwareUpdater()
{
    if (m_firmwareUpdater)
        return *m_firmwareUpdater;
    m_firmwareUpdater = new E73FirmwareUpdater(*this, m_settings, m_clock, m_platform, this);
    // The callbacks outlive this call, so they hold a QPointer, which turns null when the updater
    // is destroyed.
    QPointer<E73FirmwareUpdater> updater(m_firmwareUpdater);
    onOtaReply = [updater](const QString &reply) {
        if (updater)
            updater->handleOTAReply(reply);
    };
    onBoardInfo = [updater](const E73DeviceInfo &info) {
        if (updater)
            updater->confirmInstalledVersion(info);
    };
    onDeviceLeftForUpdate = [updater] {
        if (updater)
            updater->deviceLeft();
    };
    return *m_firmwareUpdater;
}

void BLEMicManager::beginFirmwareUpdate()
{
    const auto &info = e73Info();
    if (!connected() || !m_trusted || !info || !info->ota || !has(otaUuid()) || !m_peripheral)
        throw E73OTAError(QStringLiteral("请先连接支持 OTA 的 E73"));
    if (delivering() || m_recorderTap.isActive() || firmwareUpdating())
        throw E73OTAError(QStringLiteral("请先结束录音或退出演讲者模式"));
    // An unknown battery level is refused like one of 29; 30 passes.
    if (!batteryLevel() || *batteryLevel() < kMinimumUpdateBattery)
        throw E73OTAError(QStringLiteral("请将设备充电至 30% 以上再升级"));
    setFirmwareUpdating(true);
    m_otaReconnecting = false;
    stopScan();
    requestOta();
}

void BLEMicManager::beginFirmwareRecovery()
{
    if (connected() || delivering() || m_recorderTap.isActive() || firmwareUpdating())
        throw E73OTAError(QStringLiteral("请先断开当前设备并结束录音，再恢复 E73"));
    setFirmwareUpdating(true);
    m_otaReconnecting = false;
    stopScan();
    // A silent search would connect the application behind the bootloader's back.
    stopSilentReconnect();
    if (m_peripheral && m_central) {
        // Set before the cancel, so the disconnection it causes counts as the application's own.
        m_userInitiatedDisconnect = true;
        m_central->cancelPeripheralConnection(*m_peripheral);
    }
    resetLink();
}

void BLEMicManager::endFirmwareUpdate(bool reconnect)
{
    // Cleared first, so a handler of onDeviceReady can start audio again. The reconnect argument
    // matters only without a connection.
    setFirmwareUpdating(false);
    m_otaReconnecting = false;
    m_otaReplyTimer.cancel();
    if (connected()) {
        if (onDeviceReady)
            onDeviceReady();
    } else if (reconnect) {
        autoConnect();
    }
}

void BLEMicManager::reconnectForFirmwareCheck()
{
    m_otaReconnecting = true;
    // With a peripheral still held, only the flag changes.
    if (!m_peripheral)
        autoConnect();
}
