#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

class UmaskZero {
public:
    UmaskZero() : m_old(::umask(0)) {}
    ~UmaskZero() { ::umask(m_old); }

private:
    mode_t m_old;
};

class CredentialStoreTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    const QString dataDir = tmp.filePath("share/Quillon");
    const QString file = dataDir + "/credentials.json";
    TestClock clock{QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC)};
    Settings settings{tmp.filePath("settings.json")};
    FakeSecretStore noKeyring{false};
    FakeSecretStore keyring{true};

    std::unique_ptr<CredentialStore> makeStore(SecretStore &secrets)
    {
        return std::make_unique<CredentialStore>(dataDir, settings, secrets, clock);
    }
    std::unique_ptr<CredentialStore> fileStore() { return makeStore(noKeyring); }
};

} // namespace

TEST_F(CredentialStoreTest, FileFallbackIsPrivateFromTheFirstByte)
{
    UmaskZero umask;
    auto store = fileStore();
    EXPECT_FALSE(store->usesKeyring());
    EXPECT_EQ(store->get("asr.apiKey"), "");
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("share")));

    store->set("sk-1/2", "asr.apiKey");
    EXPECT_EQ(modeOf(tmp.filePath("share")), 0700u);
    EXPECT_EQ(modeOf(dataDir), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readFileBytes(file), R"({"asr.apiKey":"sk-1\/2"})");
    EXPECT_EQ(QDir(dataDir).entryList(QDir::Files | QDir::Hidden), QStringList{"credentials.json"});

    store->set("rt", "account.refreshToken");
    store->set("", "asr.apiKey");
    EXPECT_EQ(store->get("asr.apiKey"), "");
    EXPECT_EQ(readFileBytes(file), R"({"account.refreshToken":"rt"})");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(fileStore()->get("account.refreshToken"), "rt");
}

TEST_F(CredentialStoreTest, TemporaryFileOfAnInterruptedWriteIsOwnerOnlyAndSweptAtTheNextStart)
{
    fileStore()->set("kept", "account.refreshToken");
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + "/credential_write_child",
                {dataDir, tmp.filePath("child-settings.json")});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "exit code " << child.exitCode();
    const QStringList left = QDir(dataDir).entryList({".credentials.json.*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1) << left.join(",").toStdString();
    EXPECT_TRUE(left[0].startsWith(".credentials.json.")) << left[0].toStdString();
    EXPECT_EQ(QFileInfo(dataDir + "/" + left[0]).size(), 64);
    EXPECT_EQ(modeOf(dataDir + "/" + left[0]), 0600u);
    EXPECT_EQ(modeOf(dataDir), 0700u);

    // The leftover holds every secret of its moment; a key removed later must not survive in it.
    writeFileBytes(dataDir + "/.other.json.Ab12Cd", "another file's temporary");
    auto store = fileStore();
    EXPECT_EQ(store->get("account.refreshToken"), "kept");
    EXPECT_EQ(store->get("asr.apiKey"), "");
    EXPECT_EQ(QDir(dataDir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".other.json.Ab12Cd", "credentials.json"}));
}

TEST_F(CredentialStoreTest, WiderCredentialsFolderIsTightened)
{
    UmaskZero umask;
    QDir().mkpath(dataDir);
    ASSERT_EQ(modeOf(dataDir), 0777u);
    writeFileBytes(file, R"({"asr.apiKey":"sk"})");
    auto store = fileStore();
    EXPECT_EQ(modeOf(dataDir), 0700u) << "at the start, before any write";
    EXPECT_EQ(store->get("asr.apiKey"), "sk");
}

TEST_F(CredentialStoreTest, SetThatWouldOverflowTheFileIsRefused)
{
    auto store = fileStore();
    store->set("sk", "asr.apiKey");
    LogCapture log;
    EXPECT_FALSE(store->set(QString(CredentialStore::kMaxFileBytes, QLatin1Char('x')), "account.refreshToken"));
    EXPECT_EQ(store->get("account.refreshToken"), "");
    EXPECT_EQ(readFileBytes(file), R"({"asr.apiKey":"sk"})");
    EXPECT_EQ(log.lines(), QStringList{"[CredentialStore] account.refreshToken not stored: credentials.json would "
                                       "exceed 1048576 bytes"});
    // The keyring's values may end up in the file too: the same cap holds there.
    auto keyed = makeStore(keyring);
    EXPECT_FALSE(keyed->set(QString(CredentialStore::kMaxFileBytes, QLatin1Char('x')), "asr.apiKey"));
    EXPECT_EQ(keyed->get("asr.apiKey"), "sk");
    EXPECT_TRUE(keyed->set(QString(1000, QLatin1Char('x')), "asr.apiKey"));
}

