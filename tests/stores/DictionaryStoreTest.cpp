/*
 * Checks the dictionary of terms and its learning memory through the files they leave on disk as
 * well as through the values in memory. A test usually writes a prepared dictionary file, opens a
 * store over it, calls one operation and compares the entries in memory with the file. The store
 * writes through a queue, so the helpers that look at its output flush that queue first. Time
 * comes from a test clock that moves when a test advances it, which makes last-use dates exact.
 * The plain tests at the start cover a single entry with no store: its hotword, its prompt line
 * and its decoding.
 */
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "stores/DictionaryStore.h"
#include "stores/StoreIO.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace {

class DictionaryStoreTest : public ::testing::Test {
protected:
    // The initialisers use dir and clock, which are not listed here but are already built, because
    // members are constructed in the order they are declared.
    DictionaryStoreTest()
        : queue(kStoreIOQueueLabel)
        , io(dir.filePath("data"), queue, clock)
    {}

    QString dictionaryPath() const { return io.filePath("dictionary.json"); }
    QString learningPath() const { return io.filePath("dictionary-learning.json"); }

    std::unique_ptr<DictionaryStore> open() { return std::make_unique<DictionaryStore>(io); }

    // The last use is set to the clock's current time. An entry with no date would be given one on
    // loading and would then no longer compare equal to the one the test built.
    DictEntry entry(const QString &text, qint64 useCount = 0, bool enabled = true,
                    DictEntry::Source source = DictEntry::Source::manual)
    {
        DictEntry e;
        e.id = QUuid::createUuid();
        e.text = text;
        e.source = source;
        e.enabled = enabled;
        e.useCount = useCount;
        e.lastUsedAt = clock.now();
        return e;
    }

    // Writes the file directly, without the store, so that the entries come in through the store's
    // own loading and no save has happened yet.
    std::unique_ptr<DictionaryStore> openWith(const QList<DictEntry> &entries)
    {
        writeFileBytes(dictionaryPath(), Json::encode(Json::encodeList(entries)));
        return open();
    }

    // Removes both files, so that a following flush shows which ones an operation wrote.
    void forgetFiles()
    {
        // Flushing comes first: a write still queued from an earlier step would otherwise recreate
        // a file after its removal and be taken for the work of the next operation.
        io.flush();
        QFile::remove(dictionaryPath());
        QFile::remove(learningPath());
    }
    // The first value is for the dictionary, the second for the learning memory. The answer tells
    // of a write only after forgetFiles, since files left from before exist as well.
    std::pair<bool, bool> writtenFiles()
    {
        io.flush();
        return {QFile::exists(dictionaryPath()), QFile::exists(learningPath())};
    }

    // A file that does not parse fails the test here. One that parses but does not decode gives an
    // empty list, which then differs from the entries the caller expects.
    QList<DictEntry> dictionaryOnDisk()
    {
        io.flush();
        QString error;
        auto value = Json::parse(readFileBytes(dictionaryPath()), &error);
        EXPECT_TRUE(value) << error.toStdString();
        return Json::decodeList<DictEntry>(value.value_or(QJsonArray{}), &error).value_or(QList<DictEntry>{});
    }

    static QStringList texts(const QList<DictEntry> &entries)
    {
        QStringList out;
        for (const auto &e : entries)
            out.append(e.text);
        return out;
    }

    // This order matters: io is built from the three members above it, and as the last one
    // declared it is destroyed first, while they still exist.
    QTemporaryDir dir;
    TestClock clock;
    SerialQueue queue;
    StoreIO io;
};

} // namespace

TEST(DictEntryTest, HotwordLanguageAndWeight)
{
    struct Case {
        QString text;
        const char *lang;
    };
    // One character from U+4E00 to U+9FFF makes a term "zh", even among Latin letters: 一 is
    // U+4E00, the lower end, and U+9FFF the upper. U+A000 just past it, U+4DBF below it, katakana
    // and full-width letters all give "en".
    const Case cases[] = {
        {"K8s", "en"},
        {"Open AI 一", "zh"},
        {QString(QChar(0x9FFF)), "zh"},
        {QString(QChar(0xA000)), "en"},
        {QString(QChar(0x4DBF)), "en"},
        {"カタカナ", "en"},
        {"ＡＢＣ", "en"},
    };
    for (const auto &c : cases) {
        DictEntry e;
        e.text = c.text;
        // A high count shows that the weight of 4 does not grow with use.
        e.useCount = 99;
        EXPECT_EQ(e.hotword(), (Hotword{c.text, 4, c.lang})) << c.text.toStdString();
    }
}

