/*
 * Checks how the addresses behind the privacy texts are chosen, and that the two lists of privacy
 * points keep their content and order. The address test writes a server setting, builds an account
 * client over it and asks for a path's URL, which joins either the stored server or the built-in
 * endpoint with that path. The list test reads the points directly and needs neither settings nor
 * client.
 */
#include "TestClock.h"

#include "account/AccountAPIClient.h"
#include "support/Settings.h"
#include "ui/onboarding/PrivacyPoints.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One row: the stored server text, the path asked for and the whole URL that must come out. An
// unset key and a stored empty string are separate inputs, and both must lead to the built-in
// endpoint.
struct ServiceURLCase {
    std::optional<QString> stored; // "account.serverURL"; none leaves it unset
    QString path;
    QString expected; // "builtin" stands for the built-in endpoint
};

} // namespace

TEST(PrivacyPointsTest, ServiceURLFromTheSettingOrTheBuiltInEndpoint)
{
    const QString builtin = AccountAPIClient::kBuiltInEndpoint;
    const QList<ServiceURLCase> cases{
        {std::nullopt, QStringLiteral("/privacy"), builtin + QStringLiteral("/privacy")},
        {QString(), QStringLiteral("/terms"), builtin + QStringLiteral("/terms")},
        {QStringLiteral("https://h"), QStringLiteral("/privacy"), QStringLiteral("https://h/privacy")},
        {QStringLiteral("https://h/"), QStringLiteral("/privacy"), QStringLiteral("https://h/privacy")},
        // Exactly one slash goes.
        {QStringLiteral("https://h//"), QStringLiteral("/privacy"), QStringLiteral("https://h//privacy")},
        {QStringLiteral("http://127.0.0.1:8080/base"), QStringLiteral("/terms"),
         QStringLiteral("http://127.0.0.1:8080/base/terms")},
        // Texts that form no address a browser can open.
        {QStringLiteral("not a url"), QStringLiteral("/privacy"), builtin + QStringLiteral("/privacy")},
        {QStringLiteral("h"), QStringLiteral("/privacy"), builtin + QStringLiteral("/privacy")},
        {QStringLiteral("https://exa mple.com"), QStringLiteral("/terms"), builtin + QStringLiteral("/terms")},
        {QStringLiteral("https://"), QStringLiteral("/privacy"), builtin + QStringLiteral("/privacy")},
    };
    for (const ServiceURLCase &c : cases) {
        // A new folder and settings file for each row, so a server stored by one row cannot reach
        // the next, unset or not.
        QTemporaryDir dir;
        Settings settings(dir.filePath(QStringLiteral("settings.json")));
        TestClock clock;
        if (c.stored)
            settings.setValue(AccountAPIClient::kServerURLKey, *c.stored);
        // A test endpoint of the client does not change the fallback: the product's own endpoint is the fallback.
        AccountAPIClient client(settings, clock);
        EXPECT_EQ(PrivacyPoints::serviceURL(client, c.path).toString(), c.expected)
            << c.stored.value_or(QStringLiteral("<unset>")).toStdString();
    }
}

TEST(PrivacyPointsTest, TheTwoListsInOrder)
{
    QStringList titles;
    for (const PrivacyPoints::Point &p : PrivacyPoints::points())
        titles << p.title;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("不拿你的内容训练模型"), QStringLiteral("你的内容不留在服务器"),
                                   QStringLiteral("历史留在你的电脑")}));
    EXPECT_EQ(PrivacyPoints::points().first().symbol, QStringLiteral("checkmark.shield"));
    // ASSERT rather than EXPECT: the lines below index up to 4, which is out of range in a shorter
    // list.
    ASSERT_EQ(PrivacyPoints::aboutPoints().size(), 5);
    EXPECT_EQ(PrivacyPoints::aboutPoints().at(3).symbol, QStringLiteral("key"));
    EXPECT_EQ(PrivacyPoints::aboutPoints().at(4).title, QStringLiteral("同账号同步数字统计"));
}
