/*
 * Answers which protocol and model the hosted recogniser uses, from memory while the last answer
 * is fresh, else from the account service, and hides a failure behind an older answer or a fixed
 * one.
 */
#include "llm/ManagedASRInfo.h"

#include "account/AccountAPIClient.h"
#include "support/Text.h"

ManagedASRInfo::ManagedASRInfo(AccountAPIClient &client, Clock &clock)
    : m_client(client)
    , m_clock(clock)
{}

QCoro::Task<ManagedASRInfo::Info> ManagedASRInfo::info(QString accessToken)
{
    // Copies: GCC 12 moves from an lvalue named in co_return even when it is a member.
    if (m_cached && m_fetchedAt && m_fetchedAt->msecsTo(m_clock.now()) < kTTL.count())
        co_return Info(*m_cached);
    try {
        const auto reply = co_await m_client.request<AccountAPIClient::ASRInfo>(
            QStringLiteral("GET"), kPath, std::nullopt, std::nullopt, accessToken);
        const Proto protocol =
            Text::lowercased(reply.protocol_) == QLatin1String("volc") ? Proto::volc : Proto::dashscope;
        // Stored only once the reply is in, so a failed query leaves the previous answer and its
        // time untouched.
        m_cached = Info{protocol, reply.model};
        m_fetchedAt = m_clock.now();
        co_return Info(*m_cached);
    } catch (...) {
    }
    co_return m_cached ? Info(*m_cached) : fallback();
}
