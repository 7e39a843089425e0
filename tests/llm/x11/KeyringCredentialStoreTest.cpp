/*
 * Runs the credential store against a live GNOME keyring and checks both sides: what the keyring
 * holds and what remains in the fallback file. The first test to run starts the daemon, and the
 * later ones share it, so each setup empties the keyring first, while data folder and settings are
 * new for each test. Stores write to the keyring in the background, so a test waits for pending
 * writes or destroys the store before it looks at the keyring or the file.
 */
#include "LogCapture.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "platform/linux/LibsecretSecretStore.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kSecretsBusName = QStringLiteral("org.freedesktop.secrets");

// A real keyring that refuses to store one key.
class RefusingKeyring : public LibsecretSecretStore {
public:
    explicit RefusingKeyring(QString refused)
        : m_refused(std::move(refused)) {}
    bool write(const QString &key, const QString &value, QString *error) override {
        // The reason set here must reach the store's log line, which the migration test looks for.
        if (key == m_refused) {
            *error = QStringLiteral("refused by the test");
            return false;
        }
        return LibsecretSecretStore::write(key, value, error);
    }

private:
    QString m_refused;
};

// Runs against a GNOME keyring daemon of its own, started on the test's session bus with an unlocked login keyring
// in the test's temporary data folder. The daemon serves every test of this process and stops with it.
class KeyringCredentialStoreTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<QProcess> s_daemon;
    // Keeps the reason of a failed start, so later tests fail at once with the same message and do
    // not try again.
    static inline QString s_startError;

    // Returns an empty string on success, otherwise the reason for the failure.
    static QString startDaemon() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !QDBusConnection::sessionBus().isConnected())
            return QStringLiteral("no D-Bus session bus: run this test under dbus-run-session");
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (program.isEmpty())
            return QStringLiteral("gnome-keyring-daemon is not installed (scripts/setup installs gnome-keyring)");
        s_daemon = std::make_unique<QProcess>();
        s_daemon->start(program, {"--foreground", "--replace", "--unlock", "--components=secrets"});
        if (!s_daemon->waitForStarted(10000))
            return QStringLiteral("cannot start gnome-keyring-daemon: ") + s_daemon->errorString();
        s_daemon->write("quillon-test-password");
        // The daemon reads the password for the login keyring from its standard input up to the
        // end, so the channel has to be closed before it can go on.
        s_daemon->closeWriteChannel();
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        // The name alone is not enough, as another keyring daemon may hold it. The process id
        // shows that it is the one started here.
        const auto ours = [&] {
            return bus->isServiceRegistered(kSecretsBusName) &&
                   bus->servicePid(kSecretsBusName) == s_daemon->processId();
        };
        if (!pumpUntil(ours, 15000))
            return QStringLiteral("gnome-keyring-daemon did not take %1 on the session bus: %2")
                .arg(kSecretsBusName, QString::fromLocal8Bit(s_daemon->readAllStandardError()));
        return {};
    }

    static void TearDownTestSuite() {
        // The process object can exist even when the start failed later on, so it is stopped here
        // in that case too.
        if (s_daemon) {
            s_daemon->terminate();
            s_daemon->waitForFinished(5000);
            s_daemon.reset();
        }
    }

    void SetUp() override {
        if (!s_daemon && s_startError.isEmpty())
            s_startError = startDaemon();
        ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
        ASSERT_TRUE(keyring.isAvailable());
        QString error;
        // Items left by an earlier test are still in the shared daemon and would show up as stored
        // credentials.
        const auto existing = keyring.readAll(&error);
        ASSERT_TRUE(existing) << error.toStdString();
        for (const QString &key : existing->keys())
            ASSERT_TRUE(keyring.remove(key, &error)) << error.toStdString();
    }

    std::unique_ptr<CredentialStore> makeStore(SecretStore &secrets) {
        return std::make_unique<CredentialStore>(dataDir, settings, secrets, clock);
    }

    // Reads the keyring directly, past any store and its cached values. A missing item gives an
    // empty optional, distinct from an item with an empty value; a failed read fails the test.
    std::optional<QString> stored(const QString &key) {
        std::optional<QString> value;
        QString error;
        EXPECT_TRUE(keyring.read(key, &value, &error)) << error.toStdString();
        return value;
    }

    // Must stay the first member: the paths and the settings below are built from it.
    QTemporaryDir tmp;
    const QString dataDir = tmp.filePath("Quillon");
    const QString file = dataDir + "/credentials.json";
    TestClock clock;
    Settings settings{tmp.filePath("settings.json")};
    LibsecretSecretStore keyring;
};

} // namespace

