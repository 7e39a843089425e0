#include "stores/CredentialStore.h"

#include "platform/SecretStore.h"
#include "support/FileUtil.h"
#include "support/Json.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <deque>
#include <functional>
#include <optional>
#include <pthread.h>

namespace {

const QString kFileName = QStringLiteral("credentials.json");
// The item the start writes and reads back to learn whether the keyring can store at all.
const QString kProbeKey = QStringLiteral("quillon.keyringProbe");

void logWriteFailure(const QString &error)
{
    Log::line(QStringLiteral("[CredentialStore] credentials.json 写入失败: %@"), {error});
}

// No map holds an empty value: the empty text removes the key.
void putOrRemove(QMap<QString, QString> &map, const QString &key, const QString &value)
{
    if (value.isEmpty())
        map.remove(key);
    else
        map.insert(key, value);
}

QByteArray encodeFile(const QMap<QString, QString> &map, const QSet<QString> &pending)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    if (!pending.isEmpty()) {
        QStringList keys = pending.values();
        keys.sort();
        // A text value like every other member, so that a reader that knows only text values still reads the file.
        object.insert(CredentialStore::kPendingMember, QString::fromUtf8(Json::encode(QJsonArray::fromStringList(keys))));
    }
    return Json::encode(object);
}

// The pending keys as the member holds them: a JSON array of texts encoded as a text, or (as earlier versions wrote
// it) the array itself. None when it is neither.
std::optional<QSet<QString>> pendingKeysOf(const QJsonValue &member)
{
    QJsonValue list = member;
    if (member.isString()) {
        QString ignored;
        const auto parsed = Json::parse(member.toString().toUtf8(), &ignored);
        if (!parsed)
            return std::nullopt;
        list = *parsed;
    }
    if (!list.isArray())
        return std::nullopt;
    QSet<QString> keys;
    for (const QJsonValue &key : list.toArray()) {
        if (!key.isString())
            return std::nullopt;
        keys.insert(key.toString());
    }
    return keys;
}

QString secondsText(Clock::Duration d)
{
    return QString::number(double(d.count()) / 1000.0);
}

} // namespace

// What the start learnt from the keyring, on the worker.
struct CredentialStore::StartResult {
    bool available = false; // a Secret Service answered
    bool locked = false;    // but its collection is locked
    bool usable = false;    // and gave back what it was given
    QString error;
    std::optional<QMap<QString, QString>> items; // none when they could not be read
};

CredentialStore::StartResult CredentialStore::askKeyring(SecretStore &secrets)
{
    StartResult r;
    r.available = secrets.isAvailable();
    if (!r.available)
        return r;
    // A locked collection neither shows nor takes a secret, nor tells which it holds: what it holds is read once it is
    // unlocked, and until then nothing may take its place.
    if (const std::optional<bool> locked = secrets.isLocked(&r.error); locked && *locked) {
        r.locked = true;
        r.error = QStringLiteral("the default collection is locked");
        return r;
    }
    r.error.clear();
    // A Secret Service may answer and still store nothing (no default collection, a locked one without a prompt).
    const QString probe = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::optional<QString> back;
    if (!secrets.write(kProbeKey, probe, &r.error) || !secrets.read(kProbeKey, &back, &r.error))
        return r;
    if (back != probe) {
        r.error = QStringLiteral("the keyring gave back another value");
        return r;
    }
    QString ignored;
    secrets.remove(kProbeKey, &ignored);
    r.usable = true;
    r.items = secrets.readAll(&r.error);
    if (!r.items)
        return r;
    r.items->remove(kProbeKey);
    // An item with an empty secret (a keyring killed while creating it) holds nothing.
    r.items->removeIf([](const auto &it) { return it.value().isEmpty(); });
    return r;
}

