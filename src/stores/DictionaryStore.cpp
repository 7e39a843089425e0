/*
 * Holds the personal dictionary and the correction-learning memory, and derives speech hotwords
 * and prompt lines from the terms. Both are loaded in the constructor and written to separate
 * files, the terms through save() and the memory through writeLearning(). Most edits change
 * m_entries, emit entriesChanged and then save, and save may prune stale automatic terms and emit
 * a second time. List order carries meaning: new terms are put at the front, and both hotwords and
 * promptTerms favour the front.
 */
#include "stores/DictionaryStore.h"

#include "stores/StoreIO.h"
#include "support/Text.h"

#include <algorithm>
#include <limits>

namespace {
const QString kDictionaryStoreName = QStringLiteral("DictionaryStore");
const QString kLearningStoreName = QStringLiteral("DictionaryLearning");

// The count comes from the file and may already be the largest value; it stays there instead of wrapping.
void countOneUse(DictEntry &entry)
{
    if (entry.useCount < std::numeric_limits<qint64>::max())
        ++entry.useCount;
}
} // namespace

DictionaryStore::DictionaryStore(StoreIO &io, QObject *parent)
    : QObject(parent)
    , m_io(io)
    , m_entriesPath(io.filePath(QStringLiteral("dictionary.json")))
    , m_learningPath(io.filePath(QStringLiteral("dictionary-learning.json")))
{
    if (auto memory = m_io.loadJSONValueFile<CorrectionLearning::Memory>(m_learningPath, kLearningStoreName))
        m_learning = std::move(*memory);
    m_entries = m_io.loadJSONFile<DictEntry>(m_entriesPath, kDictionaryStoreName).value_or(QList<DictEntry>{});
    const QDateTime now = m_io.clock().now();
    // Pruning treats a missing time as long ago, so without this the next save would drop such
    // automatic terms at once. The filled-in time stays in memory until something saves.
    for (auto &entry : m_entries)
        if (!entry.lastUsedAt)
            entry.lastUsedAt = now;
    m_io.flushOnQuit();
}

void DictionaryStore::setEntries(QList<DictEntry> entries)
{
    m_entries = std::move(entries);
    changed();
}

bool DictionaryStore::sameTerm(const QString &a, const QString &b)
{
    return Text::nfcEquals(Text::lowercased(a), Text::lowercased(b));
}

// Drops only empty aliases and exact copies of the term; nothing is trimmed or deduplicated. For
// the term "Qt", the list "qt", "Qt", "" becomes "qt".
QStringList DictionaryStore::aliasesAsAdded(const QStringList &aliases, const QString &trimmedText)
{
    QStringList out;
    for (const QString &alias : aliases)
        if (!alias.isEmpty() && !Text::nfcEquals(alias, trimmedText))
            out.append(alias);
    return out;
}

