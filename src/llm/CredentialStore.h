#pragma once

#include <QMap>
#include <QString>

#include <mutex>

class Clock;
class SecretStore;
class Settings;

// The application's secrets: provider API keys and the account refresh token (persisted), and the account access
// token (this process only). Persisted values live in the system keyring when one answers at creation; only where
// none runs do they go to "credentials.json" (folder 0700, file 0600 from its first byte) in the data directory.
// Everything is read once, at creation; from then on memory is the truth, so get() never touches the keyring or
// the disk. Every call is synchronous, may come from any thread and runs under one lock that no call re-enters.
class CredentialStore {
public:
    CredentialStore(QString directory, Settings &settings, SecretStore &secrets, Clock &clock);
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    // The persisted value, else a non-empty session value, else the empty text.
    QString get(const QString &key) const;
    // Stores the value (the empty text removes the key), drops the key from the legacy settings and writes it out.
    // A failed write is logged; the value then stays in memory for this run.
    void set(const QString &value, const QString &key);
    // The session map only; the empty text when absent.
    QString sessionValue(const QString &key) const;
    // Sets a session value (the empty text removes it); nothing is written anywhere.
    void setSessionValue(const QString &key, const QString &value);

    // Whether values are kept in the keyring (else in the file).
    bool usesKeyring() const { return m_keyring; }
    QString filePath() const;

private:
    enum class FileState { missing, read, damaged };
    FileState readFile(QMap<QString, QString> *map, QString *error) const;
    void openFile(QMap<QString, QString> *fileMap);
    void migrate(const QMap<QString, QString> &fileMap, const QMap<QString, QString> &keyringMap);
    bool writeFile(const QMap<QString, QString> &map, QString *error) const;
    bool persist(const QString &key, const QString &value, QString *error);

    QString m_directory;
    Settings &m_settings;
    SecretStore &m_secrets;
    Clock &m_clock;

    mutable std::mutex m_mutex;
    QMap<QString, QString> m_persisted;
    QMap<QString, QString> m_session;
    bool m_keyring = false;
    // A damaged file that could not be moved aside is never replaced.
    bool m_fileBlocked = false;
    // Keyring mode: entries of a file whose migration failed, kept in the file until each key is set again.
    QMap<QString, QString> m_leftover;
};
