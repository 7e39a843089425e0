#pragma once

class CredentialStore;
class DesktopServices;
class ModelCatalogStore;
class RemoteCatalog;

// What the provider and model settings views work on: the one catalogue, its credentials, the server's provider
// catalogue and the desktop (for key-page links). All outlive the views.
struct ProviderSettingsContext {
    ModelCatalogStore &store;
    CredentialStore &credentials;
    RemoteCatalog &remote;
    DesktopServices &desktop;
};
