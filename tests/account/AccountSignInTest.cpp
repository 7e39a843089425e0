#include "AccountTestSupport.h"

#include "account/AccountSignIn.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QString tokenWithPayload(const QByteArray &payload)
{
    return AccountSignIn::base64URL(R"({"alg":"HS256"})") + "." + AccountSignIn::base64URL(payload) + ".c2lnbmF0dXJl";
}

} // namespace

TEST(AccountSignInTest, ChallengeIsTheS256OfTheVerifier)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(AccountSignIn::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(AccountSignIn::base64URL(QByteArray::fromHex("fbff3e")), "-_8-") << "URL-safe alphabet";
    EXPECT_EQ(AccountSignIn::base64URL("a"), "YQ") << "no padding";
}

TEST(AccountSignInTest, RandomValuesHaveTheirLengthsAndDiffer)
{
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString state = AccountSignIn::randomBase64URL(16);
        const QString verifier = AccountSignIn::randomBase64URL(32);
        EXPECT_EQ(state.size(), 22);
        EXPECT_EQ(verifier.size(), 43);
        EXPECT_EQ(AccountSignIn::codeChallenge(verifier).size(), 43);
        for (const QChar c : QString(state + verifier))
            EXPECT_TRUE(c.isLetterOrNumber() || c == '-' || c == '_') << QString(c).toStdString();
        seen.insert(state);
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 40);
}

TEST(AccountSignInTest, LoginURLHasItsThreeQueryItemsInOrder)
{
    struct Case {
        QString base;
        std::optional<QString> url;
    };
    const Case cases[] = {
        {"https://acc.example.com", "https://acc.example.com/login?redirect=quillon://auth&state=S-1_x&challenge=C"},
        {"http://127.0.0.1:8080/base",
         "http://127.0.0.1:8080/base/login?redirect=quillon://auth&state=S-1_x&challenge=C"},
        {"https://acc.example.com/?old=1&x=2",
         "https://acc.example.com/?redirect=quillon://auth&state=S-1_x&challenge=C"},
        {"http://bad host", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto url = AccountSignIn::loginURL(c.base, "S-1_x", "C");
        ASSERT_EQ(url.has_value(), c.url.has_value()) << c.base.toStdString();
        if (url) {
            EXPECT_EQ(url->toString(QUrl::FullyEncoded), *c.url) << c.base.toStdString();
        }
    }
}

TEST(AccountSignInTest, CallbackSchemeIsExactAndCaseSensitive)
{
    struct Case {
        QString raw;
        std::optional<AccountSignIn::Callback> expected;
    };
    const Case cases[] = {
        {"quillon://auth?code=abc&state=xyz", AccountSignIn::Callback{"abc", "xyz"}},
        {"quillon://elsewhere/path?state=xyz&code=abc", AccountSignIn::Callback{"abc", "xyz"}},
        {"quillon://auth?code=a%2Bb%20c&state=s&code=second", AccountSignIn::Callback{"a+b c", "s"}},
        {"quillon://auth?state=xyz", AccountSignIn::Callback{"", "xyz"}},
        {"quillon://auth?code=&state", AccountSignIn::Callback{"", ""}},
        {"QUILLON://auth?code=abc&state=xyz", std::nullopt},
        {"Quillon://auth?code=abc&state=xyz", std::nullopt},
        {"quillonx://auth?code=abc&state=xyz", std::nullopt},
        {"https://auth?code=abc&state=xyz", std::nullopt},
        {"//auth?code=abc", std::nullopt},
        {"quillon", std::nullopt},
        {"quillon://auth?code=abc&state=xyz%zz", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto callback = AccountSignIn::parseCallback(c.raw);
        ASSERT_EQ(callback.has_value(), c.expected.has_value()) << c.raw.toStdString();
        if (callback) {
            EXPECT_EQ(callback->code, c.expected->code) << c.raw.toStdString();
            EXPECT_EQ(callback->state, c.expected->state) << c.raw.toStdString();
        }
    }
}

TEST(AccountSignInTest, ExpiryIsTheExpOfTheTokensPayload)
{
    struct Case {
        const char *name;
        QString token;
        std::optional<double> exp;
    };
    const Case cases[] = {
        {"whole seconds", tokenWithPayload(R"({"sub":"1","exp":1767225600})"), 1767225600.0},
        {"fraction", tokenWithPayload(R"({"exp":1767225600.5})"), 1767225600.5},
        {"URL-safe payload", tokenWithPayload(R"({"exp":1,"n":"??>>"})"), 1.0},
        {"empty pieces dropped", "." + tokenWithPayload(R"({"exp":7})").replace(".", "..") + ".", 7.0},
        {"no exp", tokenWithPayload(R"({"sub":"1"})"), std::nullopt},
        {"exp as text", tokenWithPayload(R"({"exp":"1767225600"})"), std::nullopt},
        {"payload an array", tokenWithPayload("[1]"), std::nullopt},
        {"payload not JSON", tokenWithPayload("exp"), std::nullopt},
        {"payload not base64", "a.e*p.c", std::nullopt},
        {"two pieces", AccountSignIn::base64URL("{}") + "." + AccountSignIn::base64URL(R"({"exp":1})"), std::nullopt},
        {"four pieces", tokenWithPayload(R"({"exp":1})") + ".x", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountSignIn::accessTokenExpiry(c.token), c.exp) << c.name;
}
