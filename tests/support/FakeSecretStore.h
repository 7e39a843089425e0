#pragma once

#include "platform/SecretStore.h"

#include <QSet>

#include <mutex>

// An in-memory keyring. Unavailable when available is false; writes of the keys in failingKeys fail, and so does
// readAll when failReadAll is set.
class FakeSecretStore : public SecretStore {
public:
    explicit FakeSecretStore(bool available = true) : available(available) {}

    bool isAvailable() override { return available; }
    std::optional<QMap<QString, QString>> readAll(QString *error) override;
    bool read(const QString &key, std::optional<QString> *value, QString *error) override;
    bool write(const QString &key, const QString &value, QString *error) override;
    bool remove(const QString &key, QString *error) override;

    QMap<QString, QString> items() const;

    bool available;
    bool failReadAll = false;
    QSet<QString> failingKeys;
    int writeCount = 0; // writes and removals asked for

private:
    mutable std::mutex m_mutex;
    QMap<QString, QString> m_items;
};
