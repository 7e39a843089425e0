/*
 * Forwards the view's reads and commands to the updater and keeps no copy of the state, so a
 * getter returns what the updater holds at that moment. Changes travel the other way through one
 * relayed signal.
 */
#include "device/FirmwareUpdaterModel.h"

#include "device/E73FirmwareUpdater.h"

FirmwareUpdaterAdapter::FirmwareUpdaterAdapter(E73FirmwareUpdater &updater, QObject *parent)
    : FirmwareUpdaterModel(parent)
    , m_updater(updater)
{
    // Signal to signal: the updater stores a new value before it emits changed, so a slot that
    // reads back through the model sees it. The updater is kept by reference and must outlive the
    // calls made through this adapter.
    connect(&updater, &E73FirmwareUpdater::changed, this, &FirmwareUpdaterModel::changed);
}

bool FirmwareUpdaterAdapter::checking() const
{
    return m_updater.checking();
}

bool FirmwareUpdaterAdapter::busy() const
{
    return m_updater.busy();
}

QString FirmwareUpdaterAdapter::message() const
{
    return m_updater.message();
}

double FirmwareUpdaterAdapter::progress() const
{
    return m_updater.progress();
}

QString FirmwareUpdaterAdapter::transferDetail() const
{
    return m_updater.transferDetail();
}

bool FirmwareUpdaterAdapter::compatibilityMode() const
{
    return m_updater.compatibilityMode();
}

void FirmwareUpdaterAdapter::setCompatibilityMode(bool on)
{
    m_updater.setCompatibilityMode(on);
}

std::optional<E73FirmwarePackage> FirmwareUpdaterAdapter::package() const
{
    return m_updater.package();
}

std::optional<QString> FirmwareUpdaterAdapter::recoveryID() const
{
    return m_updater.recoveryID();
}

void FirmwareUpdaterAdapter::checkOnline()
{
    m_updater.checkOnline();
}

void FirmwareUpdaterAdapter::chooseLocalPackage(const QString &path)
{
    m_updater.chooseLocalPackage(path);
}

void FirmwareUpdaterAdapter::start()
{
    m_updater.start();
}

#include "moc_FirmwareUpdaterModel.cpp"
