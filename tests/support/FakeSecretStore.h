#pragma once

#include "platform/SecretStore.h"

#include <QList>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <mutex>

// An in-memory keyring. Unavailable when available is false; writes of the keys in failingKeys fail, and so does
// readAll when failReadAll is set, and every write when failAllWrites is. While held, every call waits (a keyring that
// is slow or shows a prompt); holdKey() makes only the calls about one key wait. Once lock()ed, nothing is read or
// written until unlock() succeeds; unlock() is the keyring's prompt: it waits for answerUnlock().
class FakeSecretStore : public SecretStore {
public:
    explicit FakeSecretStore(bool available = true) : available(available) {}

    bool isAvailable() override;
    std::optional<QMap<QString, QString>> readAll(QString *error) override;
    bool read(const QString &key, std::optional<QString> *value, QString *error) override;
    bool write(const QString &key, const QString &value, QString *error) override;
    bool remove(const QString &key, QString *error) override;
    std::optional<bool> isLocked(QString *error) override;
    bool unlock(QString *error) override;

    QMap<QString, QString> items() const;
    // Puts an item in place without counting it as a write.
    void put(const QString &key, const QString &value);

    void hold();
    void holdKey(const QString &key);
    // Ends every hold.
    void release();
    // Calls that are waiting while held.
    int waitingCalls() const;

    void lock();
    // The user's answer to the open prompt, or to the next one: true types the keyring's password, false closes it.
    void answerUnlock(bool unlocks);
    // Prompts asked for, answered or not.
    int unlockRequests() const;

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
    bool m_locked = false;
    int m_unlockRequests = 0;
    QList<bool> m_unlockAnswers;
};
