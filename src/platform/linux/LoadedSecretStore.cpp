/*
 * Passes secret-store calls on to an implementation from a plugin, which is loaded at the first
 * call and not at construction. The methods go through store(); when it returns null they report
 * failure, with the reason in the caller's error string where one is given.
 */
#include "platform/linux/LoadedSecretStore.h"

#include "platform/SecretStorePlugin.h"

LoadedSecretStore::LoadedSecretStore(const QString &moduleFolder)
    : m_module(moduleFolder, kModule)
{}

LoadedSecretStore::~LoadedSecretStore() = default;

SecretStore *LoadedSecretStore::store(QString *error)
{
    // Concurrent first calls wait here for a single attempt. A load that yields no plugin is not
    // tried again, so m_store then stays null for the life of this object.
    std::call_once(m_made, [this] {
        if (SecretStorePlugin *plugin = m_module.instance<SecretStorePlugin>())
            m_store = plugin->createSecretStore();
    });
    if (!m_store && error)
        *error = QStringLiteral("the keyring module cannot be loaded");
    return m_store.get();
}

bool LoadedSecretStore::isAvailable()
{
    // Even this question loads the module; the reason for a failure is not wanted here.
    SecretStore *s = store(nullptr);
    return s && s->isAvailable();
}

std::optional<QMap<QString, QString>> LoadedSecretStore::readAll(QString *error)
{
    SecretStore *s = store(error);
    return s ? s->readAll(error) : std::nullopt;
}

bool LoadedSecretStore::read(const QString &key, std::optional<QString> *value, QString *error)
{
    SecretStore *s = store(error);
    return s && s->read(key, value, error);
}

bool LoadedSecretStore::write(const QString &key, const QString &value, QString *error)
{
    SecretStore *s = store(error);
    return s && s->write(key, value, error);
}

bool LoadedSecretStore::remove(const QString &key, QString *error)
{
    SecretStore *s = store(error);
    return s && s->remove(key, error);
}

std::optional<bool> LoadedSecretStore::isLocked(QString *error)
{
    SecretStore *s = store(error);
    // Without a store the answer is none and not false, which would read as an unlocked keyring.
    return s ? s->isLocked(error) : std::nullopt;
}

bool LoadedSecretStore::unlock(QString *error)
{
    SecretStore *s = store(error);
    return s && s->unlock(error);
}