namespace {

// One key the file holds for the keyring: its value, or none to remove it there.
struct MigrationStep {
    QString key;
    std::optional<QString> value;
};

// Makes the keyring hold exactly what the step says, and checks that it does.
bool applyStep(SecretStore &secrets, const MigrationStep &step, QString *error)
{
    std::optional<QString> back;
    if (step.value) {
        if (!secrets.write(step.key, *step.value, error) || !secrets.read(step.key, &back, error))
            return false;
        if (back != step.value) {
            *error = QStringLiteral("the keyring returned another value");
            return false;
        }
        return true;
    }
    if (!secrets.remove(step.key, error) || !secrets.read(step.key, &back, error))
        return false;
    if (back && !back->isEmpty()) {
        *error = QStringLiteral("the keyring still holds it");
        return false;
    }
    return true;
}

} // namespace

// The keyring's thread. A call that never returns (an unlock prompt nobody answers) holds only this thread; the store
// can leave it behind.
struct CredentialStore::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool busy = false;

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
                busy = true;
            }
            job();
            {
                std::lock_guard lock(mutex);
                busy = false;
            }
            idle.notify_all();
        }
    }

    void submit(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }
};

// Lets work that outlives the store (a late keyring answer, a timer) find it gone.
struct CredentialStore::Guard {
    std::mutex mutex;
    CredentialStore *store = nullptr;
};

// The start's move of the file into the keyring. The worker marks each key it has brought into line; the first of
// its end and its bound's timer settles it, and the worker stops at the next key once it is over.
struct CredentialStore::Migration {
    std::mutex mutex;
    bool over = false;
    QSet<QString> done;
    // The keys the keyring already held as the file says (nothing to do), and the file as the move found it: a key is
    // dropped from the file only while the file still says what was moved.
    QSet<QString> resolved;
    FileContent file;
};

CredentialStore::CredentialStore(QString directory, Settings &settings, SecretStore &secrets, Clock &clock,
                                 Clock::Duration keyringBound)
    : m_directory(std::move(directory))
    , m_settings(settings)
    , m_secrets(secrets)
    , m_clock(clock)
    , m_bound(keyringBound)
    , m_context(std::make_unique<QObject>())
    , m_guard(std::make_shared<Guard>())
    , m_worker(std::make_shared<Worker>())
{
    m_guard->store = this;
    m_thread = std::thread([worker = m_worker] { worker->run(); });
    pthread_setname_np(m_thread.native_handle(), "credentials");
    // A killed write leaves its temporary, holding every secret, beside the file.
    FileUtil::sweepTemporaries(filePath());
    if (QFileInfo(m_directory).isDir())
        FileUtil::tightenDirectory(m_directory);
    if (const std::optional<QStringList> names = m_settings.stringListValue(kStoredKeysSetting)) {
        m_storedKeys = QSet<QString>(names->begin(), names->end());
        m_storedKeysKept = m_storedKeys;
    }
    beginStart(openFile());
    if (auto *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_context.get(), [this] { waitForPendingWrites(); });
}

CredentialStore::~CredentialStore()
{
    abandonStart();
    // Real time here: no event loop runs while the store goes away.
    const auto deadline = std::chrono::steady_clock::now() + m_bound;
    QList<quint64> late;
    bool prompting = false;
    {
        std::unique_lock lock(m_mutex);
        m_settled.wait_until(lock, deadline, [&] { return idle(); });
        late = m_pending.keys();
        prompting = m_unlocking;
    }
    settleMigration(true);
    for (const quint64 id : late)
        settle(id, Outcome::timedOut, {});
    {
        std::lock_guard lock(m_guard->mutex);
        m_guard->store = nullptr;
    }
    bool busy = false;
    {
        std::unique_lock lock(m_worker->mutex);
        m_worker->jobs.clear();
        // An unlock prompt waits for the user, not for the bound: quitting does not wait for it (the keyring closes
        // the prompt once this process has left the bus).
        if (!prompting)
            m_worker->idle.wait_until(lock, deadline, [&] { return !m_worker->busy; });
        m_worker->stopping = true;
        busy = m_worker->busy;
    }
    m_worker->wake.notify_all();
    // A keyring call that never returns keeps its thread; the store no longer answers it.
    if (busy)
        m_thread.detach();
    else
        m_thread.join();
}

