#pragma once

#include "support/Clock.h"
#include "support/FileUtil.h"
#include "support/Json.h"
#include "support/SaveFailures.h"
#include "support/SerialQueue.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class HeldCopies;

// The label of the one serial queue on which store files are written.
inline constexpr const char *kStoreIOQueueLabel = "cn.torvek.quillon.store-io";

// The data directory: the XDG data folder + "Quillon". Computed once; creates nothing on disk.
QString appSupportDirectory();

// Loading and writing of the JSON store files of one data directory. A missing file loads as nothing; an unreadable
// one (damaged, not a regular file, or larger than kMaxFileBytes; nothing of a FIFO or device is read) is moved aside
// as "<name>.corrupt-<unix seconds>" and loads as nothing; loading also removes what killed writes of that file left
// behind. Writes take a copy of the payload and replace the file atomically on the store I/O queue, in submission
// order, creating missing folders owner-only (the stores hold the user's dictations). A write that fails (a full or
// read-only disk) is kept, as the latest content of its file, and written again when a later write succeeds, every
// SaveFailures::kRetryInterval and at the quit; saveFailures() tells what is not on disk meanwhile. Its content is
// also copied into the session's runtime folder (HeldCopies, found by $XDG_RUNTIME_DIR), so that a crash loses none
// of it: the construction writes what an earlier run left there into the data folder, before any store loads, and
// what the disk still refuses stays held, is loaded in place of the stale file on disk and is written once the disk
// takes writes.
class StoreIO {
public:
    // Years of dictations kept for ever stay far below this; a file above it is not read at all.
    static constexpr qint64 kMaxFileBytes = qint64(128) << 20;
    // Recordings that failed to be written are kept in memory up to this many bytes (about 70 minutes of speech);
    // beyond it the oldest are given up and reported lost (SaveFailures::lost()).
    static constexpr qint64 kMaxHeldBytes = qint64(128) << 20;

    // The writes that failed and wait for another try; touched on the queue only, shared by the work items so that
    // they outlive this object harmlessly.
    class PendingWrites;

    StoreIO(QString directory, SerialQueue &queue, Clock &clock);
    ~StoreIO();
    StoreIO(const StoreIO &) = delete;
    StoreIO &operator=(const StoreIO &) = delete;

    const QString &directory() const { return m_directory; }
    QString filePath(const QString &fileName) const;
    SerialQueue &queue() { return m_queue; }
    Clock &clock() { return m_clock; }

    // A list of records decoded with T::fromJson(const QJsonValue &, QString *error).
    template <typename T> std::optional<QList<T>> loadJSONFile(const QString &path, const QString &storeName)
    {
        std::optional<QList<T>> result;
        loadFile(path, storeName, [&](const QByteArray &bytes, QString *error) {
            if (const auto value = Json::parse(bytes, error))
                result = Json::decodeList<T>(*value, error);
            return result.has_value();
        });
        return result;
    }

    // A single value decoded with T::fromJson(const QJsonValue &, QString *error).
    template <typename T> std::optional<T> loadJSONValueFile(const QString &path, const QString &storeName)
    {
        std::optional<T> result;
        loadFile(path, storeName, [&](const QByteArray &bytes, QString *error) {
            if (const auto value = Json::parse(bytes, error))
                result = T::fromJson(*value, error);
            return result.has_value();
        });
        return result;
    }

    // A file whose bytes the caller decodes itself (a long list read one element at a time); true when decode
    // took them. Missing, unreadable and undecodable files go as with the loaders above. A held copy of the file is
    // read in its place; when that does not decode, decode is called again, for the file on disk.
    bool loadFile(const QString &path, const QString &storeName,
                  const std::function<bool(const QByteArray &bytes, QString *error)> &decode);

    // Writes a list of records (T::toJson()) on the queue.
    template <typename T> void writeJSONFileAsync(const QList<T> &list, const QString &path, const QString &storeName)
    {
        submitWrite(path, storeName, [list] { return Json::encode(Json::encodeList(list)); });
    }

    // Writes one value (T::toJson()) on the queue.
    template <typename T> void writeJSONValueFileAsync(const T &value, const QString &path, const QString &storeName)
    {
        submitWrite(path, storeName, [value] { return Json::encode(value.toJson()); });
    }

    // Writes the bytes that encode makes, on the queue (a list whose older part is copied from the file as it is).
    void writeFileAsync(const QString &path, const QString &storeName, std::function<QByteArray()> encode)
    {
        submitWrite(path, storeName, std::move(encode));
    }

    // Writes a recording's bytes on the queue; a failed one is kept (within kMaxHeldBytes) and written later.
    void writeRecordingAsync(const QString &path, const QString &storeName, const QByteArray &bytes);

    // Called on the queue only, the function given makes a failed write of a path, of any file under a folder path,
    // or of what the start set aside beside it ("<path>.held-<seconds>"), never be tried again (its file was deleted
    // since).
    std::function<void(const QString &path)> pendingWriteDropper() const;

    // The function given reads a file's latest content, from any thread: the copy held while the disk refuses its
    // writes, else the file on disk (within kMaxFileBytes).
    std::function<FileUtil::BoundedRead(const QString &path)> latestContentReader() const;

    // Runs on the queue after everything submitted before.
    void submit(std::function<void()> work) { m_queue.submit(std::move(work)); }

    // Termination flush: returns when every work item submitted so far has run.
    void flush() { m_queue.waitUntilIdle(); }
    // Makes the application's quit wait for the queue; stores that register for it call this (repeats are harmless).
    void flushOnQuit();
    // The quit's flush: failed writes are tried once more, then everything submitted has run.
    void flushForQuit();

    // Files whose damaged content could not be moved aside; writes to them are skipped for this run.
    bool isWriteBlocked(const QString &path) const;

    // What of the stores' data is not on disk now. Other writers of the user's data report here too.
    SaveFailures &saveFailures() { return m_failures; }
    // Tries every failed write again, on the queue.
    void retryFailedWrites();

private:
    void submitWrite(const QString &path, const QString &storeName, std::function<QByteArray()> encode);
    void submitWrite(const QString &path, const QString &storeName, SaveFailures::Data data,
                     std::function<QByteArray()> encode, qint64 heldBytes);
    void takeBackHeldCopies();
    void takeBackBesideNewerFile(const QString &relativePath, const QByteArray &held);
    static bool writeTakenBack(const QString &path, const QByteArray &bytes, QString *error);
    void holdTakenBack(const QString &relativePath, const QByteArray &bytes, const QString &error);

    QString m_directory;
    SerialQueue &m_queue;
    Clock &m_clock;
    mutable std::mutex m_mutex;
    QSet<QString> m_blocked;
    // Lists the start joined with what was held, which the disk did not take: loaded in place of the file.
    QHash<QString, QByteArray> m_merged;
    QMetaObject::Connection m_quitConnection;
    SaveFailures m_failures;
    std::shared_ptr<const HeldCopies> m_copies;
    std::shared_ptr<PendingWrites> m_pending;
};