// Stricter than aliasesAsAdded: aliases are trimmed, and those equal to the term or to a kept
// alias apart from case are dropped. For "Qt", the list " qt ", "cute", "Cute" becomes "cute".
std::optional<QStringList> DictionaryStore::aliasesAsEdited(const QStringList &aliases, const QString &trimmedText)
{
    QStringList out;
    for (const QString &given : aliases) {
        const QString alias = Text::trimmed(given);
        if (alias.isEmpty() || sameTerm(alias, trimmedText))
            continue;
        if (std::any_of(out.cbegin(), out.cend(), [&](const QString &kept) { return sameTerm(kept, alias); }))
            continue;
        out.append(alias);
    }
    // Nothing left means no list, not an empty one; the entry keeps these two states apart.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Builds the term followed by its notes in full-width brackets. "Qt" with hint "框架" and aliases
// "cute" and "Q T" gives "Qt（框架；可能误识别：cute、Q T）"; without notes the bare term is returned.
QString DictionaryStore::promptLine(const DictEntry &entry)
{
    QStringList notes;
    if (!entry.hint.isEmpty())
        notes.append(entry.hint);
    QStringList aliases;
    for (const QString &alias : entry.aliases.value_or(QStringList{}))
        if (!alias.isEmpty())
            aliases.append(alias);
    if (!aliases.isEmpty())
        notes.append(QStringLiteral("可能误识别：") + aliases.join(QStringLiteral("、")));
    if (notes.isEmpty())
        return entry.text;
    return entry.text + QStringLiteral("（") + notes.join(QStringLiteral("；")) + QStringLiteral("）");
}

QList<DictEntry> DictionaryStore::pruneStaleAutoEntries(QList<DictEntry> entries, const QDateTime &now)
{
    const QDateTime cutoff = now.addSecs(-kStaleAutoEntrySecs);
    entries.removeIf([&](const DictEntry &e) {
        // Manual terms and disabled automatic ones stay however old they are. A term last used
        // exactly at the cutoff stays too.
        return e.source == DictEntry::Source::automatic && e.enabled && (!e.lastUsedAt || *e.lastUsedAt < cutoff);
    });
    return entries;
}

QList<DictEntry> DictionaryStore::rankedEntries(const QList<DictEntry> &entries)
{
    QList<DictEntry> ranked;
    for (const auto &e : entries)
        if (e.enabled)
            ranked.append(e);
    std::stable_sort(ranked.begin(), ranked.end(), [](const DictEntry &a, const DictEntry &b) {
        if (a.useCount != b.useCount)
            return a.useCount > b.useCount;
        // At equal counts a term with a time comes before one without. Two without compare as
        // equal, which leaves them in list order under the stable sort.
        if (!a.lastUsedAt || !b.lastUsedAt)
            return a.lastUsedAt.has_value() && !b.lastUsedAt.has_value();
        return *a.lastUsedAt > *b.lastUsedAt;
    });
    return ranked;
}

QList<Hotword> DictionaryStore::hotwords(int limit) const
{
    // A limit of zero or below is treated as 1.
    const qsizetype n = std::max(limit, 1);
    QList<DictEntry> chosen;
    QSet<QUuid> headIds;
    for (const auto &e : m_entries) {
        // The front of the list is taken regardless of use, so a freshly added term with count 0
        // still gets a place. With limit 12 and 15 enabled terms, 10 come from the front and 2
        // from the ranking; with limit 4 all come from the front.
        if (chosen.size() >= std::min(n, kHeadHotwords))
            break;
        if (e.enabled) {
            chosen.append(e);
            headIds.insert(e.id);
        }
    }
    for (const auto &e : rankedEntries(m_entries)) {
        if (chosen.size() >= n)
            break;
        // Ranking covers the whole list again, so terms already taken from the front are skipped
        // by id.
        if (!headIds.contains(e.id))
            chosen.append(e);
    }
    QList<Hotword> out;
    for (const auto &e : chosen)
        out.append(e.hotword());
    return out;
}

QStringList DictionaryStore::promptTerms() const
{
    QStringList lines;
    for (const auto &e : m_entries) {
        // The limit counts lines, not entries, so disabled terms use up none of it.
        if (lines.size() >= kMaxPromptTerms)
            break;
        if (e.enabled)
            lines.append(promptLine(e));
    }
    return lines;
}

void DictionaryStore::recordUsage(const QString &text)
{
    const QString delivered = Text::trimmed(text);
    if (delivered.isEmpty() || m_entries.isEmpty())
        return;
    const QDateTime now = m_io.clock().now();
    bool matched = false;
    for (auto &e : m_entries) {
        // The term is tried first and its aliases only until one matches, so an entry gains one
        // use however often it or its aliases occur in the text.
        bool found = !e.text.isEmpty() && Text::caseInsensitiveContains(delivered, e.text);
        for (const QString &alias : e.aliases.value_or(QStringList{})) {
            if (found)
                break;
            found = !alias.isEmpty() && Text::caseInsensitiveContains(delivered, alias);
        }
        if (found) {
            countOneUse(e);
            e.lastUsedAt = now;
            matched = true;
        }
    }
    if (!matched)
        return;
    changed();
    save();
}

void DictionaryStore::observeCorrection(const QString &wrong, const QString &right, const QUuid &session)
{
    // A word that is already a term, even a disabled one, teaches nothing and leaves the learning
    // memory as it is.
    if (std::any_of(m_entries.cbegin(), m_entries.cend(),
                    [&](const DictEntry &e) { return Text::caseInsensitiveEquals(e.text, right); }))
        return;
    // observe decides when a correction has been seen enough to become a term. The memory is
    // written below in either case, while the dictionary is saved only through add.
    if (m_learning.observe(wrong, right, session, m_io.clock().now()))
        add(right, QStringLiteral("自动学习"), {}, DictEntry::Source::automatic);
    writeLearning();
}

QSet<QString> DictionaryStore::lowercasedTerms() const
{
    QSet<QString> terms;
    for (const auto &e : m_entries)
        terms.insert(Text::lowercased(e.text));
    return terms;
}

void DictionaryStore::add(const QString &text, const QString &hint, const QStringList &aliases,
                          DictEntry::Source source)
{
    const QString term = Text::trimmed(text);
    if (term.isEmpty())
        return;
    // An existing term blocks the new one even when disabled, and it is neither enabled nor given
    // the new hint or aliases.
    if (std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const DictEntry &e) { return sameTerm(e.text, term); }))
        return;
    DictEntry entry;
    entry.id = QUuid::createUuid();
    entry.text = term;
    entry.hint = hint;
    entry.source = source;
    entry.enabled = true;
    entry.aliases = aliasesAsAdded(aliases, term);
    entry.useCount = 0;
    // Starts the 30-day period. Without a time, the save below would prune a new automatic term in
    // the same call.
    entry.lastUsedAt = m_io.clock().now();
    m_entries.prepend(std::move(entry));
    changed();
    save();
}

