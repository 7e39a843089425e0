#pragma once

#include "platform/UpdateFramework.h"
#include "support/Clock.h"

#include <QByteArray>
#include <QPointer>
#include <QUrl>

#include <optional>

class DesktopServices;
class QNetworkAccessManager;
class QNetworkReply;
class Settings;

// The update window: offers one update with three choices, or tells the result of a check the user asked for.
class UpdatePrompt {
public:
    virtual ~UpdatePrompt() = default;
    // Calls choose exactly once with the user's choice (install, skip or dismiss).
    virtual void offer(const UpdateItem &item, std::function<void(UpdateChoice)> choose) = 0;
    virtual void inform(const QString &text) = 0;
};

// Updates announced through a signed release feed: "appcast.json" ({"schema":1,"version","displayVersion","page"})
// next to its detached Ed25519 signature "appcast.json.sig" (Base64 of the 64 signature bytes over the exact feed
// bytes). The signature is checked before anything in the feed is read, so a feed from a compromised mirror or a
// network in the middle cannot point the user at another page. Nothing is downloaded or installed: "安装" opens the
// release page, so the relaunch is never postponed from here. Main thread.
class FeedUpdater final : public UpdateFramework {
    Q_OBJECT
public:
    static inline const QString kAutomaticKey = QStringLiteral("update.automaticallyChecks");
    static inline const QString kSkippedKey = QStringLiteral("update.skippedVersion");
    static constexpr qint64 kMaxFeedBytes = 64 * 1024;
    static constexpr Clock::Duration kFirstCheckDelay = std::chrono::seconds(60);
    static constexpr Clock::Duration kCheckInterval = std::chrono::hours(24);

    struct Config {
        QUrl feedUrl;           // the feed; the signature is the same address + ".sig"
        QByteArray publicKey;   // Base64 of the 32-byte Ed25519 public key
        QString currentVersion; // the running version
    };

    FeedUpdater(Config config, Settings &settings, Clock &clock, DesktopServices &desktop, UpdatePrompt &prompt,
                QObject *parent = nullptr);
    ~FeedUpdater() override;

    // Both a feed address and a valid key: otherwise no check ever runs.
    bool isConfigured() const { return m_configured; }

    void setDelegate(UpdateFrameworkDelegate *delegate) override { m_delegate = delegate; }
    void startUpdater() override;
    void checkForUpdates() override;
    bool canCheckForUpdates() const override;
    bool hasFeed() const override { return m_configured; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;

    // -1, 0 or 1; nullopt when either is not a dotted list of numbers.
    static std::optional<int> compareVersions(const QString &a, const QString &b);
    // Whether signature (raw bytes) is a valid Ed25519 signature of data by publicKey (raw 32 bytes).
    static bool verifySignature(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);
    // The feed's update, or the reason it cannot be read in error.
    static std::optional<UpdateItem> parseFeed(const QByteArray &feed, QString *error);

private:
    void scheduleCheck(Clock::Duration delay);
    void runCheck(bool userInitiated);
    QNetworkReply *fetch(const QUrl &url, qint64 maxBytes);
    void feedArrived(bool userInitiated, const QByteArray &feed, const QByteArray &signature);
    void fail(bool userInitiated, const QString &description);
    void offer(const UpdateItem &item);
    void setBusy(bool busy);

    Config m_config;
    QByteArray m_rawKey;
    bool m_configured = false;
    Settings &m_settings;
    Clock &m_clock;
    DesktopServices &m_desktop;
    UpdatePrompt &m_prompt;
    QNetworkAccessManager *m_network;
    UpdateFrameworkDelegate *m_delegate = nullptr;
    bool m_started = false;
    bool m_checking = false;
    bool m_windowOpen = false;
    TimerHandle m_nextCheck;
    QList<QPointer<QNetworkReply>> m_replies;
};
