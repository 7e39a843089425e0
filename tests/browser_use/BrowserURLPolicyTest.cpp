#include "browser/BrowserURLPolicy.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using BrowserURLPolicy::Rejection;
using RejectionKind = Rejection::Kind;

struct Case {
    const char *input;
    // The rebuilt address, or the rejection.
    std::variant<const char *, RejectionKind> expected;
};

std::variant<QString, RejectionKind> outcome(const QString &input)
{
    try {
        return BrowserURLPolicy::check(input).toString(QUrl::FullyEncoded);
    } catch (const Rejection &rejection) {
        return rejection.kind();
    }
}

TEST(BrowserURLPolicyTest, AdmitsPublicWebAddressesAndRebuildsThem)
{
    const std::vector<Case> cases = {
        // Spaces, upper-case scheme and host and the trailing dot go; path, query and fragment stay as written.
        {"  HTTPS://Example.COM./a%2Fb+c/d?q=a+b%2F&x=1#Frag+%2F  ",
         "https://example.com/a%2Fb+c/d?q=a+b%2F&x=1#Frag+%2F"},
        {"\nhttp://example.com:8080/path\t", "http://example.com:8080/path"},
        {"http://134744072/", "http://8.8.8.8/"},
        {"http://[64:ff9b::808:808]/", "http://[64:ff9b::808:808]/"},
        {"http://[2606:4700:0000:0000:0000:0000:0000:1111]:8443/x?y", "http://[2606:4700::1111]:8443/x?y"},
        {"http://[2606:4700:0:0:0:0:0:ABCD]/", "http://[2606:4700::abcd]/"},
        {"http://localnews.example/", "http://localnews.example/"},
        {"http://100.63.255.255/", "http://100.63.255.255/"},
        {"http://100.128.0.0/", "http://100.128.0.0/"},
        {"http://172.15.0.1/", "http://172.15.0.1/"},
        {"http://172.32.0.1/", "http://172.32.0.1/"},
        {"http://192.0.1.5/", "http://192.0.1.5/"},
        {"http://münchen.de/", "http://xn--mnchen-3ya.de/"},

        {"http://127.1/", RejectionKind::privateOrSpecialHost},
        {"http://0x7f.0.0.1/", RejectionKind::privateOrSpecialHost},
        {"http://2130706433/", RejectionKind::privateOrSpecialHost},
        {"http://%31%32%37.0.0.1/", RejectionKind::invalidURL},
        {"http://１２７.０.０.１/", RejectionKind::privateOrSpecialHost},
        {"http://[::ffff:192.168.1.1]/", RejectionKind::privateOrSpecialHost},
        {"http://[64:ff9b::a00:1]/", RejectionKind::privateOrSpecialHost},
        {"http://[2001:DB8::1]/", RejectionKind::privateOrSpecialHost},
        {"http://[::1]/", RejectionKind::privateOrSpecialHost},
        {"http://[fe80::1]/", RejectionKind::privateOrSpecialHost},
        {"http://[2002:c0a8:0101::1]/", RejectionKind::privateOrSpecialHost},
        {"http://100.64.0.0/", RejectionKind::privateOrSpecialHost},
        {"http://100.127.255.255/", RejectionKind::privateOrSpecialHost},
        {"http://172.16.0.1/", RejectionKind::privateOrSpecialHost},
        {"http://172.31.255.255/", RejectionKind::privateOrSpecialHost},
        {"http://192.0.0.5/", RejectionKind::privateOrSpecialHost},
        {"http://192.0.2.5/", RejectionKind::privateOrSpecialHost},
        {"http://printer.local/", RejectionKind::privateOrSpecialHost},
        {"http://router.lan/", RejectionKind::privateOrSpecialHost},
        {"http://wiki.corp.internal/", RejectionKind::privateOrSpecialHost},
        {"http://localhost.localdomain/", RejectionKind::privateOrSpecialHost},
        {"http://LOCALHOST./", RejectionKind::privateOrSpecialHost},
        {"http://224.0.0.1/", RejectionKind::privateOrSpecialHost},

        {"ftp://example.com/file", RejectionKind::unsupportedScheme},
        {"file:///etc/passwd", RejectionKind::invalidURL},
        {"mailto:someone@example.com", RejectionKind::invalidURL},
        {"example.com/path", RejectionKind::invalidURL},
        {"http://", RejectionKind::invalidURL},
        {"", RejectionKind::invalidURL},
        {"http://exa mple.com/", RejectionKind::invalidURL},
        {"http://user@example.com/", RejectionKind::embeddedCredentials},
        {"https://user:secret@example.com/", RejectionKind::embeddedCredentials},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const auto got = outcome(QString::fromUtf8(c.input));
        if (const auto *url = std::get_if<const char *>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<QString>(got)) << int(std::get<RejectionKind>(got));
            EXPECT_EQ(std::get<QString>(got), QString::fromUtf8(*url));
        } else {
            ASSERT_TRUE(std::holds_alternative<RejectionKind>(got)) << std::get<QString>(got).toStdString();
            EXPECT_EQ(std::get<RejectionKind>(got), std::get<RejectionKind>(c.expected));
        }
    }
}