bool DictionaryStore::update(const QUuid &id, const QString &text, const QString &hint, const QStringList &aliases,
                             bool enabled)
{
    const QString term = Text::trimmed(text);
    if (term.isEmpty())
        return false;
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const DictEntry &e) { return e.id == id; });
    if (it == m_entries.end())
        return false;
    // The entry being edited is left out of the check, so changing only the case of its own text,
    // such as "qt" to "Qt", is allowed.
    if (std::any_of(m_entries.cbegin(), m_entries.cend(),
                    [&](const DictEntry &e) { return e.id != id && sameTerm(e.text, term); }))
        return false;
    // Source, use count and last use are kept, so an automatic term stays automatic after an edit.
    it->text = term;
    it->hint = Text::trimmed(hint);
    it->aliases = aliasesAsEdited(aliases, term);
    it->enabled = enabled;
    changed();
    save();
    return true;
}

// Strips the common beginning and end of both texts and treats the rest as one misheard word and
// its correction. "use cute now" and "use Qt now" share 4 characters on each side, which leaves
// "cute" and "Qt".
void DictionaryStore::addFromCorrection(const QString &delivered, const QString &corrected)
{
    const QStringList d = Text::graphemes(delivered);
    const QStringList c = Text::graphemes(corrected);
    const qsizetype k = d.size();
    const qsizetype m = c.size();
    qsizetype p = 0;
    while (p < k && p < m && Text::nfcEquals(d[p], c[p]))
        ++p;
    qsizetype s = 0;
    // The bound keeps the common end from overlapping the common beginning. For "aa" and "aaa" the
    // beginning takes 2, so the end may take 0; otherwise the length passed to mid could turn
    // negative.
    while (s < std::min(k - p, m - p) && Text::nfcEquals(d[k - 1 - s], c[m - 1 - s]))
        ++s;
    const QString wrong = Text::trimmed(d.mid(p, k - s - p).join(QString()));
    const QString right = Text::trimmed(c.mid(p, m - s - p).join(QString()));
    // A pure insertion or deletion leaves one side empty and has no pair to learn from.
    if (wrong.isEmpty() || right.isEmpty() || Text::nfcEquals(wrong, right))
        return;
    if (Text::graphemeCount(wrong) > kMaxCorrectionLength || Text::graphemeCount(right) > kMaxCorrectionLength)
        return;
    const QDateTime now = m_io.clock().now();
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const DictEntry &e) { return sameTerm(e.text, right); });
    if (it != m_entries.end()) {
        QStringList aliases = it->aliases.value_or(QStringList{});
        // Aliases are compared with case here, so "cute" and "Cute" can both be kept.
        if (std::none_of(aliases.cbegin(), aliases.cend(), [&](const QString &a) { return Text::nfcEquals(a, wrong); }))
            aliases.append(wrong);
        it->aliases = aliases;
        countOneUse(*it);
        it->lastUsedAt = now;
        // A correction to a disabled term switches it back on, and the new time above keeps an
        // automatic one from being pruned by the save.
        it->enabled = true;
    } else {
        DictEntry entry;
        entry.id = QUuid::createUuid();
        entry.text = right;
        entry.hint = QStringLiteral("用户纠正");
        entry.source = DictEntry::Source::manual;
        entry.enabled = true;
        entry.aliases = QStringList{wrong};
        // The correction itself counts as the first use, unlike in add, which starts at 0.
        entry.useCount = 1;
        entry.lastUsedAt = now;
        m_entries.prepend(std::move(entry));
    }
    changed();
    save();
}

