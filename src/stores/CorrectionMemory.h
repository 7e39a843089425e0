#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// Automatic correction learning keeps a pair only after it has been seen in two different watched insertions, so a
// one-off edit never becomes a dictionary term.
namespace CorrectionLearning {

// A misrecognised form and the form the user corrected it to. Same pair: both texts equal (case-sensitive).
struct Pair {
    QString wrong;
    QString right;

    bool operator==(const Pair &) const = default;
    bool sameAs(const Pair &other) const;

    static std::optional<Pair> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

// A pair seen once, waiting for a sighting in another observation.
struct Candidate {
    Pair pair;
    QUuid session; // one watched insertion
    QDateTime seenAt;

    bool operator==(const Candidate &) const = default;

    static std::optional<Candidate> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

// The learning state kept in "dictionary-learning.json".
struct Memory {
    static constexpr qsizetype kMaxCandidates = 200;
    static constexpr qint64 kCandidateLifetimeSecs = 2592000; // 30 days

    QList<Candidate> candidates; // oldest first
    QSet<QString> dismissed;     // lower-cased words never to be learned

    bool operator==(const Memory &) const = default;

    // Records one sighting at now; true when it confirms a candidate from another session (the caller then adds
    // right to the dictionary).
    bool observe(const QString &wrong, const QString &right, const QUuid &session, const QDateTime &now);
    // Never learns these words again and drops their candidates.
    void dismiss(const QStringList &words);

    bool isDismissed(const QString &word) const;

    static std::optional<Memory> fromJson(const QJsonValue &value, QString *error);
    QJsonObject toJson() const;
};

} // namespace CorrectionLearning
