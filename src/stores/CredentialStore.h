#pragma once

#include "platform/SecretStore.h"
#include "support/Clock.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QEventLoop;
class QObject;
class SecretStore;
class Settings;

// The application's secrets: provider API keys and the account refresh token (persisted), and the account access
// token (this process only). Persisted values live in the system keyring when one proves at creation that it can
// store a value and give it back; otherwise, and for every value the keyring fails to take later, they go to
// "credentials.json" (folder 0700, file 0600 from its first byte) in the data directory. Both are read at creation;
// from then on memory is the truth.
//
// A change the keyring could not take while one answers (locked, no default collection, too slow, a refused write)
// is recorded in the file beside the values ("quillon.keyringPending": the keys set or removed), so that the
// keyring's older value cannot come back: at the next start with a usable keyring those keys win (their value is
// written into the keyring, a removed one deleted there), and the file goes only once the keyring holds exactly what
// the user last set. A file entry without such a record is moved in where the keyring holds nothing (else the
// keyring's value wins). Where no keyring answers at all, nothing is recorded: the file is the only store.
//
// A keyring whose collection is locked (a login keyring after an automatic login) shows nothing and takes nothing: its
// values are not in memory, and no other entry of the file stands in for them (only changes recorded as newer do).
// unlockKeyring() asks the keyring to unlock through its own prompt; once the user has unlocked it, its values are
// read and merged as at start, the file is moved in, and whenUnlocked()'s functions run. Changes made meanwhile go to
// the file, recorded as newer.
//
// Every call may come from any thread. get() and sessionValue() read memory only: no call holds the memory lock
// during a keyring call or a disk write. Keyring calls run on a worker thread of their own, each within a bound on
// the clock; a write that fails or does not finish in time goes to the file instead. Creating the store asks the
// keyring (can it store, what does it hold) and returns at once: nothing the application shows at start needs a
// secret. The answer is applied on the main thread when it comes or when the bound runs out; the first read or change
// of a secret before that waits for it (blocking, in real time) within what is left of the same bound. Memory then
// holds the merged values, and moving the file's entries into the keyring runs afterwards on the worker within its own
// bound. Quitting waits, within the bound, for writes and a move still pending.
class CredentialStore {
public:
    // How long a keyring call may take before its value goes to the file instead; also the start's wait.
    static constexpr Clock::Duration kKeyringBound = std::chrono::seconds(5);
    // A handful of keys and tokens; a larger file is not one this store wrote.
    static constexpr qint64 kMaxFileBytes = 1 << 20;
    // The file's member that lists the keys whose last change the keyring has yet to take; no key can use it.
    static inline const QString kPendingMember = QStringLiteral("quillon.keyringPending");
    // The setting that lists the names of the persisted secrets (never their values): whether one is stored is then
    // known at the next start before the keyring has answered.
    static inline const QString kStoredKeysSetting = QStringLiteral("credentials.storedKeys");

    CredentialStore(QString directory, Settings &settings, SecretStore &secrets, Clock &clock,
                    Clock::Duration keyringBound = kKeyringBound);
    // Gives pending keyring writes a last chance, then keeps what is left in the file.
    ~CredentialStore();
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    // The persisted value, else a non-empty session value, else the empty text.
    QString get(const QString &key) const;
    // Stores the value (the empty text removes the key), drops the key from the legacy settings and writes it out.
    // A failed write is logged; the value then stays in memory for this run. A value that would make the file
    // larger than kMaxFileBytes is refused: logged, nothing changed, false.
    bool set(const QString &value, const QString &key);
    // The session map only; the empty text when absent.
    QString sessionValue(const QString &key) const;
    // Sets a session value (the empty text removes it); nothing is written anywhere.
    void setSessionValue(const QString &key, const QString &value);

    // Counts the changes of what get() and sessionValue() answer (a value set or removed, the keyring's values read
    // in), so that a reader can tell that nothing changed without reading again. Any thread; never waits.
    quint64 revision() const { return m_revision.load(std::memory_order_acquire); }

    // Whether get(key) may answer a value, asked without waiting for the keyring: once its answer at start is in,
    // whether get(key) answers one; before, whether the session values, the file or the names of the secrets stored
    // when this store last knew them all (kStoredKeysSetting) hold the key. Where no such names were ever kept, every
    // key counts as held. Any thread; never waits.
    bool mayHold(const QString &key) const;

    // Whether values are kept in the keyring (else in the file).
    bool usesKeyring() const;
    // Whether the keyring answered with its collection locked, so that the values it holds are not known yet.
    bool keyringLocked() const;
    // Asks a locked keyring to unlock through its own prompt, in the background; one prompt at a time, nothing when it
    // is not locked. Call it when a secret is needed and keyringLocked() says why it is missing.
    void unlockKeyring();
    // Runs fn on the main thread each time an unlocked keyring's values have been read into memory, never once
    // context is gone. Main thread only.
    void whenUnlocked(QObject *context, std::function<void()> fn);
    // Why no keyring can be used at all (a library loaded for it is missing), as the user is told where keys are
    // kept; none otherwise. Known once the keyring has been asked (hasStarted()).
    std::optional<QString> keyringMissingLibrary() const { return m_secrets.missingLibrary(); }

    // Whether the keyring's answer at start is in (or its bound ran out); never waits.
    bool hasStarted() const;
    // Runs fn on the main thread once the keyring's answer at start is in or its bound ran out: at once when that is
    // so already, never when context is gone by then. Main thread only.
    void whenStarted(QObject *context, std::function<void()> fn);
    QString filePath() const;

