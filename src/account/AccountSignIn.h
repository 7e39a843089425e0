#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The pure pieces of the browser sign-in with a proof key (S256 of RFC 7636): the random state and verifier, the
// challenge, the sign-in page address, the reading of the address the browser returns through our URL scheme, and the
// expiry of an access token.
namespace AccountSignIn {

// The value of "redirect": where the sign-in page returns to.
inline const QString kRedirectURI = QStringLiteral("quillon://auth");
inline const QString kCallbackScheme = QStringLiteral("quillon");

// URL-safe base64 (RFC 4648 section 5) without the trailing "=".
QString base64URL(const QByteArray &bytes);

// byteCount bytes of the system's secure random source, each the low eight bits of a fresh 64-bit value, in
// base64URL (16 bytes: 22 characters, 32 bytes: 43).
QString randomBase64URL(int byteCount);

// base64URL of the SHA-256 of the verifier's UTF-8 bytes.
QString codeChallenge(const QString &verifier);

// baseURL + "/login" with exactly the query redirect, state, challenge in this order (any query of the base is
// replaced); none when the text is no URL.
std::optional<QUrl> loginURL(const QString &baseURL, const QString &state, const QString &challenge);

struct Callback {
    QString code;  // empty when missing
    QString state; // empty when missing
};

// Reads an address opened through our URL scheme: none unless its scheme is exactly "quillon" in the raw text (case
// matters, so it is checked before QUrl lower-cases it) and the text parses. The first "code" and "state" items.
std::optional<Callback> parseCallback(const QString &rawURL);

// The "exp" of an access token read as a JSON Web Token without checking its signature, in seconds since 1970
// (fractions count); none when the token is not three pieces, the payload does not decode or "exp" is not a number.
std::optional<double> accessTokenExpiry(const QString &token);

} // namespace AccountSignIn
