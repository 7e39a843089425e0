#pragma once

#include "platform/SecretStore.h"

#include <QSet>

#include <atomic>
#include <condition_variable>
#include <mutex>

// An in-memory keyring. Unavailable when available is false; writes of the keys in failingKeys fail, and so does
// readAll when failReadAll is set, and every write when failAllWrites is. While held, every call waits (a keyring that
// is slow or shows a prompt); holdKey() makes only the calls about one key wait.
class FakeSecretStore : public SecretStore {
public:
    explicit FakeSecretStore(bool available = true) : available(available) {}

    bool isAvailable() override;
    std::optional<QMap<QString, QString>> readAll(QString *error) override;
    bool read(const QString &key, std::optional<QString> *value, QString *error) override;
    bool write(const QString &key, const QString &value, QString *error) override;
    bool remove(const QString &key, QString *error) override;

    QMap<QString, QString> items() const;
    // Puts an item in place without counting it as a write.
    void put(const QString &key, const QString &value);

    void hold();
    void holdKey(const QString &key);
    // Ends every hold.
    void release();
    // Calls that are waiting while held.
    int waitingCalls() const;

    bool available;
    bool failReadAll = false;
    bool failAllWrites = false; // a keyring that answers but cannot store
    QSet<QString> failingKeys;
    std::atomic<int> writeCount = 0; // writes and removals asked for

private:
    void waitWhileHeld(const QString &key = {});

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    QSet<QString> m_heldKeys;
    int m_waiting = 0;
    QMap<QString, QString> m_items;
};
