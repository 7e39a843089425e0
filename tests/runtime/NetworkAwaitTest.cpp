/*
 * Runs awaitReply() against a local server that never answers, so a wait ends by the cancel token
 * or by the test clock. await() turns the outcome into a word in a string owned by the test, and
 * an empty string means the wait is still going on.
 */
#include "TestClock.h"
#include "TestUtil.h"

#include "support/AppError.h"
#include "support/NetworkAwait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Accepts connections and never answers, so a request stays pending until we end it.
class SilentServer {
public:
    // Port 0 lets the system pick a free port, which url() then reads back.
    SilentServer() { server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort())); }
    QTcpServer server;
};

QCoro::Task<void> await(QNetworkReply *reply, CancelToken token, Clock *clock, Clock::Duration timeout,
                        QString &result)
{
    try {
        const auto outcome = co_await awaitReply(reply, token, clock, timeout);
        result = outcome == ReplyOutcome::timedOut ? QStringLiteral("timedOut") : QStringLiteral("finished");
    } catch (const CancelledError &) {
        result = QStringLiteral("cancelled");
    }
}

} // namespace

TEST(NetworkAwaitTest, CancelAbortsTheReplyWithCancelledErrorAndTimeoutIsToldApart)
{
    SilentServer server;
    QNetworkAccessManager nam;
    TestClock clock;

    CancelToken token;
    QString cancelResult;
    // The test owns the reply and the coroutine borrows the raw pointer. Declared after the
    // manager, the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> first(nam.get(QNetworkRequest(server.url())));
    auto a = await(first.get(), token, &clock, 60s, cancelResult);
    token.cancel();
    ASSERT_TRUE(pumpUntil([&] { return !cancelResult.isEmpty(); }));
    EXPECT_EQ(cancelResult, "cancelled");

    QString timeoutResult;
    std::unique_ptr<QNetworkReply> second(nam.get(QNetworkRequest(server.url())));
    auto b = await(second.get(), CancelToken(), &clock, 60s, timeoutResult);
    drainEvents();
    // 59 of 60 seconds must not end the wait; the last second below does.
    clock.advance(59s);
    drainEvents();
    EXPECT_TRUE(timeoutResult.isEmpty());
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return !timeoutResult.isEmpty(); }));
    EXPECT_EQ(timeoutResult, "timedOut");
    // Both waits used this clock, so neither the cancelled nor the timed-out one may leave its
    // timer behind.
    EXPECT_EQ(clock.pendingCount(), 0);
}