TEST(DictEntryTest, PromptLines)
{
    struct Case {
        QString hint;
        std::optional<QStringList> aliases;
        QString line;
    };
    // The brackets appear only when there is something to put in them. Empty aliases are skipped
    // before that is decided, so a list holding just "" gives the bare term, and "a", "", "b"
    // gives "a、b" without a gap.
    const Case cases[] = {
        {"缩写", QStringList{"K8S", "开八斯"}, "K8s（缩写；可能误识别：K8S、开八斯）"},
        {"", std::nullopt, "K8s"},
        {"", QStringList{""}, "K8s"},
        {"缩写", std::nullopt, "K8s（缩写）"},
        {"", QStringList{"a", "", "b"}, "K8s（可能误识别：a、b）"},
    };
    for (const auto &c : cases) {
        DictEntry e;
        e.text = "K8s";
        e.hint = c.hint;
        e.aliases = c.aliases;
        EXPECT_EQ(DictionaryStore::promptLine(e), c.line);
    }
}

TEST(DictEntryTest, FileObjectsDecodeStrictly)
{
    // Holds just the required keys. The id is in lower case on purpose, as it is written back in
    // upper case.
    const QJsonObject minimal{{"id", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                              {"text", "K8s"},
                              {"hint", ""},
                              {"source", "auto"},
                              {"enabled", false},
                              {"useCount", 3}};
    QString error;
    auto e = DictEntry::fromJson(minimal, &error);
    ASSERT_TRUE(e) << error.toStdString();
    EXPECT_EQ(e->source, DictEntry::Source::automatic);
    EXPECT_FALSE(e->aliases || e->lastUsedAt);
    EXPECT_EQ(e->toJson().value("id").toString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_FALSE(e->toJson().contains("aliases"));

    // Each required key is taken away in turn from a fresh copy, so that every refusal has one
    // cause.
    for (const char *key : {"id", "text", "hint", "source", "enabled", "useCount"}) {
        QJsonObject o = minimal;
        o.remove(key);
        EXPECT_FALSE(DictEntry::fromJson(o, &error)) << key;
    }
    // Values are refused, not converted: 1.5 is not cut to 1, the number 1 does not stand for
    // true, and a single alias that is not a string spoils the whole entry.
    const std::pair<const char *, QJsonValue> wrong[] = {
        {"source", "learned"}, {"aliases", QJsonArray{1}}, {"lastUsedAt", "now"}, {"useCount", 1.5}, {"enabled", 1}};
    for (const auto &[key, value] : wrong) {
        QJsonObject o = minimal;
        o.insert(key, value);
        EXPECT_FALSE(DictEntry::fromJson(o, &error)) << key;
    }
}

TEST_F(DictionaryStoreTest, HotwordsTakeTheHeadInListOrderThenTheMostUsed)
{
    QList<DictEntry> entries;
    for (int i = 0; i < 60; ++i) {
        // Counts repeat every 7 entries and dates every 3, so entries 21 apart tie on both. t10
        // and t31 both have count 3 and one added second, and t10 must stay ahead because it comes
        // first in the list.
        auto e = entry(QStringLiteral("t%1").arg(i), i % 7);
        e.lastUsedAt = clock.now().addSecs(i % 3);
        entries.append(e);
        // Six disabled entries with the highest count of all are mixed in. They must neither
        // appear nor use up one of the first ten places.
        if (i % 10 == 0)
            entries.append(entry(QStringLiteral("off%1").arg(i), 1000, false));
    }
    auto store = openWith(entries);
    QList<DictEntry> enabled;
    for (const auto &e : entries)
        if (e.enabled)
            enabled.append(e);

    // Works out the expected order on its own: up to ten enabled terms in list order, then the
    // rest by count and by most recent use. For 50 that is 10 from the head and 40 of the other
    // 50.
    const auto expected = [&](qsizetype n) {
        QStringList out;
        const qsizetype head = std::min<qsizetype>(n, 10);
        for (qsizetype i = 0; i < head; ++i)
            out.append(enabled[i].text);
        QList<DictEntry> rest = enabled.mid(head);
        // The sort has to be stable, since entries equal in count and date keep their list order.
        std::stable_sort(rest.begin(), rest.end(), [](const DictEntry &a, const DictEntry &b) {
            return a.useCount != b.useCount ? a.useCount > b.useCount : *a.lastUsedAt > *b.lastUsedAt;
        });
        for (const auto &e : rest) {
            if (out.size() >= n)
                break;
            out.append(e.text);
        }
        return out;
    };
    // Limits below 1 count as 1, and 100 gives 60 because no more terms are enabled.
    const std::pair<int, qsizetype> limits[] = {{0, 1}, {-3, 1}, {5, 5}, {10, 10}, {50, 50}, {100, 60}};
    for (const auto &[limit, count] : limits) {
        QStringList got;
        for (const auto &h : store->hotwords(limit))
            got.append(h.text);
        EXPECT_EQ(got, expected(count)) << limit;
        EXPECT_EQ(QSet<QString>(got.cbegin(), got.cend()).size(), got.size()) << "no term twice";
    }

    // Equal count and last use keep list order; never used counts as the oldest.
    auto noDate = entry("noDate", 1);
    noDate.lastUsedAt.reset();
    store->setEntries({entry("h", 0), noDate, entry("x", 1), entry("y", 1)});
    // Ranking alone has no fixed head, so "h" drops from first to last with its count of 0.
    // setEntries leaves the missing date missing: filled with the current time, noDate would tie
    // with x and y and come first.
    const auto ranked = DictionaryStore::rankedEntries(store->entries());
    EXPECT_EQ(texts(ranked), QStringList({"x", "y", "noDate", "h"}));
    // With nothing enabled the list is empty, although a limit counts as at least 1.
    store->setEntries({entry("off", 5, false)});
    EXPECT_TRUE(store->hotwords(50).isEmpty());
}

TEST_F(DictionaryStoreTest, PromptTermsAreTheFirstHundredEnabledInListOrder)
{
    QList<DictEntry> entries;
    for (int i = 0; i < 150; ++i) {
        entries.append(entry(QStringLiteral("t%1").arg(i), 150 - i));
        // The disabled entry lies within the first hundred places. It is skipped without being
        // counted, otherwise the last line would be t98 and not t99.
        if (i == 3)
            entries.append(entry("disabled", 1000, false));
    }
    auto store = openWith(entries);
    const QStringList lines = store->promptTerms();
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.first(), "t0");
    EXPECT_EQ(lines.last(), "t99");
    EXPECT_FALSE(lines.contains("disabled"));
}

TEST_F(DictionaryStoreTest, UsageIsCountedOncePerCallAndSavedOnlyOnAMatch)
{
    auto kube = entry("K8s");
    kube.aliases = QStringList{"开八斯"};
    auto off = entry("Quillon", 0, false);
    auto other = entry("Gemini");
    auto store = openWith({kube, off, other});

    forgetFiles();
    // Blank text and text without a known term leave both counts and files alone.
    store->recordUsage(" \n\t ");
    store->recordUsage("没有任何词条");
    EXPECT_EQ(writtenFiles(), std::make_pair(false, false));
    EXPECT_EQ(store->entries()[0].useCount, 0);

    // Moves time on, so that a matched entry's new date differs from the one an unmatched entry
    // keeps.
    clock.advance(std::chrono::seconds(30));
    QSignalSpy changed(store.get(), &DictionaryStore::entriesChanged);
    // Holds K8s twice in different letter case and once through its alias, and Quillon in lower
    // case as the start of a longer word.
    store->recordUsage("k8s 和 K8S，还有开八斯，quillonapp");
    EXPECT_EQ(writtenFiles(), std::make_pair(true, false));
    EXPECT_GE(changed.count(), 1);
    const auto &e = store->entries();
    EXPECT_EQ(e[0].useCount, 1) << "found three times, counted once";
    EXPECT_EQ(e[0].lastUsedAt, clock.now());
    EXPECT_EQ(e[1].useCount, 1) << "a disabled term is counted too, also inside a longer word";
    EXPECT_EQ(e[2].useCount, 0);
    // All three entries were made at the same clock time, so the date in kube is also the
    // untouched date of this one.
    EXPECT_EQ(e[2].lastUsedAt, kube.lastUsedAt);

    store->recordUsage("只有开八斯");
    EXPECT_EQ(store->entries()[0].useCount, 2) << "an alias alone counts";
    EXPECT_EQ(dictionaryOnDisk(), store->entries());
}

// Absent aliases and an empty list are two different states, and both the file and a reload must
// keep them apart.
TEST_F(DictionaryStoreTest, AliasesAbsentAndEmptySurviveARoundTrip)
{
    auto none = entry("none");
    auto empty = entry("empty");
    empty.aliases = QStringList{};
    auto store = openWith({none, empty});
    // Any change that saves would do here. It makes the store encode the entries itself, so the
    // check is not just reading what openWith wrote.
    store->toggle(none.id);
    io.flush();
    const QJsonArray written = Json::parse(readFileBytes(dictionaryPath()), nullptr)->toArray();
    EXPECT_FALSE(written[0].toObject().contains("aliases"));
    EXPECT_EQ(written[1].toObject().value("aliases"), QJsonArray{});
    auto reloaded = open();
    EXPECT_FALSE(reloaded->entries()[0].aliases.has_value());
    EXPECT_EQ(reloaded->entries()[1].aliases, QStringList{});
}

TEST_F(DictionaryStoreTest, LoadingFillsAMissingLastUseWithoutWriting)
{
    const QByteArray file =
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","text":"K8s","hint":"","source":"auto","enabled":true,)"
        R"("useCount":0}])";
    writeFileBytes(dictionaryPath(), file);
    auto store = open();
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->entries()[0].lastUsedAt, clock.now());
    io.flush();
    // The date filled in on loading stays in memory; the file keeps its exact bytes until
    // something saves.
    EXPECT_EQ(readFileBytes(dictionaryPath()), file);
}