void DictionaryStore::toggle(const QUuid &id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const DictEntry &e) { return e.id == id; });
    if (it == m_entries.end())
        return;
    it->enabled = !it->enabled;
    changed();
    save();
}

void DictionaryStore::setAllEnabled(bool enabled)
{
    for (auto &e : m_entries)
        e.enabled = enabled;
    changed();
    save();
}

void DictionaryStore::removeEntries(const QSet<QUuid> &ids)
{
    // The entries are copied first because dismissLearning needs their texts.
    QList<DictEntry> removed;
    for (const auto &e : m_entries)
        if (ids.contains(e.id))
            removed.append(e);
    dismissLearning(removed);
    // The signal depends on something having been removed, but both files are written even when no
    // id matched.
    if (m_entries.removeIf([&](const DictEntry &e) { return ids.contains(e.id); }) > 0)
        changed();
    save();
}

void DictionaryStore::removeDisabled()
{
    QList<DictEntry> removed;
    for (const auto &e : m_entries)
        if (!e.enabled)
            removed.append(e);
    // Deleting a disabled term also dismisses its word in the learning memory, as removeEntries
    // does.
    dismissLearning(removed);
    if (m_entries.removeIf([](const DictEntry &e) { return !e.enabled; }) > 0)
        changed();
    save();
}

void DictionaryStore::dismissLearning(const QList<DictEntry> &entries)
{
    QStringList words;
    for (const auto &e : entries)
        words.append(e.text);
    m_learning.dismiss(words);
    writeLearning();
}

void DictionaryStore::save()
{
    const qsizetype before = m_entries.size();
    // Pruning runs before the write, so the file and the list in memory agree. It only removes
    // entries, so comparing sizes is enough to notice a change.
    m_entries = pruneStaleAutoEntries(std::move(m_entries), m_io.clock().now());
    if (m_entries.size() != before)
        changed();
    m_io.writeJSONFileAsync(m_entries, m_entriesPath, kDictionaryStoreName);
}

void DictionaryStore::flush()
{
    m_io.flush();
}

void DictionaryStore::writeLearning()
{
    m_io.writeJSONValueFileAsync(m_learning, m_learningPath, kLearningStoreName);
}

#include "moc_DictionaryStore.cpp"
