#pragma once

#include "platform/SecretStore.h"
#include "platform/linux/PluginModule.h"

#include <memory>

// The Secret Service store of the keyring module (libquillon-secrets.so, a Qt plugin offering SecretStorePlugin),
// loaded at the first call: libsecret and GIO load on the thread that asks the keyring, never on the start's.
// Without the module (or without libsecret) no keyring answers, secrets stay in their file, and missingLibrary() says
// why.
class LoadedSecretStore final : public SecretStore {
public:
    static inline const PluginModule::Description kModule{
        QStringLiteral("libquillon-secrets.so"), QStringLiteral("系统钥匙环模块"), QStringLiteral("libsecret-1-0")};

    // moduleFolder: where the module lies (PluginModule::executableFolder() in the application).
    explicit LoadedSecretStore(const QString &moduleFolder);
    ~LoadedSecretStore() override;

    bool isAvailable() override;
    std::optional<QMap<QString, QString>> readAll(QString *error) override;
    bool read(const QString &key, std::optional<QString> *value, QString *error) override;
    bool write(const QString &key, const QString &value, QString *error) override;
    bool remove(const QString &key, QString *error) override;
    std::optional<bool> isLocked(QString *error) override;
    bool unlock(QString *error) override;
    std::optional<QString> missingLibrary() const override { return m_module.failure(); }

private:
    // Null without the module.
    SecretStore *store(QString *error);

    PluginModule m_module;
    std::once_flag m_made;
    std::unique_ptr<SecretStore> m_store;
};