TEST_F(CredentialStoreTest, SessionValuesStayInMemory)
{
    auto store = fileStore();
    store->set("refresh", "account.refreshToken");
    store->setSessionValue("account.accessToken", "access");
    EXPECT_EQ(store->get("account.accessToken"), "access");
    EXPECT_EQ(store->sessionValue("account.accessToken"), "access");
    EXPECT_EQ(store->sessionValue("account.refreshToken"), "");
    EXPECT_EQ(readFileBytes(file), R"({"account.refreshToken":"refresh"})");

    // A persisted value wins over a session value of the same key.
    store->setSessionValue("account.refreshToken", "session");
    EXPECT_EQ(store->get("account.refreshToken"), "refresh");
    store->setSessionValue("account.accessToken", "");
    EXPECT_EQ(store->get("account.accessToken"), "");
    EXPECT_EQ(fileStore()->sessionValue("account.refreshToken"), "");
}

TEST_F(CredentialStoreTest, DamagedFileIsMovedAsideBeforeAnythingReplacesIt)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"not JSON", "{\"asr.apiKey\":"},
        {"empty", ""},
        {"an array", "[\"sk\"]"},
        {"a number value", R"({"asr.apiKey":"sk","n":1})"},
        {"a null value", R"({"asr.apiKey":null})"},
        {"oversized", "{\"k\":\"" + QByteArray(1 << 20, 'x') + "\"}"},
    };
    const QString aside = file + ".corrupt-1767225600";
    for (const Case &c : cases) {
        QDir(dataDir).removeRecursively();
        writeFileBytes(file, c.bytes);
        LogCapture log;
        auto store = fileStore();
        EXPECT_EQ(store->get("asr.apiKey"), "") << c.what;
        EXPECT_FALSE(QFileInfo::exists(file)) << c.what;
        EXPECT_EQ(readFileBytes(aside), c.bytes) << c.what;
        ASSERT_EQ(log.lines().size(), 1) << c.what;
        EXPECT_TRUE(log.lines()[0].startsWith("[CredentialStore] credentials.json unreadable (")) << c.what;
        EXPECT_TRUE(log.lines()[0].endsWith("moved aside as credentials.json.corrupt-1767225600")) << c.what;

        store->set("new", "llm.apiKey.deepseek");
        EXPECT_EQ(readFileBytes(file), R"({"llm.apiKey.deepseek":"new"})") << c.what;
        EXPECT_EQ(readFileBytes(aside), c.bytes) << c.what;
    }
}

TEST_F(CredentialStoreTest, LegacySettingsKeyIsDroppedAtTheFirstSet)
{
    settings.setValue("account.refreshToken", "old-token");
    settings.setValue("asr.apiKey", "old-key");
    auto store = fileStore();
    EXPECT_EQ(store->get("account.refreshToken"), ""); // dropped, not migrated
    store->set("", "account.refreshToken");
    EXPECT_FALSE(settings.contains("account.refreshToken"));
    EXPECT_TRUE(settings.contains("asr.apiKey"));
    EXPECT_FALSE(Settings(settings.filePath()).contains("account.refreshToken"));

    // The settings tell their observers of the removal at once; one that reads the credential then is not kept
    // waiting by the store (and on the same thread would never get it).
    std::future<QString> read;
    bool readInTime = false;
    QObject::connect(&settings, &Settings::changed, [&](const QString &key) {
        read = std::async(std::launch::async, [&store, key] { return store->get(key); });
        readInTime = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    });
    store->set("new-key", "asr.apiKey");
    EXPECT_FALSE(settings.contains("asr.apiKey"));
    EXPECT_TRUE(readInTime);
    ASSERT_TRUE(read.valid());
    EXPECT_EQ(read.get(), "new-key");
}

TEST_F(CredentialStoreTest, FailedWriteIsLoggedAndTheValueStaysInMemory)
{
    writeFileBytes(tmp.filePath("share"), "a file where the folder should be");
    auto store = fileStore();
    LogCapture log;
    store->set("sk", "asr.apiKey");
    EXPECT_EQ(store->get("asr.apiKey"), "sk");
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[CredentialStore] credentials.json 写入失败: ")) << log.text().toStdString();
}

TEST_F(CredentialStoreTest, KeyringTakesOverTheFileAndWins)
{
    writeFileBytes(file, R"({"asr.apiKey":"from-file","llm.apiKey.deepseek":"file-loses"})");
    keyring.write("llm.apiKey.deepseek", "keyring-wins", nullptr);
    LogCapture log;
    auto store = makeStore(keyring);
    EXPECT_TRUE(store->usesKeyring());
    EXPECT_EQ(store->get("asr.apiKey"), "from-file");
    EXPECT_EQ(store->get("llm.apiKey.deepseek"), "keyring-wins");
    store->waitForPendingWrites();
    EXPECT_EQ(keyring.items(), (QMap<QString, QString>{{"asr.apiKey", "from-file"},
                                                        {"llm.apiKey.deepseek", "keyring-wins"}}));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(log.contains("[CredentialStore] credentials.json moved into the keyring"));

    store->set("rt", "account.refreshToken");
    store->set("", "asr.apiKey");
    store->waitForPendingWrites();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(keyring.items(), (QMap<QString, QString>{{"account.refreshToken", "rt"},
                                                        {"llm.apiKey.deepseek", "keyring-wins"}}));
    EXPECT_EQ(makeStore(keyring)->get("account.refreshToken"), "rt");
}