TEST_F(KeyringCredentialStoreTest, ValuesSurviveANewStoreAndNeverReachTheFile) {
    // Non-ASCII letters, a slash and a control character show that the value comes back unchanged.
    const QString key = QStringLiteral("sk-密钥/€\u0001");
    {
        auto store = makeStore(keyring);
        EXPECT_TRUE(store->usesKeyring());
        store->set(key, "asr.apiKey");
        store->set("rt", "account.refreshToken");
        // A session value is readable for the life of its store. It must reach neither the keyring
        // nor the next store, as checked below.
        store->setSessionValue("account.accessToken", "at");
    }
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(stored("asr.apiKey"), key);
    EXPECT_FALSE(stored("account.accessToken"));

    auto again = makeStore(keyring);
    EXPECT_EQ(again->get("asr.apiKey"), key);
    EXPECT_EQ(again->get("account.refreshToken"), "rt");
    EXPECT_EQ(again->get("account.accessToken"), "");
    // Setting an empty value removes the item instead of storing an empty one. This store stays
    // alive, so its pending writes are awaited explicitly.
    again->set("", "asr.apiKey");
    again->waitForPendingWrites();
    EXPECT_FALSE(stored("asr.apiKey"));
    EXPECT_EQ(makeStore(keyring)->get("asr.apiKey"), "");
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(KeyringCredentialStoreTest, FileEntriesMoveIntoTheKeyringAndTheFileGoes) {
    writeFileBytes(file, R"({"asr.apiKey":"sk-file","account.refreshToken":"rt-file"})");
    QString error;
    // The refresh token now exists in both places with different values, so the test can tell
    // which one wins.
    ASSERT_TRUE(keyring.write("account.refreshToken", "rt-keyring", &error)) << error.toStdString();

    auto store = makeStore(keyring);
    // The value can be read at once, whether or not the move has finished.
    EXPECT_EQ(store->get("asr.apiKey"), "sk-file");
    store->waitForPendingWrites();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(stored("asr.apiKey"), "sk-file");
    // The keyring's value wins and the file's is discarded. The discarded entry does not keep the
    // file alive.
    EXPECT_EQ(stored("account.refreshToken"), "rt-keyring");
    EXPECT_EQ(store->get("account.refreshToken"), "rt-keyring");
    EXPECT_EQ(makeStore(keyring)->get("asr.apiKey"), "sk-file");
}

TEST_F(KeyringCredentialStoreTest, MigrationWithARefusedWriteKeepsTheFile) {
    writeFileBytes(file, R"({"asr.apiKey":"sk-file","llm.apiKey.deepseek":"ds-file"})");
    RefusingKeyring refusing("asr.apiKey");
    // Set up before the store, so that lines logged from its start on are captured.
    LogCapture log;
    auto store = makeStore(refusing);
    // The refused key is still served with its value from the file, so a failed move does not cost
    // the user the credential.
    EXPECT_EQ(store->get("asr.apiKey"), "sk-file");
    EXPECT_EQ(store->get("llm.apiKey.deepseek"), "ds-file");
    store->waitForPendingWrites();
    // What the keyring took leaves the file; the refused entry stays in it.
    EXPECT_EQ(readFileBytes(file), R"({"asr.apiKey":"sk-file"})");
    EXPECT_EQ(stored("llm.apiKey.deepseek"), "ds-file");
    EXPECT_TRUE(log.contains("[CredentialStore] moving asr.apiKey into the keyring failed: refused by the test"))
        << log.text().toStdString();

    // The next start, with a keyring that takes the write, finishes the move (in the background, as at quit).
    makeStore(keyring)->waitForPendingWrites();
    // The one entry left has moved, so nothing keeps the file any longer.
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(stored("asr.apiKey"), "sk-file");
}
