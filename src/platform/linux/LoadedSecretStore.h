#pragma once

#include "platform/SecretStore.h"
#include "platform/linux/SharedModule.h"

#include <memory>

// The Secret Service store of the keyring module (LibsecretSecretStore in libquillon-secrets.so), loaded at the first
// call: libsecret and GIO load on the thread that asks the keyring, never on the start's. Without the module no
// keyring answers, and secrets stay in their file.
class LoadedSecretStore final : public SecretStore {
public:
    static inline const QString kModuleFile = QStringLiteral("libquillon-secrets.so");

    // moduleFile: the module's file in the executable's folder (kModuleFile).
    explicit LoadedSecretStore(const QString &moduleFile);
    ~LoadedSecretStore() override;

    bool isAvailable() override;
    std::optional<QMap<QString, QString>> readAll(QString *error) override;
    bool read(const QString &key, std::optional<QString> *value, QString *error) override;
    bool write(const QString &key, const QString &value, QString *error) override;
    bool remove(const QString &key, QString *error) override;
    std::optional<bool> isLocked(QString *error) override;
    bool unlock(QString *error) override;

private:
    // Null without the module.
    SecretStore *store(QString *error);

    SharedModule m_module;
    std::once_flag m_made;
    std::unique_ptr<SecretStore> m_store;
};