TEST_F(CredentialStoreTest, ValueTheKeyringRefusesIsKeptInTheFileAndReadWithTheKeyringAtStart)
{
    auto store = makeStore(keyring);
    store->set("rt", "account.refreshToken");
    store->set("old", "asr.apiKey");
    store->waitForPendingWrites();
    keyring.failAllWrites = true;
    LogCapture log;
    store->set("sk-new", "asr.apiKey");
    EXPECT_EQ(store->get("asr.apiKey"), "sk-new");
    store->waitForPendingWrites();
    EXPECT_EQ(log.lines(), QStringList{"[CredentialStore] keyring write of asr.apiKey failed: fake keyring: write "
                                       "refused"});
    EXPECT_EQ(readFileBytes(file), R"({"asr.apiKey":"sk-new"})");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(keyring.items(), (QMap<QString, QString>{{"account.refreshToken", "rt"}}))
        << "the older value must not win over the file's at the next start";

    // The next start reads both, and moves the file's value into a keyring that takes it again.
    keyring.failAllWrites = false;
    auto next = makeStore(keyring);
    EXPECT_TRUE(next->usesKeyring());
    EXPECT_EQ(next->get("asr.apiKey"), "sk-new");
    EXPECT_EQ(next->get("account.refreshToken"), "rt");
    next->waitForPendingWrites();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(keyring.items().value("asr.apiKey"), "sk-new");
}

TEST_F(CredentialStoreTest, KeyringIsUsedOnlyWhenItStoresAndGivesBack)
{
    writeFileBytes(file, R"({"asr.apiKey":"sk-file"})");
    keyring.failAllWrites = true;
    LogCapture log;
    auto store = makeStore(keyring);
    EXPECT_FALSE(store->usesKeyring());
    EXPECT_EQ(log.lines(), QStringList{"[CredentialStore] the keyring cannot store secrets (fake keyring: write "
                                       "refused); they are kept in credentials.json"});
    store->set("rt", "account.refreshToken");
    // The keyring may hold an older value it could not be asked for: the change is recorded to win over it.
    EXPECT_EQ(readFileBytes(file), R"({"account.refreshToken":"rt","asr.apiKey":"sk-file",)"
                                   R"("quillon.keyringPending":"[\"account.refreshToken\"]"})");
    EXPECT_TRUE(keyring.items().isEmpty());
}

TEST_F(CredentialStoreTest, EmptyKeyringItemCountsAsAbsent)
{
    writeFileBytes(file, R"({"asr.apiKey":"sk-file"})");
    keyring.put("asr.apiKey", "");
    keyring.failingKeys = {"asr.apiKey"};
    auto store = makeStore(keyring);
    EXPECT_EQ(store->get("asr.apiKey"), "sk-file");
    store->waitForPendingWrites();
    EXPECT_EQ(readFileBytes(file), R"({"asr.apiKey":"sk-file"})") << "kept until the keyring holds the value";

    keyring.failingKeys.clear();
    EXPECT_EQ(makeStore(keyring)->get("asr.apiKey"), "sk-file");
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(keyring.items().value("asr.apiKey"), "sk-file");
}