QString CredentialStore::filePath() const
{
    return m_directory + QLatin1Char('/') + kFileName;
}

void CredentialStore::onMainThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(fn));
}

CredentialStore::FileContent CredentialStore::openFile()
{
    FileContent content;
    QString error;
    if (readFile(&content, &error) != FileState::damaged)
        return content;
    if (const auto aside = FileUtil::moveAside(filePath(), m_clock.now().toSecsSinceEpoch())) {
        Log::line(QStringLiteral("[CredentialStore] credentials.json unreadable (%@), moved aside as %@"),
                  {error, *aside});
    } else {
        m_fileBlocked = true;
        Log::line(QStringLiteral("[CredentialStore] credentials.json unreadable (%@) and cannot be moved aside; it "
                                 "will not be replaced"),
                  {error});
    }
    return {};
}

CredentialStore::FileState CredentialStore::readFile(FileContent *content, QString *error) const
{
    const FileUtil::BoundedRead file = FileUtil::readRegularFile(filePath(), kMaxFileBytes);
    if (file.state == FileUtil::BoundedRead::State::missing)
        return FileState::missing;
    if (file.state == FileUtil::BoundedRead::State::unreadable) {
        *error = file.error;
        return FileState::damaged;
    }
    const QByteArray &bytes = file.bytes;
    const auto value = Json::parse(bytes, error);
    if (!value)
        return FileState::damaged;
    if (!value->isObject()) {
        *error = QStringLiteral("not a JSON object");
        return FileState::damaged;
    }
    const QJsonObject object = value->toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == kPendingMember) {
            if (const auto keys = pendingKeysOf(*it)) {
                content->pending = *keys;
                continue;
            }
        } else if (it->isString()) {
            content->entries.insert(it.key(), it->toString());
            continue;
        }
        *error = it.key() == kPendingMember ? QStringLiteral("the value of \"%1\" is not a list of keys").arg(it.key())
                                            : QStringLiteral("the value of \"%1\" is not a string").arg(it.key());
        *content = {};
        return FileState::damaged;
    }
    return FileState::read;
}

// What the start asked the keyring, until its answer is applied.
struct CredentialStore::Start {
    std::once_flag asked;
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<StartResult> result;
    bool abandoned = false;
};

void CredentialStore::beginStart(const FileContent &file)
{
    // The keyring is asked on its own thread and nobody waits for it here: nothing the application shows at start
    // needs a secret. Its answer is applied on the main thread as soon as it comes, or when its bound runs out;
    // whatever reads or changes a secret before that waits for it, within what is left of the bound.
    m_startFile = file;
    m_startDeadline = std::chrono::steady_clock::now() + m_bound;
    m_start = std::make_shared<Start>();
    // The question goes out once the event loop runs, or earlier when a secret is needed before. Loading the keyring's
    // libraries holds the dynamic loader's lock, and every thread the rest of the start creates would wait for it.
    QTimer::singleShot(0, m_context.get(), [this] { askKeyringOnce(); });
    // The bound runs in real time, as the wait for it does.
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(m_bound), m_context.get(),
                       [this] { awaitStart(); });
}

void CredentialStore::askKeyringOnce()
{
    std::call_once(m_start->asked, [this] {
        m_worker->submit([start = m_start, guard = m_guard, &secrets = m_secrets] {
            StartResult result = askKeyring(secrets);
            {
                std::lock_guard lock(start->mutex);
                if (start->abandoned)
                    return;
                start->result = std::move(result);
            }
            start->answered.notify_all();
            std::lock_guard lock(guard->mutex);
            if (guard->store)
                guard->store->onMainThread([store = guard->store] { store->awaitStart(); });
        });
    });
}

bool CredentialStore::hasStarted() const
{
    std::lock_guard lock(m_startMutex);
    return m_started;
}

void CredentialStore::whenStarted(QObject *context, std::function<void()> fn)
{
    {
        std::lock_guard lock(m_startMutex);
        if (!m_started) {
            m_startListeners.append({QPointer<QObject>(context), std::move(fn)});
            return;
        }
    }
    fn();
}

