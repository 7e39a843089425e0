/*
 * Keeps a map of typed values in memory and mirrors it to one JSON file, in which each entry is
 * written as an object with a type tag and a value. Construction loads the file; after that a
 * change goes through normalize(), the map and saveLocked() under one mutex, and the signals
 * follow once the mutex is released. Entries that fromJson() rejects wait in a second collection,
 * and each save merges them back in. A key lives in the map or in that collection, not in both.
 */
#include "support/Settings.h"

#include "support/FileUtil.h"
#include "support/Json.h"
#include "support/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// These names are part of the file format: saveLocked() writes them as tags and typeFromName()
// looks them up. Renaming one would make the entries already stored under it unreadable.
const char *typeName(Settings::Type type)
{
    switch (type) {
    case Settings::Type::boolean: return "bool";
    case Settings::Type::integer: return "integer";
    case Settings::Type::number: return "double";
    case Settings::Type::string: return "string";
    case Settings::Type::stringList: return "stringList";
    case Settings::Type::bytes: return "bytes";
    case Settings::Type::dictionary: return "dictionary";
    }
    return "";
}

// Searches through typeName(), so both directions share one table. A new type has to join this
// list as well, or its entries would be saved but come back as unreadable.
std::optional<Settings::Type> typeFromName(const QString &name)
{
    for (auto t : {Settings::Type::boolean, Settings::Type::integer, Settings::Type::number, Settings::Type::string,
                   Settings::Type::stringList, Settings::Type::bytes, Settings::Type::dictionary})
        if (name == QLatin1String(typeName(t)))
            return t;
    return std::nullopt;
}

} // namespace

Settings::Settings(QString filePath, QObject *parent) : QObject(parent), m_path(std::move(filePath)) { load(); }

QString Settings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quillon/settings.json");
}

// Folds the many QVariant types into the seven stored ones. setValue() relies on this when it
// compares: an int 5 and a qint64 5 both become the same integer entry, so the second one is no
// change.
std::optional<Settings::Entry> Settings::normalize(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: return Entry{Type::boolean, value.toBool()};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return Entry{Type::integer, value.toLongLong()};
    case QMetaType::Double:
    case QMetaType::Float: return Entry{Type::number, value.toDouble()};
    case QMetaType::QString: return Entry{Type::string, value.toString()};
    case QMetaType::QStringList: return Entry{Type::stringList, value.toStringList()};
    case QMetaType::QByteArray: return Entry{Type::bytes, value.toByteArray()};
    case QMetaType::QVariantMap: return Entry{Type::dictionary, value.toMap()};
    // A hash is copied into a map so that dictionaries have a single stored form, whichever
    // container the caller used.
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const auto hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            map.insert(it.key(), it.value());
        return Entry{Type::dictionary, map};
    }
    // A generic list is accepted only if its items are all strings: ("a", "b") becomes a string
    // list, ("a", 1) is refused, and an empty list becomes an empty string list.
    case QMetaType::QVariantList: {
        QStringList list;
        for (const QVariant &item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(item.toString());
        }
        return Entry{Type::stringList, list};
    }
    default: return std::nullopt;
    }
}

QVariant Settings::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? QVariant() : it->value;
}

bool Settings::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

QStringList Settings::keys() const
{
    std::lock_guard lock(m_mutex);
    QStringList out = m_values.keys();
    // QHash returns its keys in no particular order; sorting gives callers a stable one.
    out.sort();
    return out;
}

bool Settings::setValue(const QString &key, const QVariant &value)
{
    // This comes before the lock because remove() takes the same non-recursive mutex. The result
    // is true even if the key was absent.
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    auto entry = normalize(value);
    if (!entry)
        return false;
    bool saveStateMoved = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.constFind(key);
        // An equal entry causes neither a write nor a signal. The type takes part in the
        // comparison, so replacing integer 1 with double 1.0 is a change.
        if (it != m_values.constEnd() && *it == *entry)
            return true;
        m_values.insert(key, *entry);
        // The new value supersedes an unreadable entry of the same key, which keeps the two
        // collections disjoint.
        m_unreadable.remove(key);
        saveStateMoved = saveLocked();
    }
    // Signals go out after the mutex is released: a directly connected slot may read settings
    // again, and locking the mutex a second time on this thread would deadlock.
    notify(key);
    if (saveStateMoved)
        notifySaveState();
    return true;
}

void Settings::remove(const QString &key)
{
    bool saveStateMoved = false;
    {
        std::lock_guard lock(m_mutex);
        // Removing a key also drops an entry of it that could not be read.
        const bool hadValue = m_values.remove(key);
        if (!hadValue && !m_unreadable.contains(key))
            return;
        m_unreadable.remove(key);
        saveStateMoved = saveLocked();
    }
    // Also sent when only an unreadable entry was dropped, although value() returned nothing for
    // the key before either.
    notify(key);
    if (saveStateMoved)
        notifySaveState();
}

