/*
 * Keeps the items in a map behind one mutex and makes callers block on one condition variable, so
 * a test can stop a call midway from another thread. Keyring calls other than unlock() first pass
 * waitWhileHeld(), then look at the locked state and the failure switches. The test's own helpers,
 * such as items() and put(), skip the hold and work while calls are waiting.
 */
#include "FakeSecretStore.h"

void FakeSecretStore::waitWhileHeld(const QString &key)
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // The wait frees the mutex, so release() and waitingCalls() can run meanwhile. A call about
    // one key goes on only when neither the general hold nor a hold on that key remains.
    m_released.wait(lock, [&] { return !m_held && !m_heldKeys.contains(key); });
    --m_waiting;
}

bool FakeSecretStore::isAvailable()
{
    waitWhileHeld();
    return available;
}

namespace {
bool lockedError(QString *error)
{
    *error = QStringLiteral("fake keyring: locked");
    return false;
}
} // namespace

std::optional<QMap<QString, QString>> FakeSecretStore::readAll(QString *error)
{
    waitWhileHeld();
    std::lock_guard lock(m_mutex);
    if (m_locked) {
        lockedError(error);
        return std::nullopt;
    }
    if (failReadAll) {
        *error = QStringLiteral("fake keyring: read refused");
        return std::nullopt;
    }
    return m_items;
}

bool FakeSecretStore::read(const QString &key, std::optional<QString> *value, QString *error)
{
    waitWhileHeld(key);
    // waitWhileHeld() has already given the mutex back, and std::mutex is not recursive, so it is
    // taken again here for the map.
    std::lock_guard lock(m_mutex);
    if (m_locked)
        return lockedError(error);
    const auto it = m_items.constFind(key);
    *value = it == m_items.constEnd() ? std::nullopt : std::optional<QString>(*it);
    return true;
}

bool FakeSecretStore::write(const QString &key, const QString &value, QString *error)
{
    waitWhileHeld(key);
    std::lock_guard lock(m_mutex);
    // Counted before the checks, so refused writes are included.
    ++writeCount;
    if (m_locked)
        return lockedError(error);
    if (failAllWrites || failingKeys.contains(key)) {
        *error = QStringLiteral("fake keyring: write refused");
        return false;
    }
    m_items.insert(key, value);
    return true;
}

bool FakeSecretStore::remove(const QString &key, QString *error)
{
    waitWhileHeld(key);
    std::lock_guard lock(m_mutex);
    ++writeCount;
    if (m_locked)
        return lockedError(error);
    if (failingKeys.contains(key)) {
        *error = QStringLiteral("fake keyring: remove refused");
        return false;
    }
    m_items.remove(key);
    return true;
}

QMap<QString, QString> FakeSecretStore::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

void FakeSecretStore::put(const QString &key, const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_items.insert(key, value);
}

void FakeSecretStore::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakeSecretStore::holdKey(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_heldKeys.insert(key);
}

void FakeSecretStore::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_heldKeys.clear();
    }
    m_released.notify_all();
}

int FakeSecretStore::waitingCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

std::optional<bool> FakeSecretStore::isLocked(QString *)
{
    waitWhileHeld();
    std::lock_guard lock(m_mutex);
    return m_locked;
}

bool FakeSecretStore::unlock(QString *error)
{
    // Does not wait for a hold, only for an answer. A request made while already unlocked is
    // counted but uses up no answer.
    std::unique_lock lock(m_mutex);
    ++m_unlockRequests;
    if (!m_locked)
        return true;
    m_released.wait(lock, [&] { return !m_unlockAnswers.isEmpty(); });
    // Answers are used in the order given: after answerUnlock(false) and answerUnlock(true), the
    // first unlock() fails with an error and the second one unlocks.
    const bool unlocks = m_unlockAnswers.takeFirst();
    if (unlocks)
        m_locked = false;
    else
        *error = QStringLiteral("fake keyring: the prompt was closed");
    return unlocks;
}

void FakeSecretStore::lock()
{
    std::lock_guard lock(m_mutex);
    m_locked = true;
}

void FakeSecretStore::answerUnlock(bool unlocks)
{
    {
        std::lock_guard lock(m_mutex);
        m_unlockAnswers.append(unlocks);
    }
    // Held calls and unlock prompts wait on the same condition variable, so all are woken and each
    // checks its own condition again.
    m_released.notify_all();
}

int FakeSecretStore::unlockRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_unlockRequests;
}