void CredentialStore::abandonStart()
{
    std::lock_guard lock(m_startMutex);
    if (m_started || !m_start)
        return;
    std::lock_guard startLock(m_start->mutex);
    m_start->abandoned = true;
    m_started = true;
}

void CredentialStore::awaitStart() const
{
    const_cast<CredentialStore *>(this)->finishStart();
}

void CredentialStore::finishStart()
{
    QList<StartListener> listeners;
    {
        // Blocks in real time: a caller that needs a secret has nothing to go on before the keyring's answer.
        std::lock_guard startLock(m_startMutex);
        if (m_started)
            return;
        std::optional<StartResult> result;
        askKeyringOnce();
        {
            std::unique_lock lock(m_start->mutex);
            m_start->answered.wait_until(lock, m_startDeadline, [&] { return m_start->result.has_value(); });
            m_start->abandoned = true;
            result = std::move(m_start->result);
        }
        const FileContent file = std::exchange(m_startFile, {});
        if (const std::optional<QMap<QString, QString>> keyringItems = apply(file, std::move(result))) {
            if (QFile::exists(filePath()) && !m_fileBlocked) {
                // The move's timer lives on the main thread, with the clock's other timers.
                if (QThread::currentThread() == m_context->thread())
                    startMigration(*keyringItems);
                else
                    onMainThread([this, items = *keyringItems] { startMigration(items); });
            }
        }
        m_started = true;
        listeners = std::exchange(m_startListeners, {});
    }
    keepStoredKeys();
    if (listeners.isEmpty())
        return;
    onMainThread([listeners] {
        for (const StartListener &listener : listeners)
            if (listener.context)
                listener.fn();
    });
}

std::optional<QMap<QString, QString>> CredentialStore::apply(const FileContent &file,
                                                             std::optional<StartResult> result)
{
    std::lock_guard lock(m_mutex);
    m_persisted = file.entries;
    m_fileEntries = file.entries;
    m_filePending = file.pending;
    // Readers take the count before the values, and the lock is held until memory holds what the start read.
    ++m_revision;
    if (!result) {
        // A keyring that is there but too slow may still hold older values: what changes now is recorded for it.
        m_recordChanges = true;
        Log::line(QStringLiteral("[CredentialStore] the keyring did not answer within %@ s; secrets are kept in "
                                 "credentials.json"),
                  {secondsText(m_bound)});
        return std::nullopt;
    }
    if (result->locked) {
        enterLocked();
        Log::line(QStringLiteral("[CredentialStore] the keyring cannot store secrets (%@); they are kept in "
                                 "credentials.json, and its own are read once it is unlocked"),
                  {result->error});
        return std::nullopt;
    }
    if (!result->usable) {
        // Without a keyring the file is the only store.
        if (!result->available)
            knowStoredKeys();
        m_recordChanges = result->available;
        if (result->available)
            Log::line(QStringLiteral("[CredentialStore] the keyring cannot store secrets (%@); they are kept in "
                                     "credentials.json"),
                      {result->error});
        return std::nullopt;
    }
    return mergeKeyring(*result);
}

void CredentialStore::enterLocked()
{
    m_locked = true;
    // Only a change recorded as newer than the keyring's items is known to be the value: any other entry of the file
    // may be older than what the locked keyring holds, and must not stand in for it. The file keeps them all.
    m_persisted.clear();
    for (const QString &key : m_filePending)
        if (const auto it = m_fileEntries.constFind(key); it != m_fileEntries.constEnd())
            m_persisted.insert(key, *it);
}