// On the owning thread the signal is emitted before the calling setter returns. From another
// thread it is queued, so by the time it arrives the value may have changed again; receivers get
// only the key and read the current value themselves.
void Settings::notify(const QString &key)
{
    if (QThread::currentThread() == thread()) {
        Q_EMIT changed(key);
        return;
    }
    QMetaObject::invokeMethod(this, [this, key] { Q_EMIT changed(key); }, Qt::QueuedConnection);
}

void Settings::notifySaveState()
{
    if (QThread::currentThread() == thread()) {
        Q_EMIT saveStateChanged();
        return;
    }
    QMetaObject::invokeMethod(this, [this] { Q_EMIT saveStateChanged(); }, Qt::QueuedConnection);
}

std::optional<QString> Settings::saveError() const
{
    std::lock_guard lock(m_mutex);
    return m_saveError;
}

void Settings::retrySave()
{
    bool saveStateMoved = false;
    {
        std::lock_guard lock(m_mutex);
        // Without a recorded error there is nothing to repeat, so the file is left alone.
        if (!m_saveError)
            return;
        saveStateMoved = saveLocked();
    }
    if (saveStateMoved)
        notifySaveState();
}

// Generates one getter per type. The stored type must match exactly and nothing is converted:
// boolValue() on a stored integer 1 gives nullopt, not true.
#define QUILLON_TYPED_READ(Ret, name, kind, convert)                                                                   \
    std::optional<Ret> Settings::name(const QString &key) const                                                        \
    {                                                                                                                  \
        std::lock_guard lock(m_mutex);                                                                                 \
        const auto it = m_values.constFind(key);                                                                       \
        if (it == m_values.constEnd() || it->type != Type::kind)                                                       \
            return std::nullopt;                                                                                       \
        return it->value.convert();                                                                                    \
    }

QUILLON_TYPED_READ(bool, boolValue, boolean, toBool)
QUILLON_TYPED_READ(qint64, intValue, integer, toLongLong)
QUILLON_TYPED_READ(QString, stringValue, string, toString)
QUILLON_TYPED_READ(QStringList, stringListValue, stringList, toStringList)
QUILLON_TYPED_READ(QByteArray, bytesValue, bytes, toByteArray)
QUILLON_TYPED_READ(QVariantMap, dictionaryValue, dictionary, toMap)

#undef QUILLON_TYPED_READ

std::optional<double> Settings::doubleValue(const QString &key) const
{
    // Written out by hand because it accepts two types. A hand-edited 2 without a tag loads as an
    // integer, and a caller that wants a double still has to get 2.0.
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd() || (it->type != Type::number && it->type != Type::integer))
        return std::nullopt;
    return it->value.toDouble();
}

std::optional<Settings::Entry> Settings::fromJson(const QJsonValue &json)
{
    // JSON has a single number type, so whole numbers are recognised by value: 3 and 3.0 pass, 3.5
    // does not. The upper bound is exclusive because that double is 2^63, one more than the
    // largest qint64, while -2^63 itself fits.
    const auto isInteger = [](const QJsonValue &v) {
        if (!v.isDouble())
            return false;
        if (v.toVariant().typeId() == QMetaType::LongLong)
            return true;
        const double d = v.toDouble();
        return std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18;
    };
    // An empty array passes, since all_of is true for no items, and reads as an empty string list.
    const auto isStringList = [](const QJsonValue &v) {
        if (!v.isArray())
            return false;
        const QJsonArray items = v.toArray();
        return std::all_of(items.begin(), items.end(), [](const QJsonValue &item) { return item.isString(); });
    };
    // A hand-written or foreign value without a tag reads by its JSON type.
    const QJsonObject item = json.toObject();
    // An object counts as tagged as soon as it has a "type" key, so a hand-written dictionary that
    // contains such a key is not read as a plain one. Integers are tested before doubles because
    // every whole number also passes isDouble().
    if (!json.isObject() || !item.contains(QStringLiteral("type"))) {
        if (json.isBool())
            return Entry{Type::boolean, json.toBool()};
        if (isInteger(json))
            return Entry{Type::integer, json.toInteger()};
        if (json.isDouble())
            return Entry{Type::number, json.toDouble()};
        if (json.isString())
            return Entry{Type::string, json.toString()};
        if (isStringList(json))
            return Entry{Type::stringList, json.toVariant().toStringList()};
        if (json.isObject())
            return Entry{Type::dictionary, item.toVariantMap()};
        return std::nullopt;
    }
    const auto type = typeFromName(item.value(QStringLiteral("type")).toString());
    // A missing "value" gives an undefined QJsonValue, which fails each check below and ends in
    // nullopt.
    const QJsonValue v = item.value(QStringLiteral("value"));
    if (!type)
        return std::nullopt;
    switch (*type) {
    case Type::boolean:
        if (v.isBool())
            return Entry{*type, v.toBool()};
        break;
    case Type::integer:
        if (isInteger(v))
            return Entry{*type, v.toInteger()};
        break;
    case Type::number:
        if (v.isDouble())
            return Entry{*type, v.toDouble()};
        break;
    case Type::string:
        if (v.isString())
            return Entry{*type, v.toString()};
        break;
    case Type::stringList:
        if (isStringList(v))
            return Entry{*type, v.toVariant().toStringList()};
        break;
    case Type::bytes:
        if (v.isString()) {
            // Decoding stops at the first invalid character, so damaged base64 makes the entry
            // unreadable instead of yielding altered bytes.
            if (auto bytes =
                    QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors))
                return Entry{*type, *bytes};
        }
        break;
    case Type::dictionary:
        if (v.isObject())
            return Entry{*type, v.toObject().toVariantMap()};
        break;
    }
    return std::nullopt;
}

