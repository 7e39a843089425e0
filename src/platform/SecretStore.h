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
    // Whether the collection this application's secrets go to is locked: it then neither shows nor takes a secret
    // (nor tells which it holds) until it is unlocked. None, with the reason, when that cannot be told.
    virtual std::optional<bool> isLocked(QString *error) = 0;
    // Asks the keyring to unlock that collection through its own prompt (its password dialog), and waits for the
    // user's answer however long it takes: true once the collection is unlocked, false when the user declined or the
    // keyring could not ask (the reason then in error).
    virtual bool unlock(QString *error) = 0;
    // Why no keyring can be reached from this program at all (a library it loads is missing), as the user is told;
    // none while the keyring's own answers decide. Known once a call has tried.
    virtual std::optional<QString> missingLibrary() const { return std::nullopt; }
};