std::optional<QMap<QString, QString>> CredentialStore::mergeKeyring(const StartResult &result)
{
    ++m_revision;
    m_keyring = true;
    m_locked = false;
    m_recordChanges = false;
    m_persisted = m_fileEntries;
    if (!result.items) {
        Log::line(QStringLiteral("[CredentialStore] keyring read failed: %@"), {result.error});
        // Without the keyring's content the file cannot be merged safely; it stays until each key is set again.
        return std::nullopt;
    }
    const QMap<QString, QString> &items = *result.items;
    m_persisted = items;
    for (auto it = m_fileEntries.begin(); it != m_fileEntries.end(); ++it) {
        // A change the keyring could not take wins over its older value; any other entry only fills a gap.
        if (m_filePending.contains(it.key()) || !items.contains(it.key()))
            m_persisted.insert(it.key(), it.value());
    }
    for (const QString &key : m_filePending)
        if (!m_fileEntries.contains(key))
            m_persisted.remove(key);
    knowStoredKeys();
    return items;
}

void CredentialStore::knowStoredKeys()
{
    const QList<QString> names = m_persisted.keys();
    m_storedKeys = QSet<QString>(names.begin(), names.end());
}

void CredentialStore::keepStoredKeys()
{
    const std::lock_guard writeLock(m_storedKeysMutex);
    std::optional<QSet<QString>> names;
    {
        std::lock_guard lock(m_mutex);
        names = m_storedKeys;
    }
    if (!names || names == m_storedKeysKept)
        return;
    m_storedKeysKept = names;
    QStringList sorted = names->values();
    sorted.sort();
    m_settings.setValue(kStoredKeysSetting, sorted);
}

bool CredentialStore::mayHold(const QString &key) const
{
    {
        std::lock_guard startLock(m_startMutex);
        if (!m_started) {
            std::lock_guard lock(m_mutex);
            if (!m_session.value(key).isEmpty() || m_startFile.entries.contains(key))
                return true;
            // A removal the keyring could not take wins over what it holds.
            if (m_startFile.pending.contains(key))
                return false;
            return !m_storedKeys || m_storedKeys->contains(key);
        }
    }
    return !get(key).isEmpty();
}

bool CredentialStore::keyringLocked() const
{
    awaitStart();
    std::lock_guard lock(m_mutex);
    return m_locked;
}

void CredentialStore::unlockKeyring()
{
    awaitStart();
    {
        std::lock_guard lock(m_mutex);
        if (!m_locked || m_unlocking)
            return;
        m_unlocking = true;
    }
    Log::write(QStringLiteral("[CredentialStore] asking the keyring to unlock"));
    // The prompt waits for the user on the keyring's thread, however long that takes; nothing else is asked of the
    // keyring meanwhile (a locked one takes nothing).
    m_worker->submit([guard = m_guard, &secrets = m_secrets] {
        QString error;
        std::optional<StartResult> result;
        if (secrets.unlock(&error)) {
            {
                std::lock_guard lock(guard->mutex);
                if (!guard->store)
                    return;
            }
            result = askKeyring(secrets);
        }
        std::lock_guard lock(guard->mutex);
        if (guard->store)
            guard->store->onMainThread([store = guard->store, result, error] { store->finishUnlock(result, error); });
    });
}

void CredentialStore::finishUnlock(const std::optional<StartResult> &result, const QString &error)
{
    std::optional<QMap<QString, QString>> keyringItems;
    {
        std::lock_guard lock(m_mutex);
        m_unlocking = false;
        if (!result) {
            Log::line(QStringLiteral("[CredentialStore] the keyring was not unlocked: %@"), {error});
            return;
        }
        if (!result->usable) {
            Log::line(QStringLiteral("[CredentialStore] the keyring still cannot store secrets (%@)"), {result->error});
            return;
        }
        keyringItems = mergeKeyring(*result);
    }
    Log::write(QStringLiteral("[CredentialStore] the keyring was unlocked; its secrets are read"));
    keepStoredKeys();
    if (keyringItems && QFile::exists(filePath()) && !m_fileBlocked)
        startMigration(*keyringItems);
    const QList<StartListener> listeners = m_unlockListeners;
    for (const StartListener &listener : listeners)
        if (listener.context)
            listener.fn();
}

void CredentialStore::whenUnlocked(QObject *context, std::function<void()> fn)
{
    m_unlockListeners.append({QPointer<QObject>(context), std::move(fn)});
}

