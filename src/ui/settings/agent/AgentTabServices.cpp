/*
 * Adapts the browser-use coordinator and the extension setup functions to the interfaces the agent
 * tab uses. The status object holds no copy of the state: each getter asks the coordinator at that
 * moment, and its change signal is passed on. The install steps keep no state either.
 */
#include "ui/settings/agent/AgentTabServices.h"

#include "browser/BrowserUseCoordinator.h"
#include "browser/ChromeExtensionSetup.h"
#include "browser/NativeHostInstaller.h"

CoordinatorExtensionStatus::CoordinatorExtensionStatus(BrowserUseCoordinator &coordinator, QObject *parent)
    : BrowserExtensionStatus(parent)
    , m_coordinator(coordinator)
{
    // Signal joined to signal: listeners of changed() then read the getters for the new values.
    // The coordinator is held by reference and must outlive this object.
    connect(&coordinator, &BrowserUseCoordinator::stateChanged, this, &BrowserExtensionStatus::changed);
}

bool CoordinatorExtensionStatus::connected() const
{
    return m_coordinator.connected();
}

int CoordinatorExtensionStatus::clientCount() const
{
    return m_coordinator.clientCount();
}

std::optional<QString> CoordinatorExtensionStatus::extensionVersion() const
{
    return m_coordinator.extensionVersion();
}

std::optional<QString> CoordinatorExtensionStatus::lastNote() const
{
    return m_coordinator.lastNote();
}

void CoordinatorExtensionStatus::start()
{
    m_coordinator.start();
}

void ChromeExtensionInstallSteps::installHost()
{
    NativeHostInstaller::install();
}

void ChromeExtensionInstallSteps::prepareFolder()
{
    ChromeExtensionSetup::prepareFolder();
}

QString ChromeExtensionInstallSteps::folder() const
{
    return ChromeExtensionSetup::folderURL();
}

std::optional<QString> ChromeExtensionInstallSteps::releasedVersion() const
{
    // Reads the manifest of the copy in folder(), so it reports what was released to disk.
    return ChromeExtensionSetup::manifestVersion(folder());
}

bool ChromeExtensionInstallSteps::needsUpdate() const
{
    return ChromeExtensionSetup::needsUpdate();
}

#include "moc_AgentTabServices.cpp"
