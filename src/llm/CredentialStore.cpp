/*
 * Keeps secrets in two in-memory maps and mirrors the persisted one to the system keyring, or to a
 * JSON file when no keyring is available. The constructor reads file and keyring, merges them and
 * tries to move the file's entries into the keyring; after that, reads are answered from the maps.
 * set() updates memory first, then writes one key to the keyring or the whole map to the file.
 * Entries of a move that did not complete stay in the file and leave it one by one as their keys
 * are set. The private helpers take no lock and rely on the caller holding the mutex.
 */
#include "llm/CredentialStore.h"

#include "platform/SecretStore.h"
#include "support/Clock.h"
#include "support/FileUtil.h"
#include "support/Json.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

const QString kFileName = QStringLiteral("credentials.json");
// A handful of keys and tokens; anything larger is not a file this store wrote.
constexpr qint64 kMaxFileBytes = 1 << 20;

void logWriteFailure(const QString &error)
{
    Log::line(QStringLiteral("[CredentialStore] credentials.json 写入失败: %@"), {error});
}

// Creates the folder and its missing parents owner-only (0700 whatever the umask); an existing folder is kept as is.
bool makePrivateDirectory(const QString &path, QString *error)
{
    // The path is made absolute and its "." and ".." parts folded first, so the loop can build
    // each prefix from the root: "/a/b" gives "/a", then "/a/b".
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(current).constData(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(current, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // mkdir also reports EEXIST when a plain file has that name, so the loop can finish without a
    // folder at the end of the path.
    if (!QFileInfo(clean).isDir()) {
        if (error)
            *error = QStringLiteral("%1 is not a folder").arg(clean);
        return false;
    }
    return true;
}

// No map holds an empty value: the empty text removes the key.
void putOrRemove(QMap<QString, QString> &map, const QString &key, const QString &value)
{
    if (value.isEmpty())
        map.remove(key);
    else
        map.insert(key, value);
}

} // namespace

CredentialStore::CredentialStore(QString directory, Settings &settings, SecretStore &secrets, Clock &clock)
    : m_directory(std::move(directory)), m_settings(settings), m_secrets(secrets), m_clock(clock)
{
    std::lock_guard lock(m_mutex);
    QMap<QString, QString> fileMap;
    openFile(&fileMap);
    m_keyring = m_secrets.isAvailable();
    if (!m_keyring) {
        m_persisted = fileMap;
        return;
    }
    QString error;
    const auto keyringMap = m_secrets.readAll(&error);
    // m_keyring stays true on this path: later set() calls still write to the keyring, and each
    // one that succeeds takes its key out of the leftover file.
    if (!keyringMap) {
        Log::line(QStringLiteral("[CredentialStore] keyring read failed: %@"), {error});
        // Without the keyring's content the file cannot be merged safely; it stays until each key is set again.
        m_persisted = fileMap;
        m_leftover = fileMap;
        return;
    }
    m_persisted = fileMap;
    for (auto it = keyringMap->begin(); it != keyringMap->end(); ++it)
        m_persisted.insert(it.key(), it.value()); // the keyring's value wins
    // A file that was moved aside no longer exists here. A blocked one gave an empty map, which
    // migrate() would count as fully moved and then delete the file.
    if (QFile::exists(filePath()) && !m_fileBlocked)
        migrate(fileMap, *keyringMap);
}

QString CredentialStore::filePath() const { return m_directory + QLatin1Char('/') + kFileName; }

void CredentialStore::openFile(QMap<QString, QString> *fileMap)
{
    QString error;
    // A missing file is no error: the map simply stays empty.
    if (readFile(fileMap, &error) != FileState::damaged)
        return;
    fileMap->clear();
    if (const auto aside = FileUtil::moveAside(filePath(), m_clock.now().toSecsSinceEpoch())) {
        Log::line(QStringLiteral("[CredentialStore] credentials.json unreadable (%@), moved aside as %@"),
                  {error, *aside});
    } else {
        // From here on the flag keeps the constructor from migrating and, without a keyring, makes
        // persist() refuse to write, so the damaged content stays on disk.
        m_fileBlocked = true;
        Log::line(QStringLiteral("[CredentialStore] credentials.json unreadable (%@) and cannot be moved aside; it "
                                 "will not be replaced"),
                  {error});
    }
}

CredentialStore::FileState CredentialStore::readFile(QMap<QString, QString> *map, QString *error) const
{
    QFile file(filePath());
    if (!file.exists())
        return FileState::missing;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return FileState::damaged;
    }
    if (file.size() > kMaxFileBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
        return FileState::damaged;
    }
    // The read is bounded as well as the size check, so a file that grows in between still yields
    // at most 1048577 bytes.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    const auto value = Json::parse(bytes, error);
    if (!value)
        return FileState::damaged;
    if (!value->isObject()) {
        *error = QStringLiteral("not a JSON object");
        return FileState::damaged;
    }
    const QJsonObject object = value->toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One value of another type condemns the whole file: {"a":"x","b":1} is damaged, and "a",
        // already inserted, is cleared again so that no partial map gets out.
        if (!it->isString()) {
            *error = QStringLiteral("the value of \"%1\" is not a string").arg(it.key());
            map->clear();
            return FileState::damaged;
        }
        map->insert(it.key(), it->toString());
    }
    return FileState::read;
}

