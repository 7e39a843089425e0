/*
 * Checks how a link from outside the program becomes an agent task. The parsing rules are tested
 * directly on ExternalAgentRequest::goalOf, which yields a goal or nothing. The other tests send
 * links through the manager from the fixture: an accepted goal goes to a confirmation, the answer
 * comes back through confirmGate, and only a yes creates a task and a request to the server. While
 * one confirmation is open the manager counts as pending and drops further links, so each test
 * settles the open one before it expects another.
 */
#include "AgentTaskManagerFixture.h"

#include "LogCapture.h"

#include "agent/ExternalAgentRequest.h"

#include <cstring>

namespace {

class ExternalAgentRequestTest : public AgentTaskManagerFixture {};

// Percent-encoding leaves only ASCII characters, so the Latin-1 conversion loses nothing.
QString encoded(const QString &goal)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(goal));
}

} // namespace

TEST_F(ExternalAgentRequestTest, OnlyAStrictLinkWithOneSensibleGoalIsAccepted)
{
    // The limit counts UTF-8 bytes of the decoded goal, not characters. U+4E2D takes 3 bytes, so
    // 5461 of them plus "a" make 16383 + 1 = 16384 and pass, while 5462 make 16386 and fail.
    const QString limit(16384, u'a');
    struct Case {
        QString link;
        std::optional<QString> goal;
    };
    // A plus sign stays a plus and is not read as a space, and outer spaces are kept, though a
    // goal of white space alone is refused. Scheme and host must match in exact lower case. Other
    // parameters are ignored even when their escapes are broken, but a repeated goal is refused
    // even if both values agree.
    const QList<Case> cases = {
        {"quillon://agent?goal=" + encoded("整理下载文件夹"), "整理下载文件夹"},
        {"quillon://agent?source=web&goal=a+b%2Bc", "a+b+c"},
        {"quillon://agent/?goal=x#frag", "x"},
        {"quillon://agent?goal=%20%20padded%20", "  padded "},
        {"quillon://agent?goal=" + limit, limit},
        {"quillon://agent?goal=" + limit + "a", std::nullopt},
        {"quillon://agent?goal=" + encoded(QString(5461, QChar(0x4E2D))) + "a", QString(5461, QChar(0x4E2D)) + "a"},
        {"quillon://agent?goal=" + encoded(QString(5462, QChar(0x4E2D))), std::nullopt},
        {"quillon://agent?goal=a&goal=a", std::nullopt},
        {"quillon://agent?goal=", std::nullopt},
        {"quillon://agent?goal", std::nullopt},
        {"quillon://agent?goal=%20%0A", std::nullopt},
        {"quillon://agent", std::nullopt},
        {"quillon://agent#goal=x", std::nullopt},
        {"quillon://Agent?goal=x", std::nullopt},
        {"QUILLON://agent?goal=x", std::nullopt},
        {"quillon://agents?goal=x", std::nullopt},
        {"quillon://auth?goal=x", std::nullopt},
        {"https://agent?goal=x", std::nullopt},
        {"", std::nullopt},
        // Escapes that are no UTF-8 text, or no escapes at all, give no goal (never one with "�" in it).
        {"quillon://agent?goal=%FF%FE", std::nullopt},
        {"quillon://agent?goal=%ZZ", std::nullopt},
        {"quillon://agent?goal=%E5%BC", std::nullopt},
        {"quillon://agent?goal=%E5%BC%80%", std::nullopt},
        {"quillon://agent?goal=%C0%80", std::nullopt},
        {"quillon://agent?goal=%ED%A0%80", std::nullopt},
        {"quillon://agent?goal=%E5%BC%80", "开"},
        {"quillon://agent?source=%FF&goal=ok", "ok"},
    };
    // The link is cut to 80 characters in the failure message because some cases carry more than
    // 16000.
    for (const Case &c : cases)
        EXPECT_EQ(ExternalAgentRequest::goalOf(c.link), c.goal) << c.link.left(80).toStdString();
}

