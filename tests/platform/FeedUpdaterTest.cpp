/*
 * Runs a FeedUpdater against a fake HTTP server that serves a feed signed with a key made on the
 * spot, and checks what it then offers, reports or opens. FeedFixture wires the parts together:
 * publish puts the feed and its signature on the server, userCheck or an advance of the test clock
 * starts a check, and the recording prompt and delegate keep what the updater told them. An offer
 * leaves its choice callback in prompt.pending, and no further check can start until the test
 * calls it. The recorded lists grow over a whole test, so later expectations count from its start.
 */
#include "FakeDesktopServices.h"
#include "FakeHttpServer.h"
#include "TestClock.h"
#include "TestUtil.h"

#include "platform/linux/FeedUpdater.h"
#include "support/Settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// An Ed25519 key pair made for the test.
class SigningKey {
public:
    SigningKey()
        : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free)
    {}

    QByteArray publicKeyBase64() const
    {
        // A raw Ed25519 public key is 32 bytes; size goes in as the room in the buffer and comes
        // back as the bytes written.
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size);
        return QByteArray(reinterpret_cast<const char *>(raw), int(size)).toBase64();
    }

    QByteArray signatureBase64(const QByteArray &data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // No digest is named because Ed25519 does its own hashing; for the same reason the whole
        // message goes to a single EVP_DigestSign call instead of update and final steps.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get());
        unsigned char signature[64];
        size_t size = sizeof signature;
        EVP_DigestSign(context.get(), signature, &size, reinterpret_cast<const unsigned char *>(data.constData()),
                       size_t(data.size()));
        return QByteArray(reinterpret_cast<const char *>(signature), int(size)).toBase64();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

// Serves the feed and its signature; a missing entry answers 404.
class ReleaseServer final : public FakeHttpServer {
public:
    using FakeHttpServer::FakeHttpServer;
    QHash<QString, QByteArray> files;

protected:
    Reply serve(const Request &request) override
    {
        // Asks contains instead of testing for an empty value, so a path published with empty
        // bytes would still answer 200.
        if (!files.contains(request.path))
            return Reply::raw(404, "not found");
        return Reply::raw(200, files.value(request.path));
    }
};

class RecordingPrompt final : public UpdatePrompt {
public:
    void offer(const UpdateItem &item, std::function<void(UpdateChoice)> choose) override
    {
        offered << item;
        pending = std::move(choose);
    }
    void inform(const QString &text) override { informed << text; }

    QList<UpdateItem> offered;
    QStringList informed;
    // Empty until the first offer, and calling an empty std::function throws, so a test makes sure
    // that something was offered before it plays the user's choice through this.
    std::function<void(UpdateChoice)> pending;
};

class RecordingDelegate final : public UpdateFrameworkDelegate {
public:
    bool reportsGentleReminders() const override { return true; }
    bool letsFrameworkShowScheduledUpdate(const UpdateItem &) override { return showScheduled; }
    // Folds both arguments into one string: "1.2.0" when the updater shows its own window, "1.2.0
    // held" when the application keeps the update back.
    void updateWillBeShown(bool byFramework, const UpdateItem &item) override
    {
        shown << item.version + (byFramework ? "" : " held");
    }
    void updateGotAttention(const UpdateItem &) override {}
    void updateSessionWillEnd() override { ++sessionEnds; }
    void userChoseForUpdate(UpdateChoice, const UpdateItem &) override {}
    bool postponeRelaunch(std::function<void()>) override { return false; }
    void updateAborted(const QString &description) override { aborted << description; }

    // Set to false to play an application that holds scheduled updates back and reminds the user
    // itself.
    bool showScheduled = true;
    QStringList shown;
    QStringList aborted;
    int sessionEnds = 0;
};

// Uses version for both the compared and the displayed version, and yields compact JSON whose
// exact bytes are what gets signed.
QByteArray feedBytes(const QString &version, const QString &page = "https://example.com/releases/1.2.0")
{
    return QJsonDocument(QJsonObject{{"schema", 1}, {"version", version}, {"displayVersion", version}, {"page", page}})
        .toJson(QJsonDocument::Compact);
}

struct FeedFixture {
    FeedFixture()
        : server(clock)
        , settings(dir.filePath("settings.json"))
        , updater({QUrl(server.origin() + "/appcast.json"), key.publicKeyBase64(), "1.1.0"}, settings, clock, desktop,
                  prompt)
    {
        updater.setDelegate(&delegate);
    }

    // Takes the signed bytes apart from the served ones, so a test can serve a feed whose
    // signature is genuine but belongs to other bytes.
    void publish(const QByteArray &feed, const QByteArray &signedBytes)
    {
        server.files["/appcast.json"] = feed;
        server.files["/appcast.json.sig"] = key.signatureBase64(signedBytes);
    }
    void publish(const QByteArray &feed) { publish(feed, feed); }

    // A user check, waited for until the updater can check again or its window opened.
    void userCheck()
    {
        ASSERT_TRUE(updater.canCheckForUpdates());
        // Counted before the check starts, so that windows from earlier in the test do not end the
        // wait below. While a new window is open canCheckForUpdates stays false, which is why the
        // growing count is the second way out.
        const qsizetype offers = prompt.offered.size();
        updater.checkForUpdates();
        ASSERT_TRUE(pumpUntil([&] { return updater.canCheckForUpdates() || prompt.offered.size() > offers; }));
    }

    TestClock clock;
    ReleaseServer server;
    QTemporaryDir dir;
    Settings settings;
    SigningKey key;
    FakeDesktopServices desktop;
    RecordingPrompt prompt;
    RecordingDelegate delegate;
    // Declared last because members are built in declaration order: its constructor needs the
    // server's origin, the key and the references to the others. It is also destroyed first, while
    // everything it refers to still exists.
    FeedUpdater updater;
};

} // namespace