// Runs only from the constructor, before another thread can know the object, and therefore fills
// the members without the mutex.
void Settings::load()
{
    FileUtil::sweepTemporaries(m_path);
    const FileUtil::BoundedRead file = FileUtil::readRegularFile(m_path, kMaxFileBytes);
    // A missing file is the normal first start: the settings are empty and saving stays enabled.
    if (file.state == FileUtil::BoundedRead::State::missing)
        return;
    QString error = file.error;
    std::optional<QJsonValue> doc;
    if (file.state == FileUtil::BoundedRead::State::read)
        doc = Json::parse(file.bytes, &error);
    // One bad entry does not fail the whole file; only a file that was not read, did not parse or
    // has no object at the top goes on to the backup below.
    if (doc && doc->isObject()) {
        const QJsonObject root = doc->toObject();
        QStringList unreadable;
        for (auto it = root.begin(); it != root.end(); ++it) {
            if (auto entry = fromJson(*it)) {
                m_values.insert(it.key(), *entry);
            } else {
                m_unreadable.insert(it.key(), *it);
                unreadable.append(it.key());
            }
        }
        if (!unreadable.isEmpty())
            Log::line(QStringLiteral("[Settings] %@ 中无法读取的设置已原样保留: %@"),
                      {QFileInfo(m_path).fileName(), unreadable.join(QStringLiteral(", "))});
        return;
    }
    // The text parsed here but held something else at the top, such as an array, so the reason has
    // to be supplied.
    if (doc)
        error = QStringLiteral("expected an object");
    // Keep a damaged file for the user instead of overwriting it with the next change.
    const auto backup = FileUtil::moveAside(m_path, QDateTime::currentSecsSinceEpoch());
    // Without a backup the damaged file is still in place, so saving is switched off for the life
    // of this object and changes stay in memory.
    if (!backup)
        m_writable = false;
    Log::line(QStringLiteral("[Settings] %@ 加载失败, 旧文件已备份为 %@: %@"),
              {QFileInfo(m_path).fileName(), backup.value_or(QStringLiteral("(未能备份)")), error});
}

// The caller must hold m_mutex. The result says whether to call notifySaveState() after unlocking,
// not whether the write succeeded.
bool Settings::saveLocked()
{
    if (!m_writable) {
        Log::line(QStringLiteral("[Settings] %@ 写盘已跳过: 损坏的旧文件未能备份"), {QFileInfo(m_path).fileName()});
        return false;
    }
    // Starting from the unreadable entries carries them into the new file; the values added next
    // have other keys and replace none of them.
    QJsonObject root = m_unreadable;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        QJsonValue v;
        switch (it->type) {
        case Type::boolean: v = it->value.toBool(); break;
        case Type::integer: v = it->value.toLongLong(); break;
        case Type::number: v = it->value.toDouble(); break;
        case Type::string: v = it->value.toString(); break;
        case Type::stringList: v = QJsonArray::fromStringList(it->value.toStringList()); break;
        // JSON has no byte type, so bytes travel as base64 text, which fromJson() decodes again.
        case Type::bytes: v = QString::fromLatin1(it->value.toByteArray().toBase64()); break;
        case Type::dictionary: v = QJsonObject::fromVariantMap(it->value.toMap()); break;
        }
        // The tag keeps what JSON loses: a double 3.0 without it would load as an integer, and
        // bytes as a string.
        root.insert(it.key(), QJsonObject{{QStringLiteral("type"), QLatin1String(typeName(it->type))},
                                          {QStringLiteral("value"), v}});
    }
    QString error;
    const bool failedBefore = m_saveError.has_value();
    // If the directory cannot be made, the write is not attempted, and error holds the reason from
    // the step that failed.
    if (FileUtil::makePrivateDirectory(QFileInfo(m_path).absolutePath(), &error) &&
        FileUtil::writeAtomically(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented), &error)) {
        if (failedBefore)
            Log::line(QStringLiteral("[Settings] %@ 已写盘"), {QFileInfo(m_path).fileName()});
        m_saveError.reset();
        return failedBefore;
    }
    // Once per cause: a retry that fails alike says nothing new.
    if (m_saveError != error)
        Log::line(QStringLiteral("[Settings] %@ 写盘失败: %@"), {QFileInfo(m_path).fileName(), error});
    m_saveError = error;
    // Only the step from success to failure reports a change. A second failure with a different
    // cause updates the stored text and is logged, but returns false.
    return !failedBefore;
}

#include "moc_Settings.cpp"