TEST_F(DictionaryStoreTest, StaleAutomaticTermsArePrunedAtEverySave)
{
    // The limit is 2592000 seconds, which is 30 days. An enabled automatic term exactly that old
    // stays and one a second older goes, while disabled and manual terms stay even after 365 days.
    auto atBoundary = entry("boundary", 0, true, DictEntry::Source::automatic);
    atBoundary.lastUsedAt = clock.now().addSecs(-2592000);
    auto stale = entry("stale", 0, true, DictEntry::Source::automatic);
    stale.lastUsedAt = clock.now().addSecs(-2592001);
    auto disabledAuto = entry("disabledAuto", 0, false, DictEntry::Source::automatic);
    disabledAuto.lastUsedAt = clock.now().addSecs(-31536000);
    auto oldManual = entry("oldManual");
    oldManual.lastUsedAt = clock.now().addSecs(-31536000);
    auto store = openWith({atBoundary, stale, disabledAuto, oldManual});
    EXPECT_EQ(store->entries().size(), 4) << "loading prunes nothing";

    QSignalSpy changed(store.get(), &DictionaryStore::entriesChanged);
    store->save();
    // Pruning and saving together announce one change, not one for each step.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(texts(store->entries()), QStringList({"boundary", "disabledAuto", "oldManual"}));
    EXPECT_EQ(texts(dictionaryOnDisk()), texts(store->entries()));
}

