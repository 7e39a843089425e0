#pragma once

#include "stores/CorrectionMemory.h"
#include "stores/DictEntry.h"
#include "stores/Hotword.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

class StoreIO;

// The personal dictionary ("dictionary.json") and the correction-learning memory ("dictionary-learning.json").
// Main thread only. Every change of the list ends with save(), which also drops stale automatic terms.
class DictionaryStore : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kHeadHotwords = 10;
    static constexpr qsizetype kMaxPromptTerms = 100;
    static constexpr qint64 kStaleAutoEntrySecs = 2592000; // 30 days
    static constexpr qsizetype kMaxCorrectionLength = 40;

    explicit DictionaryStore(StoreIO &io, QObject *parent = nullptr);

    const QList<DictEntry> &entries() const { return m_entries; }
    // Replaces the whole list (the dictionary page's clear); the caller saves.
    void setEntries(QList<DictEntry> entries);
    const CorrectionLearning::Memory &learning() const { return m_learning; }

    // The front-most min(limit, 10) enabled terms, then the most used of the others; at least one when any is enabled.
    QList<Hotword> hotwords(int limit) const;
    // One line per enabled term, the first 100 in list order.
    QStringList promptTerms() const;
    // Counts each term (enabled or not) found in a delivered text once; saves only when one matched.
    void recordUsage(const QString &text);
    // One correction seen by the correction observer in one watched insertion.
    void observeCorrection(const QString &wrong, const QString &right, const QUuid &session);
    // Lower-case forms of all terms, enabled or not.
    QSet<QString> lowercasedTerms() const;

    // Adds at the front unless the trimmed text is empty or already a term; the caller is not told.
    void add(const QString &text, const QString &hint, const QStringList &aliases, DictEntry::Source source);
    // Edits a term; false when the text is empty, the id unknown or the text another entry's term.
    bool update(const QUuid &id, const QString &text, const QString &hint, const QStringList &aliases, bool enabled);
    // Learns the changed stretch between a delivered and a corrected history text.
    void addFromCorrection(const QString &delivered, const QString &corrected);
    void toggle(const QUuid &id);
    void setAllEnabled(bool enabled);
    void removeEntries(const QSet<QUuid> &ids);
    void removeDisabled();
    void dismissLearning(const QList<DictEntry> &entries);
    void save();
    // Returns when every write submitted so far is on disk.
    void flush();

    static QString promptLine(const DictEntry &entry);
    // Drops enabled automatic terms last used more than 30 days before now (never used counts as long ago).
    static QList<DictEntry> pruneStaleAutoEntries(QList<DictEntry> entries, const QDateTime &now);
    // Enabled terms by use count, then last use, both descending; ties keep list order.
    static QList<DictEntry> rankedEntries(const QList<DictEntry> &entries);
    // Two texts name the same term when their locale-independent lower-case forms are equal.
    static bool sameTerm(const QString &a, const QString &b);
    static QStringList aliasesAsAdded(const QStringList &aliases, const QString &trimmedText);
    static std::optional<QStringList> aliasesAsEdited(const QStringList &aliases, const QString &trimmedText);

Q_SIGNALS:
    void entriesChanged();

private:
    void writeLearning();
    void changed() { Q_EMIT entriesChanged(); }

    StoreIO &m_io;
    QString m_entriesPath;
    QString m_learningPath;
    QList<DictEntry> m_entries;
    CorrectionLearning::Memory m_learning;
};