TEST_F(ExternalAgentRequestTest, TheUserConfirmsTheExactGoalAndOneRequestWaitsAtATime)
{
    manager->handleExternalRequest("quillon://agent?goal=%20%E6%95%B4%E7%90%86%20");
    // The confirmation has to be there as soon as the call returns, since no events are pumped in
    // between. It shows the goal with its outer spaces, exactly as it will run.
    ASSERT_EQ(confirmations, QStringList{" 整理 "});
    EXPECT_TRUE(manager->externalRequests().isPending());
    manager->handleExternalRequest("quillon://agent?goal=%E5%88%A0%E9%99%A4");
    EXPECT_EQ(confirmations.size(), 1) << "a second link while the alert is up is dropped";

    hold();
    confirmGate.resume(true);
    // The answer takes effect only once the event loop turns, so the test has to pump before it
    // looks for the task.
    ASSERT_TRUE(pumpUntil([&] { return !manager->tasks().isEmpty(); }));
    EXPECT_EQ(manager->tasks()[0]->goal(), " 整理 ");
    EXPECT_FALSE(manager->externalRequests().isPending());
    ASSERT_TRUE(pumpUntil([&] { return !server.requests().isEmpty(); }));
    EXPECT_EQ(server.requests()[0].json().value("messages").toArray()[1].toObject().value("content"), " 整理 ")
        << "no context is added to a link's goal";

    // Declining leaves nothing behind; afterwards links are handled again.
    confirmGate = OneShot<bool>();
    // This needs the fresh gate assigned just above, because the first one has already been
    // resumed.
    manager->handleExternalRequest("quillon://agent?goal=%E5%88%A0%E9%99%A4");
    ASSERT_EQ(confirmations.size(), 2);
    confirmGate.resume(false);
    ASSERT_TRUE(pumpUntil([&] { return !manager->externalRequests().isPending(); }));
    EXPECT_EQ(manager->tasks().size(), 1);
    manager->handleExternalRequest("quillon://agent?goal=x&goal=y");
    manager->handleExternalRequest("quillon://agent?goal=x");
    // The link with two goals opens no confirmation and leaves nothing pending, so the count rises
    // from 2 to 3 through the last link alone.
    EXPECT_EQ(confirmations.size(), 3);
}

TEST_F(ExternalAgentRequestTest, ABrokenLinkIsIgnoredAndLogged)
{
    // The two reasons mark two stages: %FF%FE is well-formed escaping whose bytes are no UTF-8,
    // while %ZZ and a lone % already fail as a link.
    const struct {
        const char *link;
        const char *reason;
    } cases[] = {
        {"quillon://agent?goal=%FF%FE", "goal 不是 UTF-8 文本"},
        {"quillon://agent?goal=%E5%BC", "goal 不是 UTF-8 文本"},
        {"quillon://agent?goal=%ZZ", "不是有效的链接"},
        {"quillon://agent?goal=x%", "不是有效的链接"},
    };
    for (const auto &c : cases) {
        // A new capture for each case lets the check below demand exactly one line.
        LogCapture log;
        manager->handleExternalRequest(QString::fromLatin1(c.link));
        EXPECT_TRUE(confirmations.isEmpty()) << c.link;
        EXPECT_FALSE(manager->externalRequests().isPending()) << c.link;
        // The logged length is that of the whole link, and the link itself stays out of the log.
        // The links are ASCII, so strlen gives the same number as the character count: 23 for the
        // last case.
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[ExternalAgentRequest] 忽略无法解析的链接 (%1), 长度 %2")
                                               .arg(QString::fromUtf8(c.reason))
                                               .arg(std::strlen(c.link))})
            << c.link;
    }
    // A link that is well formed but asks for nothing is dropped without a word, as before.
    LogCapture log;
    manager->handleExternalRequest("quillon://agent?goal=a&goal=b");
    manager->handleExternalRequest("quillon://agent?goal=%20");
    EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
}