TEST_F(DictionaryStoreTest, AddRefusesDuplicatesAndFiltersAliases)
{
    auto store = openWith({entry("Claude")});
    forgetFiles();
    // The text is trimmed and compared without regard to letter case, so this is the existing
    // "Claude". The refusal, like that of a blank text, writes nothing.
    store->add("  claude \n", "", {}, DictEntry::Source::manual);
    store->add(" \t", "", {}, DictEntry::Source::manual);
    EXPECT_EQ(store->entries().size(), 1);
    EXPECT_EQ(writtenFiles(), std::make_pair(false, false));

    // Aliases lose empty strings and the exact term. "gemini" stays because this comparison minds
    // letter case, unlike the one in update.
    store->add("  Gemini ", " 模型 ", {"Gemini", "gemini", "", "Jamini"}, DictEntry::Source::automatic);
    ASSERT_EQ(store->entries().size(), 2);
    // A new entry goes to the front of the list. This reference is read only before the next add,
    // which changes that list.
    const DictEntry &added = store->entries().first();
    EXPECT_EQ(added.text, "Gemini");
    EXPECT_EQ(added.hint, " 模型 ") << "the hint is kept as given";
    EXPECT_EQ(added.aliases, QStringList({"gemini", "Jamini"}));
    EXPECT_EQ(added.source, DictEntry::Source::automatic);
    EXPECT_TRUE(added.enabled);
    EXPECT_EQ(added.useCount, 0);
    EXPECT_EQ(added.lastUsedAt, clock.now());
    EXPECT_EQ(dictionaryOnDisk(), store->entries());

    store->add("Codex", "", {}, DictEntry::Source::manual);
    EXPECT_EQ(store->entries().first().aliases, QStringList{}) << "an empty alias list is still a list";
}

