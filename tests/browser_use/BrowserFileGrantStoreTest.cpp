/*
 * Checks how grants for local files are issued, checked, spent, expired and revoked. The fixture
 * creates real files in a temporary directory, because issuing looks at the disk, and gives the
 * store a test clock, so that expiry is reached by advancing time instead of waiting. Tests take a
 * grant's id from issueGrants and pass it back with a task id. Checking a grant and spending it
 * are separate calls, consume and markUsed, and much of what is tested here lies in the order of
 * those two calls.
 */
#include "browser/BrowserFileGrantStore.h"
#include "browser/BrowserFileGrantError.h"

#include "TestClock.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = BrowserFileGrantError::Kind;

class BrowserFileGrantStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The file has to be on disk before its URL is handed to the store, since a path that does not
    // exist yields no grant.
    QUrl file(const QString &name)
    {
        writeFileBytes(m_dir.filePath(name), "data");
        return QUrl::fromLocalFile(m_dir.filePath(name));
    }

    // The error kind of a consume, none when it returned the grant.
    std::optional<Kind> consumeError(const QString &id, const QString &taskID)
    {
        // Turns the throwing call into a value, so that success and the kinds of failure can be
        // compared in one EXPECT_EQ. An exception of another type passes through and fails the
        // test.
        try {
            m_store.consume(id, taskID);
        } catch (const BrowserFileGrantError &error) {
            return error.kind();
        }
        return std::nullopt;
    }

    QTemporaryDir m_dir;
    TestClock m_clock;
    // Declared after m_clock because members are built in declaration order and the store is
    // constructed from the clock.
    BrowserFileGrantStore m_store{m_clock};
};

TEST_F(BrowserFileGrantStoreTest, IssuesOneGrantPerExistingFileInOrder)
{
    const QUrl a = file(QStringLiteral("a.pdf"));
    const QUrl b = file(QStringLiteral("b.txt"));
    QDir(m_dir.path()).mkdir(QStringLiteral("folder"));
    const QUrl folder = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("folder")));
    const QUrl missing = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing")));
    ASSERT_TRUE(QFile::link(a.toLocalFile(), m_dir.filePath(QStringLiteral("link"))));
    const QUrl link = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("link")));

    EXPECT_TRUE(m_store.issueGrants({}, QStringLiteral("T")).isEmpty());
    // A folder, a missing path and a web address are skipped without an error, so a list with
    // nothing usable gives an empty result.
    EXPECT_TRUE(
        m_store.issueGrants({folder, missing, QUrl(QStringLiteral("https://example.com/a.pdf"))}, QStringLiteral("T"))
            .isEmpty());

    // Four entries give three grants: the folder drops out and the rest keep their order. The link
    // is not merged with a, although both lead to the same file.
    const auto grants = m_store.issueGrants({b, folder, a, link}, QStringLiteral("T"));
    ASSERT_EQ(grants.size(), 3);
    // Expected paths are made canonical as well, because the temporary directory may itself be
    // reached through a symbolic link.
    const QString canonicalA = QFileInfo(a.toLocalFile()).canonicalFilePath();
    EXPECT_EQ(grants[0].url, QUrl::fromLocalFile(QFileInfo(b.toLocalFile()).canonicalFilePath()));
    EXPECT_EQ(grants[1].url, QUrl::fromLocalFile(canonicalA));
    EXPECT_EQ(grants[2].url, QUrl::fromLocalFile(canonicalA)); // the link's target
    EXPECT_NE(grants[0].id, grants[1].id);
    EXPECT_EQ(grants[0].id, grants[0].id.toUpper());
    EXPECT_EQ(grants[0].expiresAt, m_clock.now().addSecs(600));
    EXPECT_FALSE(grants[0].used);

    // The issuer the agent's file-request tool uses hands out the same grants.
    FileGrantIssuer &issuer = m_store;
    // Issued through the base interface but consumed through the store, which shows that both work
    // on the same set of grants.
    const auto issued = issuer.issue({a, missing}, QStringLiteral("T"));
    ASSERT_EQ(issued.size(), 1);
    EXPECT_EQ(m_store.consume(issued[0].id, QStringLiteral("T")).url, issued[0].url);
}