// Copies into the keyring each non-empty entry it does not hold yet, and removes the file only
// when every copy was confirmed. One failure does not stop the loop; the remaining keys are still
// tried.
void CredentialStore::migrate(const QMap<QString, QString> &fileMap, const QMap<QString, QString> &keyringMap)
{
    bool complete = true;
    for (auto it = fileMap.begin(); it != fileMap.end(); ++it) {
        if (keyringMap.contains(it.key()) || it.value().isEmpty())
            continue;
        QString error;
        std::optional<QString> readBack;
        // Each value is read back and compared, because the file is deleted on the strength of
        // this check. A key the keyring reports as absent leaves readBack empty, which also counts
        // as a mismatch.
        if (!m_secrets.write(it.key(), it.value(), &error) || !m_secrets.read(it.key(), &readBack, &error)) {
            complete = false;
        } else if (readBack != it.value()) {
            complete = false;
            error = QStringLiteral("the keyring returned another value");
        }
        if (!error.isEmpty())
            Log::line(QStringLiteral("[CredentialStore] moving %@ into the keyring failed: %@"), {it.key(), error});
    }
    if (!complete) {
        // The whole file map is kept, including keys that did get across; at the next launch those
        // are found in the keyring and skipped.
        m_leftover = fileMap;
        return;
    }
    if (QFile::remove(filePath())) {
        Log::write(QStringLiteral("[CredentialStore] credentials.json moved into the keyring"));
    } else {
        Log::write(QStringLiteral("[CredentialStore] credentials.json moved into the keyring but cannot be removed"));
        // The stale file still has to be tracked: a key later removed from the keyring would
        // otherwise be read from it again at the next launch.
        m_leftover = fileMap;
    }
}

QString CredentialStore::get(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_persisted.constFind(key); it != m_persisted.constEnd())
        return *it;
    return m_session.value(key);
}

// The value comes first here, while setSessionValue() takes the key first; both are QString, so
// swapped arguments would compile.
void CredentialStore::set(const QString &value, const QString &key)
{
    {
        std::lock_guard lock(m_mutex);
        // Memory has to change before persist(), which in file mode writes m_persisted as it
        // stands.
        putOrRemove(m_persisted, key, value);
        QString error;
        if (!persist(key, value, &error))
            logWriteFailure(error);
    }
    // Earlier versions kept credentials in the settings; they are dropped, not migrated. This happens outside the
    // lock: the settings tell their observers at once, and an observer may well read a credential.
    if (m_settings.contains(key))
        m_settings.remove(key);
}

bool CredentialStore::persist(const QString &key, const QString &value, QString *error)
{
    if (!m_keyring) {
        if (m_fileBlocked) {
            *error = QStringLiteral("the unreadable credentials.json could not be moved aside");
            return false;
        }
        return writeFile(m_persisted, error);
    }
    // On a keyring failure the leftover entry is not touched, so the file keeps the value it had.
    // An empty value means removal here too.
    if (!(value.isEmpty() ? m_secrets.remove(key, error) : m_secrets.write(key, value, error)))
        return false;
    // The key now lives in the keyring; a kept file must not bring an older value back at the next launch.
    if (m_leftover.remove(key)) {
        // With the last leftover entry gone the file is deleted; otherwise it is rewritten with
        // what remains. With "a" and "b" left over, setting "a" leaves a file holding "b", and
        // setting "b" removes it.
        if (m_leftover.isEmpty()) {
            if (!QFile::remove(filePath())) {
                *error = QStringLiteral("cannot remove the migrated credentials.json");
                return false;
            }
        } else if (!writeFile(m_leftover, error)) {
            return false;
        }
    }
    return true;
}

// Replaces the file with exactly the given map, so the caller must pass every entry that is to
// survive.
bool CredentialStore::writeFile(const QMap<QString, QString> &map, QString *error) const
{
    if (!makePrivateDirectory(m_directory, error))
        return false;
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return FileUtil::writeAtomically(filePath(), Json::encode(object), error,
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString CredentialStore::sessionValue(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_session.value(key);
}

void CredentialStore::setSessionValue(const QString &key, const QString &value)
{
    std::lock_guard lock(m_mutex);
    putOrRemove(m_session, key, value);
}