TEST_F(DictionaryStoreTest, UpdateEditsOrRefusesWithoutChanges)
{
    auto a = entry("Claude");
    a.aliases = QStringList{"Cloud"};
    auto b = entry("Gemini", 4, true, DictEntry::Source::automatic);
    auto store = openWith({a, b});
    const QByteArray before = readFileBytes(dictionaryPath());

    // The three refusals are a term another entry already has in any letter case, a blank term and
    // an unknown id. Each must leave entries and file as they were.
    EXPECT_FALSE(store->update(b.id, "CLAUDE", "", {}, true));
    EXPECT_FALSE(store->update(b.id, "  ", "", {}, true));
    EXPECT_FALSE(store->update(QUuid::createUuid(), "New", "", {}, true));
    EXPECT_EQ(store->entries(), QList<DictEntry>({a, b}));
    io.flush();
    EXPECT_EQ(readFileBytes(dictionaryPath()), before);

    // Aliases are trimmed, then repeats and the new term itself are dropped without regard to
    // letter case: "A" repeats "a", and "gemini pro" is the term. The hint is trimmed here, though
    // add keeps it as given.
    ASSERT_TRUE(store->update(b.id, " Gemini Pro ", " 模型 ", {" a ", "A", "", "gemini pro"}, false));
    const DictEntry &edited = store->entries()[1];
    EXPECT_EQ(edited.text, "Gemini Pro");
    EXPECT_EQ(edited.hint, "模型");
    EXPECT_EQ(edited.aliases, QStringList{"a"});
    EXPECT_FALSE(edited.enabled);
    // Source and count are not part of an edit, so an automatic term stays automatic and open to
    // pruning once it is enabled again.
    EXPECT_EQ(edited.source, DictEntry::Source::automatic);
    EXPECT_EQ(edited.useCount, 4);

    // Keeping its own term is no duplicate. The one alias equals the term and is dropped, and
    // update then stores no alias list at all, where add would store an empty one.
    ASSERT_TRUE(store->update(a.id, "Claude", "", {"claude"}, true));
    EXPECT_FALSE(store->entries()[0].aliases.has_value());
    io.flush();
    EXPECT_FALSE(Json::parse(readFileBytes(dictionaryPath()), nullptr)->toArray()[0].toObject().contains("aliases"));
}

