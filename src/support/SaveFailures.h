#pragma once

#include "support/Clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

// What of the user's data is not reaching the disk now (a full or read-only data folder). Each writer reports the
// outcome of every save of a file from any thread; the object publishes, on the thread that made it, which kinds of
// data have a file whose last save failed and what was given up for good, and asks the writers to save again while
// any fails, every kRetryInterval and at once when the disk took a file that had failed, so that what they keep in
// memory is written as soon as the disk takes it.
class SaveFailures final : public QObject {
    Q_OBJECT
public:
    // What the user would lose, in the order it is named to them.
    enum class Data { history, recordings, dictionary, corrections, settings, statistics, speakerSessions };
    // The user's word for it ("历史记录").
    static QString nameOf(Data data);

    static constexpr Clock::Duration kRetryInterval = std::chrono::seconds(20);

    // What a writer on another thread reports through; it outlives the object harmlessly.
    class Reporter {
    public:
        // The last save of file failed: what it holds is not on disk. kept: a copy of it outlives Quillon (in the
        // session's runtime folder, written by the next start), so a quit does not lose it, only the session's end.
        void failed(const QString &file, Data data, bool kept) const;
        // The last save of file succeeded, or nothing of it is left to save (the data was deleted meanwhile).
        void saved(const QString &file) const;
        // What file held is given up unsaved (no room was left to keep it until the disk takes it): lost.
        void lost(const QString &file, Data data) const;
        // What was held for a file is set aside as file (or will be once the disk takes it), beside a newer one that
        // the user's data stays in: the user is told where it is.
        void setAside(const QString &file, Data data) const;

    private:
        friend class SaveFailures;
        struct Shared;
        std::shared_ptr<Shared> m_shared;
    };

    explicit SaveFailures(Clock &clock, QObject *parent = nullptr);
    ~SaveFailures() override;

    Reporter reporter() const { return m_reporter; }
    void failed(const QString &file, Data data, bool kept) const { m_reporter.failed(file, data, kept); }
    void saved(const QString &file) const { m_reporter.saved(file); }
    void lost(const QString &file, Data data) const { m_reporter.lost(file, data); }

    // On the owner's thread: the kinds of data with a file whose last save failed, as of the last changed().
    const QList<Data> &failing() const { return m_failing; }
    // On the owner's thread: one entry for every file given up since the start, in order, as of the last changed().
    const QList<Data> &lost() const { return m_lost; }
    // A file set aside, and the kind of data it holds.
    struct Aside {
        QString file;
        Data data;
    };
    // On the owner's thread: every file set aside since the start, in order, as of the last changed().
    const QList<Aside> &setAside() const { return m_setAside; }
    // On the owner's thread: of failing(), the kinds with a file of which no copy outlives Quillon, which a quit
    // loses.
    const QList<Data> &failingInMemoryOnly() const { return m_inMemoryOnly; }
    // From any thread, as the writers reported it last (the quit reads it after the last saves, when no event loop
    // publishes any more): the kinds of data with a file whose last save failed, and of those the kinds a quit loses.
    struct Failing {
        QList<Data> all;
        QList<Data> inMemoryOnly;
    };
    Failing failingNow() const;

Q_SIGNALS:
    void changed();
    // Save again what failed.
    void retryDue();

private:
    // Under the reporter's lock.
    static Failing failingOf(const Reporter::Shared &shared);
    void publish();
    void armRetry();

    Clock &m_clock;
    Reporter m_reporter;
    QList<Data> m_failing;
    QList<Data> m_inMemoryOnly;
    QList<Data> m_lost;
    QList<Aside> m_setAside;
    TimerHandle m_retry;
};
