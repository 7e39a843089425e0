#include "FakeSecretStore.h"

std::optional<QMap<QString, QString>> FakeSecretStore::readAll(QString *error)
{
    std::lock_guard lock(m_mutex);
    if (failReadAll) {
        *error = QStringLiteral("fake keyring: read refused");
        return std::nullopt;
    }
    return m_items;
}

bool FakeSecretStore::read(const QString &key, std::optional<QString> *value, QString *)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_items.constFind(key);
    *value = it == m_items.constEnd() ? std::nullopt : std::optional<QString>(*it);
    return true;
}

bool FakeSecretStore::write(const QString &key, const QString &value, QString *error)
{
    std::lock_guard lock(m_mutex);
    ++writeCount;
    if (failingKeys.contains(key)) {
        *error = QStringLiteral("fake keyring: write refused");
        return false;
    }
    m_items.insert(key, value);
    return true;
}

bool FakeSecretStore::remove(const QString &key, QString *error)
{
    std::lock_guard lock(m_mutex);
    ++writeCount;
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
