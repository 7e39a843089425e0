/*
 * Keeps text credentials in the desktop's keyring through libsecret's blocking calls, so the
 * calling thread waits for each answer. An item is found by the schema together with its "key"
 * attribute, which attributesFor builds for each request. write, isLocked and unlock fetch the
 * default collection first, because its lock state decides what they do. The unique_ptr aliases
 * own the GLib objects, and report turns a GError into a bool and an optional message.
 */
#include "platform/linux/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace {

// Static, so the pointer handed to libsecret stays valid for the life of the process. With
// SECRET_SCHEMA_NONE the schema's name takes part in matching: changing the name would leave items
// already stored out of reach.
const SecretSchema *schema()
{
    static const SecretSchema s = {
        "cn.torvek.quillon.Credential",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// unique_ptr calls its deleter only for a pointer that is not null, so none of these four structs
// checks for it.
struct GErrorFree {
    void operator()(GError *e) const { g_error_free(e); }
};
struct HashUnref {
    void operator()(GHashTable *t) const { g_hash_table_unref(t); }
};
// A SecretValue is reference-counted but is no GObject, so g_object_unref would be wrong for it.
struct ValueUnref {
    void operator()(SecretValue *v) const { secret_value_unref(v); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

// Takes ownership of the error; true when there was none.
bool report(GError *raw, QString *error)
{
    std::unique_ptr<GError, GErrorFree> err(raw);
    if (!err)
        return true;
    if (error)
        *error = QString::fromUtf8(err->message);
    return false;
}

// The table borrows the key's bytes and frees nothing, so the QByteArray must outlive it; callers
// hold it in a local variable for that. A null key gives an empty table, which matches every item
// of the schema.
HashPtr attributesFor(const QByteArray &key)
{
    HashPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    if (!key.isNull())
        g_hash_table_insert(attributes.get(), const_cast<char *>("key"), const_cast<char *>(key.constData()));
    return attributes;
}

// The secret's bytes as text, exactly as long as stored (a value may hold any character).
QString textOf(SecretValue *value)
{
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    return QString::fromUtf8(data, qsizetype(length));
}

ServicePtr service(QString *error)
{
    GError *err = nullptr;
    ServicePtr s(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err));
    if (!report(err, error))
        return nullptr;
    return s;
}

// The collection the items go to; null (with the reason) when the keyring has none or cannot be asked.
CollectionPtr defaultCollection(QString *error, ServicePtr *serviceOut = nullptr)
{
    ServicePtr s = service(error);
    if (!s)
        return nullptr;
    GError *err = nullptr;
    CollectionPtr collection(
        secret_collection_for_alias_sync(s.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err));
    if (!report(err, error))
        return nullptr;
    // A missing default collection is no error to libsecret: it returns null and sets none. The
    // reason is therefore supplied here.
    if (!collection && error)
        *error = QStringLiteral("the keyring has no default collection");
    if (serviceOut)
        *serviceOut = std::move(s);
    return collection;
}

} // namespace

// Opening a session makes the service agree on how secrets are transferred, so true means more
// than that something answers on the bus.
bool LibsecretSecretStore::isAvailable()
{
    GError *err = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (err)
        g_error_free(err);
    if (!service)
        return false;
    g_object_unref(service);
    return true;
}

std::optional<QMap<QString, QString>> LibsecretSecretStore::readAll(QString *error)
{
    GError *err = nullptr;
    const HashPtr attributes = attributesFor(QByteArray());
    // Without SECRET_SEARCH_ALL only one match would come back, and without
    // SECRET_SEARCH_LOAD_SECRETS the items would carry no secret. SECRET_SEARCH_UNLOCK is left
    // out, so locked items are listed but stay locked.
    GList *items =
        secret_service_search_sync(nullptr, schema(), attributes.get(),
                                   SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &err);
    if (!report(err, error))
        return std::nullopt;
    QMap<QString, QString> out;
    bool locked = false;
    for (GList *it = items; it; it = it->next) {
        auto *item = static_cast<SecretItem *>(it->data);
        const HashPtr itemAttributes(secret_item_get_attributes(item));
        const auto *key = static_cast<const char *>(g_hash_table_lookup(itemAttributes.get(), "key"));
        const ValuePtr value(secret_item_get_secret(item));
        if (!key)
            continue;
        // The loop goes on instead of returning, so the list is still freed below.
        if (!value) {
            locked = true;
            continue;
        }
        out.insert(QString::fromUtf8(key), textOf(value.get()));
    }
    g_list_free_full(items, g_object_unref);
    // All or nothing: with three readable items and one locked, the caller gets no map, and cannot
    // take a partial one for the whole.
    if (locked) {
        if (error)
            *error = QStringLiteral("the keyring is locked");
        return std::nullopt;
    }
    return out;
}

// True with an empty optional means the key is not stored. On false, *value is left untouched.
bool LibsecretSecretStore::read(const QString &key, std::optional<QString> *value, QString *error)
{
    const QByteArray keyBytes = key.toUtf8();
    const HashPtr attributes = attributesFor(keyBytes);
    GError *err = nullptr;
    const ValuePtr secret(secret_service_lookup_sync(nullptr, schema(), attributes.get(), nullptr, &err));
    if (!report(err, error))
        return false;
    *value = secret ? std::optional<QString>(textOf(secret.get())) : std::nullopt;
    return true;
}

bool LibsecretSecretStore::write(const QString &key, const QString &value, QString *error)
{
    // Storing into a missing or locked default keyring makes the keyring show a prompt (create one, unlock it) and
    // the call waits for the user; such a keyring counts as unable to store instead.
    {
        const CollectionPtr collection = defaultCollection(error);
        if (!collection)
            return false;
        if (secret_collection_get_locked(collection.get())) {
            if (error)
                *error = QStringLiteral("the default collection is locked");
            return false;
        }
    }
    const QByteArray keyBytes = key.toUtf8();
    const QByteArray valueBytes = value.toUtf8();
    const QByteArray label = QStringLiteral("Quillon: %1").arg(key).toUtf8();
    const HashPtr attributes = attributesFor(keyBytes);
    // The length is passed explicitly, so a value holding a NUL character is stored whole, as
    // textOf reads it back.
    const ValuePtr secret(secret_value_new(valueBytes.constData(), valueBytes.size(), "text/plain"));
    GError *err = nullptr;
    // An item with the same schema and key in the collection is updated, not doubled. The outcome
    // is taken from err alone.
    secret_service_store_sync(nullptr, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.constData(),
                              secret.get(), nullptr, &err);
    return report(err, error);
}

bool LibsecretSecretStore::remove(const QString &key, QString *error)
{
    const QByteArray keyBytes = key.toUtf8();
    const HashPtr attributes = attributesFor(keyBytes);
    GError *err = nullptr;
    // False without an error means there was nothing to remove.
    secret_service_clear_sync(nullptr, schema(), attributes.get(), nullptr, &err);
    return report(err, error);
}

// No value means the state could not be learned, a missing default collection included; that is
// not the same as unlocked.
std::optional<bool> LibsecretSecretStore::isLocked(QString *error)
{
    const CollectionPtr collection = defaultCollection(error);
    if (!collection)
        return std::nullopt;
    return bool(secret_collection_get_locked(collection.get()));
}

bool LibsecretSecretStore::unlock(QString *error)
{
    ServicePtr s;
    const CollectionPtr collection = defaultCollection(error, &s);
    if (!collection)
        return false;
    if (!secret_collection_get_locked(collection.get()))
        return true;
    // The keyring answers with a prompt, which libsecret shows and waits for: the user types the keyring's password
    // into the keyring's own dialog, or closes it.
    GList *objects = g_list_prepend(nullptr, collection.get());
    GList *unlocked = nullptr;
    GError *err = nullptr;
    const gint count = secret_service_unlock_sync(s.get(), objects, nullptr, &unlocked, &err);
    // The list only borrowed the collection, so just its cells are freed; the unlocked list owns
    // references and gives them up too. Both go before the error check, so the early return leaks
    // nothing.
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (!report(err, error))
        return false;
    // Zero without an error is the dismissed prompt, which libsecret does not report as a failure.
    if (count < 1 && error)
        *error = QStringLiteral("its prompt was dismissed");
    return count > 0;
}