TEST(BrowserURLPolicyTest, RejectionsCarryTheirTexts)
{
    EXPECT_EQ(Rejection(RejectionKind::invalidURL).message(), QStringLiteral("网址格式无效；请输入完整的 http/https 网址"));
    EXPECT_EQ(Rejection(RejectionKind::unsupportedScheme).message(), QStringLiteral("仅支持完整的 http/https 网址"));
    EXPECT_EQ(Rejection(RejectionKind::embeddedCredentials).message(), QStringLiteral("网址不能内嵌用户名或密码"));
    EXPECT_EQ(Rejection(RejectionKind::privateOrSpecialHost).message(),
              QStringLiteral("默认禁止 localhost、局域网、本机及保留地址"));
}

TEST(BrowserURLPolicyTest, HostsAreReadAsTheCLibraryReadsThem)
{
    EXPECT_EQ(BrowserURLPolicy::normalizeHost(QStringLiteral(" [2001:DB8::1] ")), QStringLiteral("2001:db8::1"));
    EXPECT_EQ(BrowserURLPolicy::normalizeHost(QStringLiteral("Example.COM..")), QStringLiteral("example.com"));
    EXPECT_EQ(BrowserURLPolicy::normalizeHost(QStringLiteral("%31%32%37.0.0.1")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(BrowserURLPolicy::normalizeHost(QStringLiteral("１２７.０.０.１")), QStringLiteral("127.0.0.1"));
    for (const char *host : {"127.1", "0x7f.0.0.1", "2130706433", "0177.0.0.1", "", "[::]", "ip6-localhost",
                             "broadcasthost", "home.arpa", "x.home.arpa", "a.localhost", "fd00::1", "ff02::1",
                             "::10.0.0.1", "64:ff9b:1::a00:1", "100::1", "2001:2::1", "2001:10::1", "2001:2f::1"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(BrowserURLPolicy::isBlockedHost(QString::fromLatin1(host)));
    }
    for (const char *host : {"8.8.8.8", "2606:4700::1111", "2001:30::1", "2002:0808:0808::1", "localhost-news.com"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(BrowserURLPolicy::isBlockedHost(QString::fromLatin1(host)));
    }
    EXPECT_EQ(BrowserURLPolicy::canonicalHost(QStringLiteral("0x08.0x08.8.8")), QStringLiteral("8.8.8.8"));
    EXPECT_EQ(BrowserURLPolicy::canonicalHost(QStringLiteral("2606:4700:0:0:0:0:0:1111")),
              QStringLiteral("2606:4700::1111"));
    EXPECT_EQ(BrowserURLPolicy::canonicalHost(QStringLiteral("example.com")), std::nullopt);
}

} // namespace
