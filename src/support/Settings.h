#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <mutex>
#include <optional>

// The typed settings store ("user defaults"). Values keep their types across a reload: bool, integer, double, string,
// string list, bytes and dictionary. Reads and writes are safe from any thread; changed(key) is delivered on the
// thread that owns this object (the main thread). Every change is written atomically to the file at once. An entry of
// the file that this version cannot read (an unknown type tag, a value that does not match its tag) is left out of
// the values and written back untouched; an untagged plain JSON value reads by its JSON type. A file that cannot be
// read (damaged, not a regular file, larger than kMaxFileBytes) is moved aside and the settings start empty.
class Settings : public QObject {
    Q_OBJECT
public:
    enum class Type { boolean, integer, number, string, stringList, bytes, dictionary };

    // Prompts and lists included, settings stay far below this; a larger file is not read at all.
    static constexpr qint64 kMaxFileBytes = qint64(16) << 20;

    explicit Settings(QString filePath, QObject *parent = nullptr);

    // "settings.json" in the XDG config folder + "Quillon".
    static QString defaultFilePath();

    const QString &filePath() const { return m_path; }

    // The stored value, invalid when absent.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;

    // Stores the value with its type; an invalid QVariant removes the key. Unsupported types are refused (false).
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Typed reads: a value only when it is stored with that type (a double also reads an integer).
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> intValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QStringList> stringListValue(const QString &key) const;
    std::optional<QByteArray> bytesValue(const QString &key) const;
    std::optional<QVariantMap> dictionaryValue(const QString &key) const;

    bool boolOr(const QString &key, bool fallback) const { return boolValue(key).value_or(fallback); }
    qint64 intOr(const QString &key, qint64 fallback) const { return intValue(key).value_or(fallback); }
    double doubleOr(const QString &key, double fallback) const { return doubleValue(key).value_or(fallback); }
    QString stringOr(const QString &key, const QString &fallback) const
    {
        return stringValue(key).value_or(fallback);
    }
    // The switches that count as on unless stored as the bool false (absent or another type counts as on).
    bool isOnUnlessFalse(const QString &key) const { return boolValue(key).value_or(true); }

    // Why the last write of the file failed (a full or read-only disk); none while the file holds every value.
    std::optional<QString> saveError() const;
    // Writes the file again after a failed write; nothing otherwise.
    void retrySave();

Q_SIGNALS:
    void changed(const QString &key);
    // saveError() turned from none to an error or back; delivered like changed().
    void saveStateChanged();

private:
    struct Entry {
        Type type;
        QVariant value;
        bool operator==(const Entry &) const = default;
    };

    static std::optional<Entry> normalize(const QVariant &value);
    static std::optional<Entry> fromJson(const QJsonValue &json);
    void load();
    // True when the failure state changed.
    bool saveLocked();
    void notify(const QString &key);
    void notifySaveState();

    QString m_path;
    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_values;
    // Entries that could not be read, as the file held them.
    QJsonObject m_unreadable;
    bool m_writable = true;
    std::optional<QString> m_saveError;
};