TEST_F(DictionaryStoreTest, LearningFromAHistoryCorrection)
{
    auto store = openWith({});
    const QString forty(40, QChar('x'));
    const QString fortyOne(41, QChar('x'));
    forgetFiles();
    // Nothing is learned from equal texts, from a replaced part of 41 characters, or from a
    // correction that just takes out a space and so leaves no right word.
    store->addFromCorrection("同样的文字", "同样的文字");
    store->addFromCorrection("前缀" + fortyOne + "后缀", "前缀y后缀");
    store->addFromCorrection("前缀 后缀", "前缀后缀");
    EXPECT_TRUE(store->entries().isEmpty());
    EXPECT_EQ(writtenFiles(), std::make_pair(false, false));

    // A replaced part of 40 characters is still accepted, which places the bound between 40 and
    // 41.
    store->addFromCorrection("我叫" + forty + "。", "我叫y。");
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->entries()[0].aliases, QStringList{forty});

    // The texts differ in one character: the right one becomes the term and the wrong one its
    // alias. The correction counts as a first use.
    store->addFromCorrection("请王先生来", "请汪先生来");
    ASSERT_EQ(store->entries().size(), 2);
    const DictEntry learned = store->entries().first();
    EXPECT_EQ(learned.text, "汪");
    EXPECT_EQ(learned.hint, "用户纠正");
    EXPECT_EQ(learned.source, DictEntry::Source::manual);
    EXPECT_EQ(learned.aliases, QStringList{"王"});
    EXPECT_EQ(learned.useCount, 1);

    // An existing disabled term is enabled again and gets the alias once, however often it is learned.
    auto claude = entry("Claude", 2, false);
    store->setEntries({claude});
    clock.advance(std::chrono::seconds(5));
    // The texts differ between "ask " and " now", giving "Cloud" for "claude". That matches the
    // stored "Claude", whose spelling is kept.
    store->addFromCorrection("ask Cloud now", "ask claude now");
    store->addFromCorrection("ask Cloud now", "ask claude now");
    ASSERT_EQ(store->entries().size(), 1);
    const DictEntry &again = store->entries().first();
    EXPECT_TRUE(again.enabled);
    EXPECT_EQ(again.text, "Claude");
    EXPECT_EQ(again.aliases, QStringList{"Cloud"});
    // The entry starts at 2 and each of the two corrections adds 1.
    EXPECT_EQ(again.useCount, 4);
    EXPECT_EQ(again.lastUsedAt, clock.now());
    EXPECT_EQ(dictionaryOnDisk(), store->entries());
}

TEST_F(DictionaryStoreTest, AutomaticLearningPromotesInASecondSessionAndWritesBothFiles)
{
    auto store = openWith({entry("Gemini")});
    const QUuid first = QUuid::createUuid();
    forgetFiles();
    store->observeCorrection("Cloud", "Claude", first);
    // Seeing the same pair again in one session is not enough: it stays a single candidate, and
    // just the learning file is written.
    store->observeCorrection("Cloud", "Claude", first);
    EXPECT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->learning().candidates.size(), 1);
    EXPECT_EQ(writtenFiles(), std::make_pair(false, true));

    clock.advance(std::chrono::seconds(60));
    forgetFiles();
    // A second session turns the candidate into a term. Both files change, as the term is added to
    // one and the candidate leaves the other.
    store->observeCorrection("Cloud", "Claude", QUuid::createUuid());
    EXPECT_EQ(writtenFiles(), std::make_pair(true, true));
    ASSERT_EQ(store->entries().size(), 2);
    const DictEntry &learned = store->entries().first();
    EXPECT_EQ(learned.text, "Claude");
    EXPECT_EQ(learned.hint, "自动学习");
    EXPECT_EQ(learned.source, DictEntry::Source::automatic);
    // Unlike addFromCorrection, automatic learning does not keep the wrong word as an alias and
    // starts the count at 0.
    EXPECT_EQ(learned.aliases, QStringList{});
    EXPECT_EQ(learned.useCount, 0);
    EXPECT_EQ(learned.lastUsedAt, clock.now());
    EXPECT_TRUE(store->learning().candidates.isEmpty());

    // A right word that is already a term, in another letter case, touches nothing.
    forgetFiles();
    store->observeCorrection("Jamini", "GEMINI", QUuid::createUuid());
    EXPECT_EQ(writtenFiles(), std::make_pair(false, false));
    EXPECT_TRUE(store->learning().candidates.isEmpty());

    // forgetFiles removed the dictionary and nothing has written it since, so it must be saved
    // before a second store can load it. The next line leaves a candidate pending, so that the
    // reloaded memory has something to compare.
    store->save();
    store->observeCorrection("Jamini", "Gemma", QUuid::createUuid());
    io.flush();
    auto reloaded = open();
    EXPECT_EQ(reloaded->learning(), store->learning());
    EXPECT_EQ(reloaded->entries().size(), 2);
}