void CredentialStore::startMigration(const QMap<QString, QString> &items)
{
    auto migration = std::make_shared<Migration>();
    std::unique_lock lock(m_mutex);
    migration->file = {m_fileEntries, m_filePending};
    QList<MigrationStep> steps;
    for (const QString &key : m_filePending) {
        const std::optional<QString> value =
            m_fileEntries.contains(key) ? std::optional<QString>(m_fileEntries.value(key)) : std::nullopt;
        if (value ? items.value(key) == *value : !items.contains(key))
            migration->resolved.insert(key);
        else
            steps.append({key, value});
    }
    for (auto it = m_fileEntries.begin(); it != m_fileEntries.end(); ++it) {
        if (m_filePending.contains(it.key()))
            continue;
        // The keyring's own value wins over an entry nobody recorded as newer.
        if (items.contains(it.key()))
            migration->resolved.insert(it.key());
        else
            steps.append({it.key(), it.value()});
    }
    m_migration = migration;
    lock.unlock();
    if (steps.isEmpty()) {
        // The keyring holds all of it already: the file goes now.
        settleMigration(false);
        return;
    }
    m_worker->submit([guard = m_guard, &secrets = m_secrets, migration, steps] {
        for (const MigrationStep &step : steps) {
            {
                std::lock_guard lock(migration->mutex);
                if (migration->over)
                    return;
            }
            QString error;
            if (applyStep(secrets, step, &error)) {
                std::lock_guard lock(migration->mutex);
                migration->done.insert(step.key);
            } else {
                if (step.value)
                    Log::line(QStringLiteral("[CredentialStore] moving %@ into the keyring failed: %@"),
                              {step.key, error});
                else
                    Log::line(QStringLiteral("[CredentialStore] removing %@ from the keyring failed: %@"),
                              {step.key, error});
                // A keyring that went away (its daemon stopped) fails every other key the same way, and each call to
                // a vanished service costs libsecret a watch on the bus: the rest stays in the file.
                if (!secrets.isAvailable()) {
                    Log::write(QStringLiteral("[CredentialStore] the keyring went away while credentials.json moved "
                                              "into it; the rest stays in the file"));
                    break;
                }
            }
        }
        std::lock_guard lock(guard->mutex);
        if (guard->store)
            guard->store->settleMigration(false);
    });
    // The constructor runs on the main thread, where the clock's timers live.
    m_clock.schedule(m_bound, [guard = m_guard] {
        std::lock_guard lock(guard->mutex);
        if (guard->store)
            guard->store->settleMigration(true);
    });
}

void CredentialStore::settleMigration(bool timedOut)
{
    std::shared_ptr<Migration> migration;
    {
        std::lock_guard lock(m_mutex);
        migration = m_migration;
    }
    if (!migration)
        return;
    QSet<QString> settled;
    {
        std::lock_guard lock(migration->mutex);
        if (migration->over)
            return;
        migration->over = true;
        settled = migration->done + migration->resolved;
    }
    bool fileChanged = false;
    FileContent content;
    quint64 version = 0;
    {
        std::lock_guard lock(m_mutex);
        const FileContent &before = migration->file;
        // A file with nothing in it (an empty object) is done with as well.
        fileChanged = before.isEmpty();
        for (const QString &key : settled) {
            // A set since the start has settled on its own; its outcome stays.
            const bool unchanged = m_fileEntries.contains(key) == before.entries.contains(key) &&
                                   m_fileEntries.value(key) == before.entries.value(key) &&
                                   m_filePending.contains(key) == before.pending.contains(key);
            if (!unchanged)
                continue;
            fileChanged |= m_fileEntries.remove(key) > 0;
            fileChanged |= m_filePending.remove(key);
        }
        if (fileChanged) {
            content = {m_fileEntries, m_filePending};
            version = ++m_fileVersion;
        }
    }
    if (timedOut)
        Log::line(QStringLiteral("[CredentialStore] moving credentials.json into the keyring did not finish within "
                                 "%@ s; the rest stays in the file"),
                  {secondsText(m_bound)});
    QString error;
    if (fileChanged) {
        const bool written = writeFile(content, version, true, &error);
        if (content.isEmpty())
            Log::write(written ? QStringLiteral("[CredentialStore] credentials.json moved into the keyring")
                               : QStringLiteral("[CredentialStore] credentials.json moved into the keyring but "
                                                "cannot be removed"));
        else if (!written)
            logWriteFailure(error);
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_migration == migration)
            m_migration.reset();
    }
    m_settled.notify_all();
    onMainThread([this] {
        std::lock_guard lock(m_mutex);
        if (m_waitLoop && idle())
            m_waitLoop->quit();
    });
}

