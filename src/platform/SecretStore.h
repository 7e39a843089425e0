#pragma once

#include <QMap>
#include <QString>

#include <optional>

// The system keyring, as far as the credential store uses it: text secrets of this application, one per key.
// Every call is synchronous and may block on the keyring; none is made while a caller waits for a value in memory.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether a keyring answers (on Linux: a Secret Service on the session bus).
    virtual bool isAvailable() = 0;
    // Every secret of this application, by key; none (with the reason) when the keyring could not be read.
    virtual std::optional<QMap<QString, QString>> readAll(QString *error) = 0;
    // One secret: the value, the empty optional when there is none, or false on failure.
    virtual bool read(const QString &key, std::optional<QString> *value, QString *error) = 0;
    // Stores or replaces one secret.
    virtual bool write(const QString &key, const QString &value, QString *error) = 0;
    // Removes one secret; removing a missing one is no error.
    virtual bool remove(const QString &key, QString *error) = 0;
    // Why no keyring can be reached from this program at all (a library it loads is missing), as the user is told;
    // none while the keyring's own answers decide. Known once a call has tried.
    virtual std::optional<QString> missingLibrary() const { return std::nullopt; }
};