    // Runs the event loop until every keyring write submitted so far, and the start's move of the file into the
    // keyring, has finished or run out of its bound (and gone to the file). Called at quit; main thread only.
    void waitForPendingWrites();

private:
    struct StartResult;
    struct Start;
    struct StartListener {
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    struct Worker;
    struct Guard;
    struct Migration;
    struct Job {
        QString key;
        QString value;
        bool settling = false; // its outcome is being written to the file
    };
    enum class Outcome { stored, failed, timedOut };
    enum class FileState { missing, read, damaged };
    // What the file holds: the values, and the keys whose last change (a value, or a removal when the key has none)
    // the keyring has yet to take.
    struct FileContent {
        QMap<QString, QString> entries;
        QSet<QString> pending;
        bool isEmpty() const { return entries.isEmpty() && pending.isEmpty(); }
    };

    FileState readFile(FileContent *content, QString *error) const;
    FileContent openFile();
    static StartResult askKeyring(SecretStore &secrets);
    void beginStart(const FileContent &file);
    void askKeyringOnce();
    // Waits for the keyring's answer at start within the bound and applies it, once; later calls return at once.
    void awaitStart() const;
    void finishStart();
    void abandonStart();
    // Takes the file and the keyring's answer (none: no answer within the bound) into memory; the keyring's items
    // when the file is to be moved into it.
    std::optional<QMap<QString, QString>> apply(const FileContent &file, std::optional<StartResult> result);
    // Memory lock held: memory shows only the file's changes recorded as newer.
    void enterLocked();
    // Memory lock held: the keyring's items merged with the file as memory holds it; the items when the file is to be
    // moved into the keyring.
    std::optional<QMap<QString, QString>> mergeKeyring(const StartResult &result);
    // Main thread: the prompt's outcome (none when the keyring was not unlocked, with the reason).
    void finishUnlock(const std::optional<StartResult> &result, const QString &error);
    void startMigration(const QMap<QString, QString> &keyringItems);
    // Called once, by the worker when the move is done or by its bound's timer; a second call finds nothing to do.
    void settleMigration(bool timedOut);
    void submit(quint64 id, const Job &job);
    // Called once per job, from the worker or the bound's timer; a second call finds nothing to do. keyringCleared:
    // a failed write's clean-up left no older value in the keyring.
    void settle(quint64 id, Outcome outcome, const QString &error, bool keyringCleared = false);
    // No keyring write and no move pending (memory lock held).
    bool idle() const;
    void onMainThread(std::function<void()> fn);
    // Writes the file's content as of version (nothing when a newer one is already written); empty content removes
    // the file when removeWhenEmpty.
    bool writeFile(const FileContent &content, quint64 version, bool removeWhenEmpty, QString *error);
    // Memory lock held: memory holds every persisted value, and so their names are known.
    void knowStoredKeys();
    // Puts the names of the stored secrets into the settings when they changed. Never with a lock of ours held: the
    // settings tell their observers at once, and an observer may well read a credential.
    void keepStoredKeys();

    QString m_directory;
    Settings &m_settings;
    SecretStore &m_secrets;
    Clock &m_clock;
    const Clock::Duration m_bound;
    std::unique_ptr<QObject> m_context; // lives on the creating (main) thread
    std::shared_ptr<Guard> m_guard;
    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
    QEventLoop *m_waitLoop = nullptr;

    mutable std::mutex m_startMutex; // never taken while the memory lock is held
    bool m_started = false;
    std::shared_ptr<Start> m_start;
    std::chrono::steady_clock::time_point m_startDeadline;
    FileContent m_startFile;
    QList<StartListener> m_startListeners;
    QList<StartListener> m_unlockListeners; // main thread

    mutable std::mutex m_mutex;
    std::condition_variable m_settled;
    QMap<QString, QString> m_persisted;
    QMap<QString, QString> m_session;
    std::atomic<quint64> m_revision{0}; // raised with the memory lock held
    bool m_keyring = false;
    // The keyring answered locked: memory lacks its values until it is unlocked.
    bool m_locked = false;
    bool m_unlocking = false; // its prompt is open
    // File mode with a keyring that answered: every change is recorded as pending for it.
    bool m_recordChanges = false;
    // A damaged file that could not be moved aside is never replaced.
    bool m_fileBlocked = false;
    // Keyring and locked modes: what the file holds (values the keyring did not take, entries of an unfinished
    // migration).
    QMap<QString, QString> m_fileEntries;
    // Both modes: the file's record of changes the keyring has yet to take.
    QSet<QString> m_filePending;
    std::shared_ptr<Migration> m_migration; // the start's move of the file into the keyring, while it runs
    quint64 m_nextJob = 0;
    QMap<quint64, Job> m_pending; // keyring writes neither finished nor out of their bound
    quint64 m_fileVersion = 0;

    // The names of the persisted secrets as far as known: read from the settings at creation, memory's own names
    // whenever memory holds every persisted value, and changed by each set() in between (the file's record of newer
    // changes makes a set win over whatever the keyring holds). None while no run has known them all. Memory lock.
    std::optional<QSet<QString>> m_storedKeys;

    std::mutex m_fileMutex;                 // one file write at a time, never the memory lock
    std::recursive_mutex m_storedKeysMutex; // one settings write of the names at a time
    std::optional<QSet<QString>> m_storedKeysKept;
    quint64 m_writtenVersion = 0;
};
