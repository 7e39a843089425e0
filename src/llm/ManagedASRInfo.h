#pragma once

#include "support/Clock.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class AccountAPIClient;

// Which recognition protocol and model the hosted proxy speaks, asked of the account service and kept for five
// minutes. A failed query answers with the last answer, whatever its age, or with DashScope's "fun-asr-realtime".
// Main thread; two overlapping queries may both ask the service, and the later answer is kept.
class ManagedASRInfo {
public:
    enum class Proto { dashscope, volc };

    struct Info {
        Proto protocol = Proto::dashscope;
        QString model;

        bool operator==(const Info &) const = default;
    };

    static constexpr Clock::Duration kTTL = std::chrono::seconds(300);
    static inline const QString kPath = QStringLiteral("/v1/proxy/asr/info");

    ManagedASRInfo(AccountAPIClient &client, Clock &clock);

    const std::optional<Info> &cached() const { return m_cached; }
    const std::optional<QDateTime> &fetchedAt() const { return m_fetchedAt; }
    // The next info() asks the service again (after a hosted stream error); the answer stays as the fallback.
    void clearFetchedAt() { m_fetchedAt.reset(); }

    // Never fails.
    QCoro::Task<Info> info(QString accessToken);

    static Info fallback() { return Info{Proto::dashscope, QStringLiteral("fun-asr-realtime")}; }

private:
    AccountAPIClient &m_client;
    Clock &m_clock;
    std::optional<Info> m_cached;
    std::optional<QDateTime> m_fetchedAt;
};