bool CredentialStore::idle() const
{
    return m_pending.isEmpty() && !m_migration;
}

QString CredentialStore::get(const QString &key) const
{
    awaitStart();
    std::lock_guard lock(m_mutex);
    if (const auto it = m_persisted.constFind(key); it != m_persisted.constEnd())
        return *it;
    return m_session.value(key);
}

bool CredentialStore::set(const QString &value, const QString &key)
{
    if (key == kPendingMember) {
        Log::line(QStringLiteral("[CredentialStore] %@ not stored: the name is the file's own"), {key});
        return false;
    }
    awaitStart();
    std::optional<quint64> job;
    FileContent fileContent;
    quint64 version = 0;
    {
        std::lock_guard lock(m_mutex);
        QMap<QString, QString> next = m_persisted;
        putOrRemove(next, key, value);
        // Any value may end up in the file (the keyring's fallback), and a file over the cap would read as damaged. A
        // locked keyring's file keeps entries that memory does not show.
        QMap<QString, QString> fileNext = m_locked ? m_fileEntries : next;
        if (m_locked)
            putOrRemove(fileNext, key, value);
        if (encodeFile(fileNext, m_filePending + QSet<QString>{key}).size() > kMaxFileBytes) {
            Log::line(QStringLiteral("[CredentialStore] %@ not stored: credentials.json would exceed %@ bytes"),
                      {key, QString::number(kMaxFileBytes)});
            return false;
        }
        m_persisted = std::move(next);
        ++m_revision;
        if (m_storedKeys) {
            if (value.isEmpty())
                m_storedKeys->remove(key);
            else
                m_storedKeys->insert(key);
        }
        if (m_keyring) {
            job = ++m_nextJob;
            m_pending.insert(*job, Job{key, value});
        } else if (m_locked) {
            // The file takes the change as newer than whatever the locked keyring holds, beside the entries it keeps.
            m_fileEntries = std::move(fileNext);
            m_filePending.insert(key);
            fileContent = {m_fileEntries, m_filePending};
            version = ++m_fileVersion;
        } else {
            // A keyring that answered but cannot store may hold an older value: this change must win over it.
            if (m_recordChanges)
                m_filePending.insert(key);
            fileContent = {m_persisted, m_filePending};
            version = ++m_fileVersion;
        }
    }
    if (job) {
        submit(*job, Job{key, value});
    } else {
        QString error;
        if (!writeFile(fileContent, version, false, &error))
            logWriteFailure(error);
    }
    keepStoredKeys();
    // Earlier versions kept credentials in the settings; they are dropped, not migrated. This happens outside the
    // lock: the settings tell their observers at once, and an observer may well read a credential.
    if (m_settings.contains(key))
        m_settings.remove(key);
    return true;
}

void CredentialStore::submit(quint64 id, const Job &job)
{
    m_worker->submit([guard = m_guard, &secrets = m_secrets, id, job] {
        QString error;
        const bool ok =
            job.value.isEmpty() ? secrets.remove(job.key, &error) : secrets.write(job.key, job.value, &error);
        bool cleared = false;
        if (!ok && !job.value.isEmpty()) {
            // The file takes the value now; an older one left in the keyring would win over it at the next start.
            QString ignored;
            cleared = secrets.remove(job.key, &ignored);
        }
        std::lock_guard lock(guard->mutex);
        if (guard->store)
            guard->store->settle(id, ok ? Outcome::stored : Outcome::failed, error, cleared);
    });
    onMainThread([this, guard = m_guard, id] {
        m_clock.schedule(m_bound, [guard, id] {
            std::lock_guard lock(guard->mutex);
            if (guard->store)
                guard->store->settle(id, Outcome::timedOut, {});
        });
    });
}