TEST_F(DictionaryStoreTest, RemovingTermsDismissesThemFromLearning)
{
    auto claude = entry("Claude");
    auto off = entry("Gemini", 0, false);
    auto store = openWith({claude, off, entry("Codex")});
    // A disabled entry still counts as a known term, so nothing is proposed for it.
    store->observeCorrection("Jamini", "gemini", QUuid::createUuid());
    EXPECT_TRUE(store->learning().candidates.isEmpty()) << "already a term";

    forgetFiles();
    // An unknown id removes nothing, yet both files are written all the same.
    store->removeEntries({QUuid::createUuid()});
    EXPECT_EQ(writtenFiles(), std::make_pair(true, true));
    EXPECT_EQ(store->entries().size(), 3);

    store->removeEntries({claude.id});
    EXPECT_EQ(texts(store->entries()), QStringList({"Gemini", "Codex"}));
    store->removeDisabled();
    EXPECT_EQ(texts(store->entries()), QStringList({"Codex"}));
    // Dismissed terms are kept in lower case, from both ways of removing. The unknown id left no
    // trace here.
    EXPECT_EQ(store->learning().dismissed, QSet<QString>({"claude", "gemini"}));
    store->observeCorrection("Cloud", "Claude", QUuid::createUuid());
    EXPECT_TRUE(store->learning().candidates.isEmpty()) << "a removed term is never proposed again";

    forgetFiles();
    store->removeDisabled();
    EXPECT_EQ(writtenFiles(), std::make_pair(true, true));
    store->setAllEnabled(false);
    EXPECT_FALSE(store->entries()[0].enabled);
    // Disabled terms are included: the only entry has just been disabled and is still listed.
    EXPECT_EQ(store->lowercasedTerms(), QSet<QString>{"codex"});
}

TEST_F(DictionaryStoreTest, DamagedFilesAreMovedAsideAndStartEmpty)
{
    // No "hint": the whole file is unreadable.
    writeFileBytes(dictionaryPath(), R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","text":"K8s","source":"manual",)"
                                     R"("enabled":true,"useCount":0}])");
    // An object with nothing but candidates is incomplete, and it is refused as a whole like the
    // dictionary.
    writeFileBytes(learningPath(), R"({"candidates":[]})");
    // The capture must exist before the store is opened, because loading, and with it the logging
    // of failures, happens during construction.
    LogCapture log;
    auto store = open();
    EXPECT_TRUE(store->entries().isEmpty());
    EXPECT_EQ(store->learning(), CorrectionLearning::Memory{});
    const QDir data(io.directory());
    // The end of the new name varies, so it is matched by pattern. The damaged content is kept
    // under that name, not deleted.
    EXPECT_EQ(data.entryList({"dictionary.json.corrupt-*"}).size(), 1);
    EXPECT_EQ(data.entryList({"dictionary-learning.json.corrupt-*"}).size(), 1);
    EXPECT_TRUE(log.text().contains("[DictionaryStore] dictionary.json 加载失败"));
    EXPECT_TRUE(log.text().contains("[DictionaryLearning] dictionary-learning.json 加载失败"));
}

TEST_F(DictionaryStoreTest, UseCountFromTheFileStopsAtItsLargestValue)
{
    // A count read from the file may already be the largest value; counting once more must not wrap around.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // Both ways of counting a use are tried. The second corrects 王 to Claude, which is already a
    // term, so it raises that entry's count and adds no new one.
    const std::pair<const char *, std::function<void(DictionaryStore &)>> uses[] = {
        {"recordUsage", [](DictionaryStore &s) { s.recordUsage("用了 Claude"); }},
        {"addFromCorrection", [](DictionaryStore &s) { s.addFromCorrection("请王先生来", "请Claude先生来"); }},
    };
    for (const auto &[name, use] : uses) {
        auto store = openWith({entry("Claude", kMax)});
        use(*store);
        ASSERT_EQ(store->entries().size(), 1) << name;
        EXPECT_EQ(store->entries()[0].useCount, kMax) << name;
        // The count must also pass through the file exactly. As a double it would round up to 2^63
        // and no longer fit.
        EXPECT_EQ(dictionaryOnDisk(), store->entries()) << name;
    }
}
