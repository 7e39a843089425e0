#pragma once

#include "llm/ModelCatalogVocabulary.h"
#include "ui/settings/providers/ProviderSettingsContext.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class BrowserUseCoordinator;

// The companion extension's connection as the agent tab shows it; the browser-use coordinator in the application.
// changed() follows every change of the four fields. Main thread.
class BrowserExtensionStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // At least one extension client is registered.
    virtual bool connected() const = 0;
    // One client per Chrome profile whose extension is connected.
    virtual int clientCount() const = 0;
    // The version the first client reported.
    virtual std::optional<QString> extensionVersion() const = 0;
    // The last problem reported (outside text: show it as plain text).
    virtual std::optional<QString> lastNote() const = 0;
    // Starts the local channel the extension connects through; does nothing once it has run.
    virtual void start() = 0;

Q_SIGNALS:
    void changed();
};

// The coordinator's status, as it publishes it.
class CoordinatorExtensionStatus final : public BrowserExtensionStatus {
    Q_OBJECT
public:
    explicit CoordinatorExtensionStatus(BrowserUseCoordinator &coordinator, QObject *parent = nullptr);

    bool connected() const override;
    int clientCount() const override;
    std::optional<QString> extensionVersion() const override;
    std::optional<QString> lastNote() const override;
    void start() override;

private:
    BrowserUseCoordinator &m_coordinator;
};

// The file work of installing the companion extension: the native-messaging host manifest and the unpacked copy
// released into the data directory. Failures are thrown as AppError, with the text the user is shown.
class ExtensionInstallSteps {
public:
    virtual ~ExtensionInstallSteps() = default;

    virtual void installHost() = 0;
    // Installs the host manifest again, creates the folder and copies the extension's files into it.
    virtual void prepareFolder() = 0;
    // Where the unpacked copy is released.
    virtual QString folder() const = 0;
    // The version of the released copy; none when nothing (readable) was released.
    virtual std::optional<QString> releasedVersion() const = 0;
    // Whether the released copy differs from the one the application carries.
    virtual bool needsUpdate() const = 0;
};

// NativeHostInstaller and ChromeExtensionSetup with their own folders and resources.
class ChromeExtensionInstallSteps final : public ExtensionInstallSteps {
public:
    void installHost() override;
    void prepareFolder() override;
    QString folder() const override;
    std::optional<QString> releasedVersion() const override;
    bool needsUpdate() const override;
};

class AccountStore;
class AgentMemory;
class ChromeLauncher;
class Clipboard;
class Settings;

// Everything the agent tab and its sections work on; all outlive the tab.
struct AgentTabServices {
    Settings &settings;
    // The catalogue, its credentials, the server's provider catalogue and the desktop (links, revealing folders,
    // opening the memory file).
    ProviderSettingsContext providers;
    // ModelCatalog::isConfigured.
    std::function<bool(ModelSlot)> isConfigured;
    // Why the cue sounds cannot play (a library loaded for them is missing), as the user is told; none while they can,
    // and before the first sound tried.
    std::function<std::optional<QString>()> soundsMissing;
    AccountStore &account;
    AgentMemory &memory;
    BrowserExtensionStatus &browser;
    ExtensionInstallSteps &extension;
    ChromeLauncher &chrome;
    Clipboard &clipboard;
    // Where the agent's session logs are written, for the help text.
    QString sessionsDirectory;
};