TEST(FeedUpdaterTest, ASignedNewerFeedIsOfferedAndInstallOpensItsPage)
{
    FeedFixture f;
    f.publish(feedBytes("1.2.0"));
    f.userCheck();
    ASSERT_EQ(f.prompt.offered.size(), 1);
    EXPECT_EQ(f.prompt.offered[0].displayVersion, "1.2.0");
    EXPECT_EQ(f.delegate.shown, QStringList{"1.2.0"});
    EXPECT_FALSE(f.updater.canCheckForUpdates()) << "one window at a time";

    // Plays the user's click: install opens the feed's page in the desktop, ends the session and
    // frees the updater for another check.
    f.prompt.pending(UpdateChoice::install);
    EXPECT_EQ(f.desktop.opened, QList<QUrl>{QUrl("https://example.com/releases/1.2.0")});
    EXPECT_EQ(f.delegate.sessionEnds, 1);
    EXPECT_TRUE(f.updater.canCheckForUpdates());
    EXPECT_TRUE(f.delegate.aborted.isEmpty());
}

TEST(FeedUpdaterTest, AnyDoubtAboutTheFeedAbortsAndOffersNothing)
{
    SigningKey otherKey;
    struct Case {
        const char *name;
        std::function<void(FeedFixture &)> publish;
    };
    const QByteArray good = feedBytes("1.2.0");
    QByteArray changed = good;
    // Turns the first 1.2.0 into 9.2.0. The JSON stays well formed and the version newer, so the
    // signature is the only thing that can stop it.
    changed[changed.indexOf("1.2.0")] = '9';
    const Case cases[] = {
        {"one changed byte", [&](FeedFixture &f) { f.publish(changed, good); }},
        {"another key",
         [&](FeedFixture &f) {
             f.publish(good);
             f.server.files["/appcast.json.sig"] = otherKey.signatureBase64(good);
         }},
        {"no signature",
         [&](FeedFixture &f) {
             f.publish(good);
             f.server.files.remove("/appcast.json.sig");
         }},
        {"signature not Base64",
         [&](FeedFixture &f) {
             f.publish(good);
             f.server.files["/appcast.json.sig"] = "!!";
         }},
        {"http page", [&](FeedFixture &f) { f.publish(feedBytes("1.2.0", "http://example.com/r")); }},
        {"missing key", [&](FeedFixture &f) { f.publish(R"({"schema":1,"version":"1.2.0","page":"https://a.b/"})"); }},
        {"other schema",
         [&](FeedFixture &f) {
             f.publish(R"({"schema":2,"version":"1.2.0","displayVersion":"1.2.0","page":"https://a.b/"})");
         }},
        {"not JSON", [&](FeedFixture &f) { f.publish("1.2.0"); }},
        {"bad version", [&](FeedFixture &f) { f.publish(feedBytes("1.2.x")); }},
        {"64 KiB + 1",
         [&](FeedFixture &f) {
             QByteArray big = feedBytes("1.2.0");
             // Drops the closing brace so a pad member can be added. The text around the x's takes
             // 8 + 2 = 10 bytes, hence the - 10: with n bytes left after the chop, n + 8 + (max +
             // 1 - n - 10) + 2 = max + 1. The result is valid, correctly signed JSON, leaving its
             // size as the only reason to refuse it.
             big.chop(1);
             big += ",\"pad\":\"" + QByteArray(FeedUpdater::kMaxFeedBytes + 1 - big.size() - 10, 'x') + "\"}";
             EXPECT_EQ(big.size(), FeedUpdater::kMaxFeedBytes + 1);
             f.publish(big);
         }},
    };
    for (const Case &c : cases) {
        FeedFixture f;
        c.publish(f);
        f.userCheck();
        EXPECT_TRUE(f.prompt.offered.isEmpty()) << c.name;
        ASSERT_EQ(f.delegate.aborted.size(), 1) << c.name;
        EXPECT_FALSE(f.delegate.aborted[0].isEmpty()) << c.name;
        // After a failed user check the user reads the same single text that the delegate
        // receives.
        EXPECT_EQ(f.prompt.informed, f.delegate.aborted) << c.name;
        EXPECT_TRUE(f.desktop.opened.isEmpty()) << c.name;
    }
}

TEST(FeedUpdaterTest, VersionsCompareByNumberAndOlderOrEqualIsUpToDate)
{
    // Parts compare as numbers, so 1.10.0 is above 1.9.9 and 2 below 10, and a missing part counts
    // as zero, so 1.2 equals 1.2.0. An empty optional means that one side is no version: a letter,
    // an empty part or a sign spoils it.
    const std::tuple<const char *, const char *, std::optional<int>> cases[] = {
        {"1.10.0", "1.9.9", 1}, {"1.2", "1.2.0", 0}, {"1.2.0", "1.2.1", -1}, {"2", "10", -1},
        {"1.a", "1.0", {}},     {"1..2", "1.2", {}}, {"+1.2", "1.2", {}},    {"", "1", {}},
    };
    for (const auto &[a, b, expected] : cases)
        EXPECT_EQ(FeedUpdater::compareVersions(a, b), expected) << a << " vs " << b;

    // The fixture's updater runs as 1.1.0, so these are the equal and the older case. Being up to
    // date is told to the user but is no abort.
    for (const char *version : {"1.1.0", "1.0.9"}) {
        FeedFixture f;
        f.publish(feedBytes(version));
        f.userCheck();
        EXPECT_TRUE(f.prompt.offered.isEmpty()) << version;
        EXPECT_EQ(f.prompt.informed, QStringList{"Quillon 已是最新版本。"}) << version;
        EXPECT_TRUE(f.delegate.aborted.isEmpty()) << version;
    }
}

TEST(FeedUpdaterTest, ScheduledChecksRespectTheSwitchAndTheSkippedVersion)
{
    FeedFixture f;
    f.publish(feedBytes("1.2.0"));
    f.updater.startUpdater();
    // A second start must not schedule a second check; the request count of 1 below would show it.
    f.updater.startUpdater();
    // The first scheduled check comes 60 seconds after the start: nothing at 59, one request a
    // second later.
    f.clock.advance(59s);
    drainEvents();
    EXPECT_EQ(f.server.requestCount("/appcast.json"), 0);
    f.clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return !f.prompt.offered.isEmpty(); }));
    EXPECT_EQ(f.server.requestCount("/appcast.json"), 1);
    f.prompt.pending(UpdateChoice::skip);
    EXPECT_EQ(f.settings.stringValue(FeedUpdater::kSkippedKey), QString("1.2.0"));

    // The next day's check finds the skipped version and stays quiet; a user check shows it again.
    f.clock.advance(24h);
    // No window marks the end of a quiet check, so the wait needs both the second request and an
    // updater that is ready again.
    ASSERT_TRUE(
        pumpUntil([&] { return f.server.requestCount("/appcast.json") == 2 && f.updater.canCheckForUpdates(); }));
    drainEvents();
    EXPECT_EQ(f.prompt.offered.size(), 1);
    f.userCheck();
    EXPECT_EQ(f.prompt.offered.size(), 2);
    f.prompt.pending(UpdateChoice::dismiss);

    // Held back by the application: announced as its reminder, no window.
    f.settings.setValue(FeedUpdater::kSkippedKey, QVariant());
    f.delegate.showScheduled = false;
    f.clock.advance(24h);
    // The first two entries come from the scheduled window and the user check; the skipped check
    // added none.
    ASSERT_TRUE(pumpUntil([&] { return f.delegate.shown.size() == 3; }));
    EXPECT_EQ(f.delegate.shown.last(), "1.2.0 held");
    EXPECT_EQ(f.prompt.offered.size(), 2);

    f.updater.setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(f.settings.boolValue(FeedUpdater::kAutomaticKey), false);
    const int before = f.server.requestCount("/appcast.json");
    // Two daily intervals pass, so a check still scheduled would raise the count.
    f.clock.advance(48h);
    drainEvents();
    EXPECT_EQ(f.server.requestCount("/appcast.json"), before);
}

TEST(FeedUpdaterTest, WithoutAFeedOrKeyNothingIsChecked)
{
    TestClock clock;
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    FakeDesktopServices desktop;
    RecordingPrompt prompt;
    for (const FeedUpdater::Config &config :
         {FeedUpdater::Config{QUrl(), SigningKey().publicKeyBase64(), "1.0"},
          FeedUpdater::Config{QUrl("http://127.0.0.1:1/appcast.json"), "", "1.0"},
          FeedUpdater::Config{QUrl("http://127.0.0.1:1/appcast.json"), "c2hvcnQ=", "1.0"}}) {
        // A fresh updater for each configuration, over the same clock and prompt; starting it or
        // asking it for a check must be harmless though it is not configured.
        FeedUpdater updater(config, settings, clock, desktop, prompt);
        EXPECT_FALSE(updater.isConfigured());
        EXPECT_FALSE(updater.canCheckForUpdates());
        updater.startUpdater();
        updater.checkForUpdates();
        clock.advance(25h);
    }
    EXPECT_TRUE(prompt.informed.isEmpty());
}