TEST_F(BrowserFileGrantStoreTest, AGrantServesItsTaskOnceUntilItExpires)
{
    const QString id = m_store.issueGrants({file(QStringLiteral("a.pdf"))}, QStringLiteral("T")).value(0).id;
    EXPECT_EQ(consumeError(id, QStringLiteral("T")), std::nullopt);
    EXPECT_EQ(consumeError(id, QStringLiteral("T")), std::nullopt); // checking does not spend it
    // A grant held by another task gives the same error as an id that was never issued.
    EXPECT_EQ(consumeError(id, QStringLiteral("other")), Kind::notFound);
    EXPECT_EQ(consumeError(QStringLiteral("unknown"), QStringLiteral("T")), Kind::notFound);

    // Marking under the wrong task id changes nothing, so the grant still works for T afterwards.
    m_store.markUsed(id, QStringLiteral("other"));
    EXPECT_EQ(consumeError(id, QStringLiteral("T")), std::nullopt);
    m_store.markUsed(id, QStringLiteral("T"));
    EXPECT_EQ(consumeError(id, QStringLiteral("T")), Kind::alreadyUsed);

    // A spent grant is remembered until it expires: at 599 s it still reports alreadyUsed, and at
    // 599 + 1 = 600 s it is notFound. The moment of expiry itself already counts as expired.
    m_clock.advance(std::chrono::seconds(599));
    EXPECT_EQ(consumeError(id, QStringLiteral("T")), Kind::alreadyUsed);
    m_clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(consumeError(id, QStringLiteral("T")), Kind::notFound);

    const QString fresh = m_store.issueGrants({file(QStringLiteral("b.pdf"))}, QStringLiteral("T")).value(0).id;
    m_clock.advance(std::chrono::seconds(600));
    EXPECT_EQ(consumeError(fresh, QStringLiteral("T")), Kind::notFound); // unspent, expired all the same
}

TEST_F(BrowserFileGrantStoreTest, MovedFileIsMissingOnceThenGone)
{
    const QUrl a = file(QStringLiteral("a.pdf"));
    const QString id = m_store.issueGrants({a}, QStringLiteral("T")).value(0).id;
    // The grant is tied to the path, so renaming the file makes it missing even though its content
    // still exists.
    ASSERT_TRUE(QFile::rename(a.toLocalFile(), m_dir.filePath(QStringLiteral("moved.pdf"))));
    // Caught by hand because the message is checked too, and consumeError passes on just the kind.
    try {
        m_store.consume(id, QStringLiteral("T"));
        FAIL() << "no error";
    } catch (const BrowserFileGrantError &error) {
        EXPECT_EQ(error.kind(), Kind::fileMissing);
        EXPECT_EQ(error.message(), QStringLiteral("用户选择的文件已经被移动或删除"));
    }
    // Reporting the missing file also dropped the grant, so the second attempt no longer finds it.
    EXPECT_EQ(consumeError(id, QStringLiteral("T")), Kind::notFound);
}

TEST_F(BrowserFileGrantStoreTest, RevokeRemovesOnlyThatTasksGrants)
{
    const QString spent = m_store.issueGrants({file(QStringLiteral("a"))}, QStringLiteral("T")).value(0).id;
    const QString open = m_store.issueGrants({file(QStringLiteral("b"))}, QStringLiteral("T")).value(0).id;
    const QString other = m_store.issueGrants({file(QStringLiteral("c"))}, QStringLiteral("U")).value(0).id;
    // Without the revoke this grant would answer alreadyUsed, so notFound below proves that spent
    // grants are removed along with open ones.
    m_store.markUsed(spent, QStringLiteral("T"));
    m_store.revoke(QStringLiteral("T"));
    EXPECT_EQ(consumeError(spent, QStringLiteral("T")), Kind::notFound);
    EXPECT_EQ(consumeError(open, QStringLiteral("T")), Kind::notFound);
    EXPECT_EQ(consumeError(other, QStringLiteral("U")), std::nullopt);
}

} // namespace