void CredentialStore::settle(quint64 id, Outcome outcome, const QString &error, bool keyringCleared)
{
    bool fileChanged = false;
    FileContent fileContent;
    quint64 version = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_pending.find(id);
        if (it == m_pending.end() || it->settling)
            return;
        // The job stays pending until its file write is done, so a wait for pending writes covers the file too.
        it->settling = true;
        const Job job = *it;
        if (outcome == Outcome::stored) {
            // The key lives in the keyring now; a kept file must not bring an older value back at the next start.
            fileChanged = m_fileEntries.remove(job.key) > 0;
            fileChanged |= m_filePending.remove(job.key);
        } else {
            const QString what = job.value.isEmpty() ? QStringLiteral("removal") : QStringLiteral("write");
            if (outcome == Outcome::failed)
                Log::line(QStringLiteral("[CredentialStore] keyring %@ of %@ failed: %@"), {what, job.key, error});
            else
                Log::line(QStringLiteral("[CredentialStore] keyring %@ of %@ did not finish within %@ s"),
                          {what, job.key, secondsText(m_bound)});
            fileChanged = job.value.isEmpty() ? m_fileEntries.remove(job.key) > 0 : true;
            if (!job.value.isEmpty())
                m_fileEntries.insert(job.key, job.value);
            // Unless the keyring is known to hold nothing for the key any more, its older value must not come back
            // at the next start: the file records the change (a removal too).
            if (keyringCleared) {
                fileChanged |= m_filePending.remove(job.key);
            } else if (!m_filePending.contains(job.key)) {
                m_filePending.insert(job.key);
                fileChanged = true;
            }
        }
        if (fileChanged) {
            fileContent = {m_fileEntries, m_filePending};
            version = ++m_fileVersion;
        }
    }
    QString writeError;
    if (fileChanged && !writeFile(fileContent, version, true, &writeError))
        logWriteFailure(writeError);
    {
        std::lock_guard lock(m_mutex);
        m_pending.remove(id);
    }
    m_settled.notify_all();
    onMainThread([this] {
        std::lock_guard lock(m_mutex);
        if (m_waitLoop && idle())
            m_waitLoop->quit();
    });
}

bool CredentialStore::usesKeyring() const
{
    awaitStart();
    std::lock_guard lock(m_mutex);
    return m_keyring;
}

void CredentialStore::waitForPendingWrites()
{
    if (m_waitLoop)
        return;
    awaitStart();
    {
        std::lock_guard lock(m_mutex);
        if (idle())
            return;
    }
    // Each pending write, and the move, has its bound's timer running; the loop ends when the last one is settled
    // either way.
    QEventLoop loop;
    m_waitLoop = &loop;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_waitLoop = nullptr;
}

bool CredentialStore::writeFile(const FileContent &content, quint64 version, bool removeWhenEmpty, QString *error)
{
    std::lock_guard lock(m_fileMutex);
    // Two callers may reach this in the other order than they changed memory; the older content must not win.
    if (version <= m_writtenVersion)
        return true;
    m_writtenVersion = version;
    if (m_fileBlocked) {
        *error = QStringLiteral("the unreadable credentials.json could not be moved aside");
        return false;
    }
    if (content.isEmpty() && removeWhenEmpty) {
        if (QFile::exists(filePath()) && !QFile::remove(filePath())) {
            *error = QStringLiteral("cannot remove credentials.json");
            return false;
        }
        return true;
    }
    if (!FileUtil::makePrivateDirectory(m_directory, error))
        return false;
    // A folder another program (or an older build) created wider would let anyone replace the file.
    FileUtil::tightenDirectory(m_directory);
    return FileUtil::writeAtomically(filePath(), encodeFile(content.entries, content.pending), error,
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
    ++m_revision;
}
