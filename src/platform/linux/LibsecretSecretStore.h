#pragma once

#include "platform/SecretStore.h"

// The Secret Service (GNOME Keyring, KWallet and others) through libsecret. Items carry this application's schema
// and the key as their one attribute, and go to the default collection. Only unlock() makes the keyring prompt the
// user: a write to a missing or locked default collection fails, and locked items are not unlocked by reading them.
class LibsecretSecretStore : public SecretStore {
public:
    bool isAvailable() override;
    std::optional<QMap<QString, QString>> readAll(QString *error) override;
    bool read(const QString &key, std::optional<QString> *value, QString *error) override;
    bool write(const QString &key, const QString &value, QString *error) override;
    bool remove(const QString &key, QString *error) override;
    std::optional<bool> isLocked(QString *error) override;
    bool unlock(QString *error) override;
};
