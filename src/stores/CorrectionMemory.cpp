/*
 * Decides when a correction has been seen often enough to be learned, and converts that state to
 * and from JSON. A sighting passes through observe, which drops stale candidates, refuses
 * dismissed words, and then either confirms a waiting candidate or stores a new one. Texts are
 * compared through Text::nfcEquals throughout, so differently composed forms of one word count as
 * equal. Nothing here touches the disk or locks.
 */
#include "stores/CorrectionMemory.h"

#include "support/Json.h"
#include "support/Text.h"

#include <algorithm>

namespace CorrectionLearning {

namespace {

template <typename T> std::optional<T> finish(const Json::ObjectReader &r, T value, QString *error)
{
    return r.finish(std::move(value), error);
}

} // namespace

// Unlike the defaulted operator==, this also matches a composed "é" with an "e" followed by a
// combining accent.
bool Pair::sameAs(const Pair &other) const
{
    return Text::nfcEquals(wrong, other.wrong) && Text::nfcEquals(right, other.right);
}

std::optional<Pair> Pair::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    Pair pair;
    pair.wrong = r.string(QStringLiteral("wrong"));
    pair.right = r.string(QStringLiteral("right"));
    return finish(r, std::move(pair), error);
}

QJsonObject Pair::toJson() const
{
    return {{QStringLiteral("wrong"), wrong}, {QStringLiteral("right"), right}};
}

std::optional<Candidate> Candidate::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    Candidate candidate;
    const QJsonObject pairObject = r.object(QStringLiteral("pair"));
    candidate.session = r.uuid(QStringLiteral("session"));
    candidate.seenAt = r.date(QStringLiteral("seenAt"));
    // The nested pair is parsed only if the outer members were read; its error is passed on with
    // the member name in front.
    if (r.ok()) {
        QString pairError;
        auto pair = Pair::fromJson(pairObject, &pairError);
        if (!pair)
            r.fail(QStringLiteral("\"pair\": %1").arg(pairError));
        else
            candidate.pair = std::move(*pair);
    }
    return finish(r, std::move(candidate), error);
}

QJsonObject Candidate::toJson() const
{
    return {{QStringLiteral("pair"), pair.toJson()},
            {QStringLiteral("session"), Json::uuidToJson(session)},
            {QStringLiteral("seenAt"), Json::dateToJson(seenAt)}};
}

bool Memory::isDismissed(const QString &word) const
{
    const QString lower = Text::lowercased(word);
    if (dismissed.contains(lower))
        return true;
    // The hash lookup misses a word stored in another Unicode composition, so the set is scanned
    // as well.
    return std::any_of(dismissed.cbegin(), dismissed.cend(),
                       [&](const QString &d) { return Text::nfcEquals(d, lower); });
}

bool Memory::observe(const QString &wrong, const QString &right, const QUuid &session, const QDateTime &now)
{
    // Runs before the search, so an expired sighting cannot confirm a new one; one exactly 30 days
    // old still counts.
    candidates.removeIf([&](const Candidate &c) { return c.seenAt.msecsTo(now) > kCandidateLifetimeSecs * 1000; });
    if (isDismissed(right))
        return false;
    const Pair pair{wrong, right};
    // The newer reading of a misheard word replaces an older, different correction of it.
    candidates.removeIf([&](const Candidate &c) {
        return Text::nfcEquals(c.pair.wrong, wrong) && !Text::nfcEquals(c.pair.right, right);
    });
    const auto found =
        std::find_if(candidates.begin(), candidates.end(), [&](const Candidate &c) { return c.pair.sameAs(pair); });
    if (found != candidates.end()) {
        // A repeat within one session leaves seenAt alone: the lifetime runs from the first
        // sighting.
        if (found->session == session)
            return false;
        candidates.erase(found);
        return true;
    }
    candidates.append(Candidate{pair, session, now});
    // Drops from the front, where the oldest are: a loaded list of 205 plus this one loses 6.
    if (candidates.size() > kMaxCandidates)
        candidates.remove(0, candidates.size() - kMaxCandidates);
    return false;
}

void Memory::dismiss(const QStringList &words)
{
    for (const QString &word : words)
        dismissed.insert(Text::lowercased(word));
    // Must follow the inserts, since isDismissed reads the updated set.
    candidates.removeIf([&](const Candidate &c) { return isDismissed(c.pair.right); });
}

std::optional<Memory> Memory::fromJson(const QJsonValue &value, QString *error)
{
    Json::ObjectReader r(value);
    Memory memory;
    memory.candidates = r.list<Candidate>(QStringLiteral("candidates"));
    const QStringList words = r.stringList(QStringLiteral("dismissed"));
    // Words are taken as stored, without folding, and isDismissed expects them lower-cased.
    memory.dismissed = QSet<QString>(words.cbegin(), words.cend());
    return finish(r, std::move(memory), error);
}

QJsonObject Memory::toJson() const
{
    QStringList words(dismissed.cbegin(), dismissed.cend());
    // QSet has no stable order; sorting gives equal sets the same JSON.
    words.sort();
    return {{QStringLiteral("candidates"), Json::encodeList(candidates)},
            {QStringLiteral("dismissed"), QJsonArray::fromStringList(words)}};
}

} // namespace CorrectionLearning
