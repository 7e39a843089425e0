/*
 * Provides the steps of a browser sign-in as functions without shared state. A sign-in makes a
 * random state and verifier, opens loginURL() with the state and the verifier's codeChallenge(),
 * and takes the code and state from the returned address through parseCallback(). The verifier
 * itself is not part of the address; it goes out later with the code.
 */
#include "account/AccountSignIn.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace AccountSignIn {

QString base64URL(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomBase64URL(int byteCount)
{
    QByteArray bytes;
    bytes.reserve(byteCount);
    for (int i = 0; i < byteCount; ++i)
        bytes.append(char(QRandomGenerator::system()->generate64() & 0xff));
    return base64URL(bytes);
}

QString codeChallenge(const QString &verifier)
{
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

std::optional<QUrl> loginURL(const QString &baseURL, const QString &state, const QString &challenge)
{
    QUrl url(baseURL + QStringLiteral("/login"), QUrl::StrictMode);
    // An empty base gives "/login", which is a valid URL but a relative one, so validity alone is
    // not enough.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("redirect"), kRedirectURI},
        {QStringLiteral("state"), state},
        {QStringLiteral("challenge"), challenge},
    });
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<Callback> parseCallback(const QString &rawURL)
{
    const qsizetype colon = rawURL.indexOf(QLatin1Char(':'));
    // A position of -1 means no colon and 0 an empty scheme; both are refused.
    if (colon <= 0 || QStringView(rawURL).left(colon) != kCallbackScheme)
        return std::nullopt;
    const QUrl url(rawURL, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QUrlQuery query(url);
    return Callback{query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded),
                    query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)};
}

std::optional<double> accessTokenExpiry(const QString &token)
{
    // Empty pieces are dropped before the count, so a token like "a..b" has two pieces and yields
    // none.
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    // The payload uses the URL-safe alphabet without padding. It is turned into standard base64
    // and filled to a multiple of four: 22 characters get two "=" and become 24.
    QString payload = pieces.at(1);
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0)
        payload.append(QLatin1Char('='));
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue exp = doc.object().value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    return exp.toDouble();
}

} // namespace AccountSignIn