TEST_F(CredentialStoreTest, SlowKeyringNeverHoldsUpReadsAndRunsOutOfItsBoundIntoTheFile)
{
    auto store = makeStore(keyring);
    store->set("sk-1", "asr.apiKey");
    store->waitForPendingWrites();
    keyring.hold();
    store->set("sk-2", "asr.apiKey");
    ASSERT_TRUE(pumpUntil([&] { return keyring.waitingCalls() == 1; }));
    auto read = std::async(std::launch::async, [&] { return store->get("asr.apiKey"); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "get waited for the keyring";
    EXPECT_EQ(read.get(), "sk-2");

    LogCapture log;
    clock.advance(CredentialStore::kKeyringBound - std::chrono::milliseconds(1));
    EXPECT_FALSE(QFileInfo::exists(file));
    clock.advance(std::chrono::milliseconds(1));
    // The keyring still holds "sk-1" as far as anyone knows: the file records that its value is the newer one.
    EXPECT_EQ(readFileBytes(file), R"({"asr.apiKey":"sk-2","quillon.keyringPending":"[\"asr.apiKey\"]"})");
    EXPECT_EQ(log.lines(), QStringList{"[CredentialStore] keyring write of asr.apiKey did not finish within 5 s"});
    keyring.release();
}

TEST_F(CredentialStoreTest, QuitWaitsForPendingWritesWithinTheBound)
{
    struct Case {
        const char *what;
        bool keyringAnswers;
    };
    for (const Case c : {Case{"the keyring answers", true}, Case{"the keyring stays silent", false}}) {
        QDir(dataDir).removeRecursively();
        FakeSecretStore secrets;
        auto store = makeStore(secrets);
        ASSERT_TRUE(store->usesKeyring()) << c.what; // the start is over before the keyring stalls
        secrets.hold();
        store->set("rt", "account.refreshToken");
        QTimer::singleShot(0, [&] {
            if (c.keyringAnswers)
                secrets.release();
            else
                clock.advance(CredentialStore::kKeyringBound);
        });
        store->waitForPendingWrites();
        EXPECT_EQ(secrets.items().value("account.refreshToken"), c.keyringAnswers ? "rt" : "") << c.what;
        EXPECT_EQ(readFileBytes(file),
                  c.keyringAnswers
                      ? ""
                      : R"({"account.refreshToken":"rt","quillon.keyringPending":"[\"account.refreshToken\"]"})")
            << c.what;
        secrets.release();
    }
}

TEST_F(CredentialStoreTest, StartWaitsForTheKeyringWithinTheBound)
{
    writeFileBytes(file, R"({"asr.apiKey":"sk-file"})");
    // The store leaves a keyring call that outlasts its bound on a thread of its own, which may still be inside
    // the keyring after the store is gone: this keyring must outlive the test, so it is never freed.
    auto *slow = new FakeSecretStore(true);
    slow->put("asr.apiKey", "sk-keyring");
    slow->hold();
    LogCapture log;
    // The start's wait runs in real time (nothing else may run before the application is built): a bound of 5 ms.
    auto store = std::make_unique<CredentialStore>(dataDir, settings, *slow, clock, std::chrono::milliseconds(5));
    EXPECT_FALSE(store->usesKeyring());
    EXPECT_EQ(store->get("asr.apiKey"), "sk-file");
    EXPECT_EQ(log.lines(), QStringList{"[CredentialStore] the keyring did not answer within 0.005 s; secrets are "
                                       "kept in credentials.json"});
    slow->release();
}

TEST_F(CredentialStoreTest, CreatingTheStoreNeverWaitsForTheKeyring)
{
    // Kept for the rest of the process: a call still inside it when the test ends must find it.
    auto *slow = new FakeSecretStore(true);
    slow->put("asr.apiKey", "sk-keyring");
    slow->hold();
    const auto before = std::chrono::steady_clock::now();
    auto store = makeStore(*slow);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the start waited for it";
    EXPECT_FALSE(store->hasStarted());
    int told = 0;
    auto gone = std::make_unique<QObject>();
    QObject context;
    store->whenStarted(gone.get(), [&] { ++told; });
    store->whenStarted(&context, [&] { ++told; });
    gone.reset();
    drainEvents();
    EXPECT_EQ(told, 0);

    // Its answer is taken in as soon as it comes; nothing had to ask for a secret.
    slow->release();
    ASSERT_TRUE(pumpUntil([&] { return told > 0; }));
    EXPECT_TRUE(store->hasStarted());
    EXPECT_EQ(told, 1) << "a listener whose context is gone is not called";
    EXPECT_TRUE(store->usesKeyring());
    EXPECT_EQ(store->get("asr.apiKey"), "sk-keyring");
    store->whenStarted(&context, [&] { ++told; });
    EXPECT_EQ(told, 2) << "called at once once started";
}

TEST_F(CredentialStoreTest, ASecretNeededBeforeTheEventLoopRunsAsksTheKeyringAtOnce)
{
    // The keyring is asked once the event loop runs; a caller that needs a secret earlier must not wait out the
    // bound for a question that was never put.
    writeFileBytes(file, R"({"asr.apiKey":"sk-file"})");
    FakeSecretStore keyring(true);
    keyring.put("asr.apiKey", "sk-keyring");
    const auto before = std::chrono::steady_clock::now();
    auto store = makeStore(keyring);
    EXPECT_EQ(store->get("asr.apiKey"), "sk-keyring");
    EXPECT_TRUE(store->usesKeyring());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "it waited out the bound";
}

TEST_F(CredentialStoreTest, UnfinishedMigrationKeepsTheFileUntilEachKeyIsSetAgain)
{
    const QByteArray content = R"({"account.refreshToken":"rt","asr.apiKey":"sk"})";
    struct Case {
        const char *what;
        bool failReadAll;
    };
    for (const Case c : {Case{"write refused", false}, Case{"keyring unreadable", true}}) {
        writeFileBytes(file, content);
        FakeSecretStore secrets;
        secrets.failingKeys = {"asr.apiKey"};
        secrets.failReadAll = c.failReadAll;
        auto store = makeStore(secrets);
        EXPECT_EQ(store->get("asr.apiKey"), "sk") << c.what;
        EXPECT_EQ(store->get("account.refreshToken"), "rt") << c.what;
        store->waitForPendingWrites();
        // What the keyring took leaves the file; what it refused, or all of it when it could not be read, stays.
        EXPECT_EQ(readFileBytes(file), c.failReadAll ? content : QByteArray(R"({"asr.apiKey":"sk"})")) << c.what;

        // A key set again lives in the keyring only; the kept file must not bring the old value back.
        store->set("", "account.refreshToken");
        store->waitForPendingWrites();
        EXPECT_EQ(readFileBytes(file), R"({"asr.apiKey":"sk"})") << c.what;
        EXPECT_EQ(modeOf(file), 0600u) << c.what;
        secrets.failingKeys.clear();
        store->set("sk-2", "asr.apiKey");
        store->waitForPendingWrites();
        EXPECT_FALSE(QFileInfo::exists(file)) << c.what;
        EXPECT_EQ(secrets.items(), (QMap<QString, QString>{{"asr.apiKey", "sk-2"}})) << c.what;
    }
}

TEST_F(CredentialStoreTest, ChangesTheKeyringCouldNotTakeWinAtTheNextStart)
{
    const QMap<QString, QString> before{
        {"account.refreshToken", "rt"}, {"asr.apiKey", "sk-old"}, {"llm.apiKey.deepseek", "ds-old"}};
    struct Case {
        const char *what;
        bool lockedAtStart;
    };
    // Locked at the start, the keyring answers but cannot store and the store keeps the file; locked while the
    // application runs, its writes and removals fail after a start in the keyring.
    for (const Case c : {Case{"locked at the start", true}, Case{"locked while running", false}}) {
        QDir(dataDir).removeRecursively();
        for (auto it = before.begin(); it != before.end(); ++it)
            keyring.put(it.key(), it.value());
        keyring.failAllWrites = c.lockedAtStart;
        {
            auto store = makeStore(keyring);
            EXPECT_EQ(store->usesKeyring(), !c.lockedAtStart) << c.what;
            if (!c.lockedAtStart)
                keyring.failingKeys = {"asr.apiKey", "llm.apiKey.deepseek"};
            store->set("sk-new", "asr.apiKey");
            store->set("", "llm.apiKey.deepseek");
            store->waitForPendingWrites();
            EXPECT_EQ(store->get("asr.apiKey"), "sk-new") << c.what;
            EXPECT_EQ(store->get("llm.apiKey.deepseek"), "") << c.what;
            EXPECT_EQ(readFileBytes(file),
                      R"({"asr.apiKey":"sk-new","quillon.keyringPending":"[\"asr.apiKey\",\"llm.apiKey.deepseek\"]"})")
                << c.what;
            EXPECT_EQ(keyring.items(), before) << c.what << ": the keyring still holds the older values";
        }

        // The keyring works again: the recorded changes win and are written into it; only then does the file go.
        keyring.failAllWrites = false;
        keyring.failingKeys.clear();
        LogCapture log;
        {
            auto store = makeStore(keyring);
            EXPECT_EQ(store->get("asr.apiKey"), "sk-new") << c.what;
            EXPECT_EQ(store->get("llm.apiKey.deepseek"), "") << c.what;
            EXPECT_EQ(store->get("account.refreshToken"), "rt") << c.what;
            store->waitForPendingWrites();
        }
        EXPECT_EQ(keyring.items(),
                  (QMap<QString, QString>{{"account.refreshToken", "rt"}, {"asr.apiKey", "sk-new"}}))
            << c.what;
        EXPECT_FALSE(QFileInfo::exists(file)) << c.what;
        EXPECT_TRUE(log.contains("[CredentialStore] credentials.json moved into the keyring")) << c.what;
        auto again = makeStore(keyring);
        EXPECT_EQ(again->get("asr.apiKey"), "sk-new") << c.what;
        EXPECT_EQ(again->get("llm.apiKey.deepseek"), "") << c.what;
    }
}

TEST_F(CredentialStoreTest, ALockedKeyringIsNeitherShadowedNorReplacedAndItsValuesComeWhenUnlocked)
{
    // The keyring holds the newer key; the file holds an older one that nobody recorded as newer (written while no
    // keyring ran), a key the keyring lacks (a move into it that was cut short), and a change recorded as newer.
    keyring.put("asr.apiKey", "sk-keyring");
    keyring.put("account.refreshToken", "rt-keyring");
    keyring.lock();
    writeFileBytes(file, R"({"asr.apiKey":"sk-old","llm.apiKey.deepseek":"ds-file","provider.X.apiKey":"px-new",)"
                         R"("quillon.keyringPending":"[\"provider.X.apiKey\"]"})");
    auto store = makeStore(keyring);
    int unlockedRuns = 0;
    QObject context;
    store->whenUnlocked(&context, [&] { ++unlockedRuns; });
    EXPECT_TRUE(store->keyringLocked());
    EXPECT_FALSE(store->usesKeyring());
    EXPECT_EQ(store->get("asr.apiKey"), "") << "the older file entry must not stand in for the keyring's";
    EXPECT_EQ(store->get("llm.apiKey.deepseek"), "");
    EXPECT_EQ(store->get("provider.X.apiKey"), "px-new") << "a change recorded as newer is the value";

    // A change while locked goes to the file as newer, and the file keeps every entry it had.
    store->set("rt-new", "account.refreshToken");
    store->waitForPendingWrites();
    EXPECT_EQ(readFileBytes(file),
              R"({"account.refreshToken":"rt-new","asr.apiKey":"sk-old","llm.apiKey.deepseek":"ds-file",)"
              R"("provider.X.apiKey":"px-new","quillon.keyringPending":"[\"account.refreshToken\",)"
              R"(\"provider.X.apiKey\"]"})");
    EXPECT_EQ(keyring.unlockRequests(), 0) << "nothing prompts before a key is needed";

    // The prompt is closed: nothing changes, and the next request prompts again.
    store->unlockKeyring();
    store->unlockKeyring();
    ASSERT_TRUE(pumpUntil([&] { return keyring.unlockRequests() == 1; }));
    keyring.answerUnlock(false);
    LogCapture log;
    ASSERT_TRUE(pumpUntil([&] { return log.text().contains("[CredentialStore] the keyring was not unlocked"); }));
    EXPECT_TRUE(store->keyringLocked());
    EXPECT_EQ(unlockedRuns, 0);

    store->unlockKeyring();
    ASSERT_TRUE(pumpUntil([&] { return keyring.unlockRequests() == 2; }));
    keyring.answerUnlock(true);
    ASSERT_TRUE(pumpUntil([&] { return unlockedRuns == 1; }));
    EXPECT_FALSE(store->keyringLocked());
    EXPECT_TRUE(store->usesKeyring());
    const QMap<QString, QString> expected{{"account.refreshToken", "rt-new"},
                                          {"asr.apiKey", "sk-keyring"},
                                          {"llm.apiKey.deepseek", "ds-file"},
                                          {"provider.X.apiKey", "px-new"}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(store->get(it.key()), it.value()) << it.key().toStdString();
    // The file moves in: the keyring's own value stays, gaps are filled, newer changes win; then the file goes.
    store->waitForPendingWrites();
    EXPECT_EQ(keyring.items(), expected);
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(CredentialStoreTest, TheFileGoesOnlyWhenTheKeyringHoldsExactlyWhatWasLastSet)
{
    keyring.put("asr.apiKey", "sk-old");
    keyring.put("llm.apiKey.deepseek", "ds-old");
    writeFileBytes(file, R"({"asr.apiKey":"sk-new","quillon.keyringPending":["asr.apiKey","llm.apiKey.deepseek"]})");
    // One change is refused: the other is done and leaves the file; the refused one stays recorded, and wins.
    keyring.failingKeys = {"llm.apiKey.deepseek"};
    LogCapture log;
    {
        auto store = makeStore(keyring);
        EXPECT_EQ(store->get("llm.apiKey.deepseek"), "");
        store->waitForPendingWrites();
    }
    EXPECT_TRUE(log.contains("[CredentialStore] removing llm.apiKey.deepseek from the keyring failed: fake keyring: "
                             "remove refused"))
        << log.text().toStdString();
    EXPECT_EQ(readFileBytes(file), R"({"quillon.keyringPending":"[\"llm.apiKey.deepseek\"]"})");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(keyring.items(),
              (QMap<QString, QString>{{"asr.apiKey", "sk-new"}, {"llm.apiKey.deepseek", "ds-old"}}));
    EXPECT_EQ(makeStore(keyring)->get("llm.apiKey.deepseek"), "");

    keyring.failingKeys.clear();
    EXPECT_EQ(makeStore(keyring)->get("llm.apiKey.deepseek"), "");
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(keyring.items(), (QMap<QString, QString>{{"asr.apiKey", "sk-new"}}));

    // A record that is not a list of key names makes the file unreadable, like any other damage.
    writeFileBytes(file, R"({"asr.apiKey":"x","quillon.keyringPending":["asr.apiKey",1]})");
    EXPECT_EQ(fileStore()->get("asr.apiKey"), "");
    EXPECT_TRUE(QFileInfo::exists(file + ".corrupt-1767225600"));
    // And no key can take the record's name.
    EXPECT_FALSE(fileStore()->set("x", CredentialStore::kPendingMember));
}

// The file's members are all text values, the record of pending keys too, so that a reader that knows only text
// values (an earlier version) still reads the file while keys are pending; the record as earlier versions wrote it
// (a JSON array) still reads.
TEST_F(CredentialStoreTest, ThePendingRecordIsATextValueAndTheOlderListStillReads)
{
    keyring.failAllWrites = true;
    makeStore(keyring)->set("rt", "account.refreshToken");
    makeStore(keyring)->set("sk", "asr.apiKey");
    const auto parsed = QJsonDocument::fromJson(readFileBytes(file));
    ASSERT_TRUE(parsed.isObject()) << readFileBytes(file).toStdString();
    const QJsonObject object = parsed.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        EXPECT_TRUE(it->isString()) << it.key().toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(object.value(CredentialStore::kPendingMember).toString().toUtf8()).array(),
              (QJsonArray{"account.refreshToken", "asr.apiKey"}));

    // Either form: the recorded change wins over the keyring's older value once the keyring takes values again.
    keyring.failAllWrites = false;
    for (const QByteArray &record : {QByteArray(R"("[\"asr.apiKey\"]")"), QByteArray(R"(["asr.apiKey"])")}) {
        keyring.put("asr.apiKey", "sk-old");
        writeFileBytes(file, R"({"asr.apiKey":"sk-new","quillon.keyringPending":)" + record + "}");
        auto store = makeStore(keyring);
        EXPECT_EQ(store->get("asr.apiKey"), "sk-new") << record.toStdString();
        store->waitForPendingWrites();
        EXPECT_EQ(keyring.items().value("asr.apiKey"), "sk-new") << record.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file)) << record.toStdString();
    }

    // A record that is no list of key names, in either form, is damage: the file is moved aside whole.
    const QList<QByteArray> damaged{R"("asr.apiKey")", R"("[1]")", R"("{}")", R"("[\"a\"")", R"({"a":1})", "[1]",
                                    "7"};
    for (qsizetype i = 0; i < damaged.size(); ++i) {
        writeFileBytes(file, R"({"asr.apiKey":"x","quillon.keyringPending":)" + damaged[i] + "}");
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(fileStore()->get("asr.apiKey"), "") << damaged[i].toStdString();
        EXPECT_FALSE(QFileInfo::exists(file)) << damaged[i].toStdString();
    }
}

TEST_F(CredentialStoreTest, TheStartDoesNotWaitForTheMoveIntoTheKeyring)
{
    // The start's own wait runs in real time; a short bound keeps a start that still waited for the move short.
    const Clock::Duration bound = std::chrono::milliseconds(300);
    const auto makeQuickStore = [&] {
        return std::make_unique<CredentialStore>(dataDir, settings, keyring, clock, bound);
    };
    const QByteArray content = R"({"asr.apiKey":"sk-file","llm.apiKey.deepseek":"ds-new",)"
                               R"("quillon.keyringPending":["llm.apiKey.deepseek","provider.A.apiKey"]})";
    keyring.put("llm.apiKey.deepseek", "ds-old");
    keyring.put("provider.A.apiKey", "pa-old");
    keyring.put("account.refreshToken", "rt");
    writeFileBytes(file, content);
    // The keyring answers at once but takes its time over one key of the move.
    keyring.holdKey("asr.apiKey");
    auto store = makeQuickStore();
    ASSERT_TRUE(store->usesKeyring()) << "the start waited for the move and gave up on the keyring";
    ASSERT_TRUE(pumpUntil([&] { return keyring.waitingCalls() == 1; })) << "the move runs after the start";
    const auto values = [&] {
        return QStringList{store->get("asr.apiKey"), store->get("llm.apiKey.deepseek"),
                           store->get("provider.A.apiKey"), store->get("account.refreshToken")};
    };
    const QStringList expected{"sk-file", "ds-new", "", "rt"};
    EXPECT_EQ(values(), expected) << "during the move";
    EXPECT_EQ(readFileBytes(file), content);

    keyring.release();
    store->waitForPendingWrites();
    EXPECT_EQ(values(), expected) << "after the move";
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(keyring.items(), (QMap<QString, QString>{{"account.refreshToken", "rt"},
                                                        {"asr.apiKey", "sk-file"},
                                                        {"llm.apiKey.deepseek", "ds-new"}}));

    // A move that outlasts its bound keeps in the file what it has not done; the next start goes on with it.
    // Recorded changes go first, then the entries the keyring lacks.
    store.reset();
    writeFileBytes(file, R"({"provider.B.apiKey":"pb","quillon.keyringPending":["llm.apiKey.deepseek"]})");
    keyring.holdKey("provider.B.apiKey");
    store = makeQuickStore();
    ASSERT_TRUE(pumpUntil(
        [&] { return keyring.waitingCalls() == 1 && !keyring.items().contains("llm.apiKey.deepseek"); }));
    LogCapture log;
    clock.advance(bound);
    EXPECT_EQ(log.lines(), QStringList{"[CredentialStore] moving credentials.json into the keyring did not finish "
                                       "within 0.3 s; the rest stays in the file"});
    EXPECT_EQ(readFileBytes(file), R"({"provider.B.apiKey":"pb"})");
    EXPECT_EQ(store->get("provider.B.apiKey"), "pb");
    EXPECT_EQ(store->get("llm.apiKey.deepseek"), "");
    keyring.release();
    store.reset();
    EXPECT_EQ(makeQuickStore()->get("provider.B.apiKey"), "pb");
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(CredentialStoreTest, CallsFromManyThreadsSeeWholeValues)
{
    auto store = makeStore(keyring);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            const QString key = QStringLiteral("provider.%1.apiKey").arg(t);
            for (int i = 0; i < 300; ++i) {
                const QString value = QStringLiteral("value-%1").arg(i);
                store->set(value, key);
                store->setSessionValue("account.accessToken", value);
                EXPECT_EQ(store->get(key), value);
                const QString session = store->sessionValue("account.accessToken");
                EXPECT_TRUE(session.startsWith("value-")) << session.toStdString();
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    store->waitForPendingWrites();
    EXPECT_EQ(keyring.items().size(), 4);
}

// Whether a secret is stored is known before the keyring has answered (a chord pressed as the application appears must
// not wait for it): the names of the stored secrets are kept from the last run that knew them all, and changed by every
// change since; what the file holds counts as well. Where no run ever knew them, every key may be held. Once the
// keyring has answered, its answer decides.
TEST_F(CredentialStoreTest, WhatIsStoredIsKnownBeforeTheKeyringAnswers)
{
    const QString token = QStringLiteral("account.refreshToken");
    const QString asr = QStringLiteral("asr.apiKey");
    struct Case {
        const char *what;
        // The runs before this start, over its folder and settings.
        std::function<void(const QString &dir, Settings &settings, FakeSecretStore &keyring, TestClock &clock)> before;
        QString key;
        bool mayHold;
    };
    const auto run = [](const QString &dir, Settings &settings, SecretStore &secrets, TestClock &clock,
                        const std::function<void(CredentialStore &)> &use) {
        CredentialStore store(dir, settings, secrets, clock);
        use(store);
        store.waitForPendingWrites();
    };
    const auto nothing = [](CredentialStore &store) { store.get(QStringLiteral("any")); };
    const auto signIn = [&token](CredentialStore &store) { store.set(QStringLiteral("rt"), token); };
    const auto signOut = [&token](CredentialStore &store) { store.set(QString(), token); };
    const Case cases[] = {
        {"no run ever knew what is stored", [](auto &&...) {}, token, true},
        {"an earlier version's file",
         [&](const QString &dir, auto &&...) {
             writeFileBytes(dir + "/credentials.json", R"({"account.refreshToken":"rt"})");
         },
         token, true},
        {"a removal the keyring did not take",
         [&](const QString &dir, auto &&...) {
             writeFileBytes(dir + "/credentials.json", R"({"quillon.keyringPending":"[\"account.refreshToken\"]"})");
         },
         token, false},
        {"a run without a keyring stored nothing",
         [&](const QString &dir, Settings &settings, FakeSecretStore &, TestClock &clock) {
             FakeSecretStore none(false);
             run(dir, settings, none, clock, nothing);
         },
         token, false},
        {"a run with a keyring stored nothing",
         [&](const QString &dir, Settings &settings, FakeSecretStore &keyring, TestClock &clock) {
             run(dir, settings, keyring, clock, nothing);
         },
         token, false},
        {"signed in",
         [&](const QString &dir, Settings &settings, FakeSecretStore &keyring, TestClock &clock) {
             run(dir, settings, keyring, clock, signIn);
         },
         token, true},
        {"signed in, another key",
         [&](const QString &dir, Settings &settings, FakeSecretStore &keyring, TestClock &clock) {
             run(dir, settings, keyring, clock, signIn);
         },
         asr, false},
        {"signed out since",
         [&](const QString &dir, Settings &settings, FakeSecretStore &keyring, TestClock &clock) {
             run(dir, settings, keyring, clock, signIn);
             run(dir, settings, keyring, clock, signOut);
         },
         token, false},
        {"signed in while the keyring was locked",
         [&](const QString &dir, Settings &settings, FakeSecretStore &keyring, TestClock &clock) {
             run(dir, settings, keyring, clock, nothing);
             keyring.lock();
             run(dir, settings, keyring, clock, signIn);
         },
         token, true},
        {"a locked keyring's own secrets stay as last known",
         [&](const QString &dir, Settings &settings, FakeSecretStore &keyring, TestClock &clock) {
             run(dir, settings, keyring, clock, signIn);
             keyring.lock();
             run(dir, settings, keyring, clock, nothing);
         },
         token, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString dir = folder.filePath("share/Quillon");
        QDir().mkpath(dir);
        Settings runSettings(folder.filePath("settings.json"));
        // Kept for the rest of the process: a call still inside it when the test ends must find it.
        auto *secrets = new FakeSecretStore(true);
        c.before(dir, runSettings, *secrets, clock);
        secrets->hold();
        CredentialStore store(dir, runSettings, *secrets, clock);
        ASSERT_TRUE(pumpUntil([&] { return secrets->waitingCalls() > 0; }));
        ASSERT_FALSE(store.hasStarted());
        EXPECT_EQ(store.mayHold(c.key), c.mayHold);
        secrets->release();
        ASSERT_TRUE(pumpUntil([&] { return store.hasStarted(); }));
        EXPECT_EQ(store.mayHold(c.key), !store.get(c.key).isEmpty());
    }
}
