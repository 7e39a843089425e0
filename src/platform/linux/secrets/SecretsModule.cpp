// The keyring module (libquillon-secrets.so): the Secret Service store over libsecret, a Qt plugin that the program
// loads beside the executable at its first keyring call (LoadedSecretStore), on the thread that asks the keyring, so
// that a start maps neither libsecret nor GIO.
#include "platform/SecretStorePlugin.h"
#include "platform/linux/LibsecretSecretStore.h"

#include <QObject>

namespace {

class SecretsModule final : public QObject, public SecretStorePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUILLON_SECRET_STORE_PLUGIN_IID)
    Q_INTERFACES(SecretStorePlugin)
public:
    std::unique_ptr<SecretStore> createSecretStore() override { return std::make_unique<LibsecretSecretStore>(); }
};

} // namespace

#include "SecretsModule.moc"
