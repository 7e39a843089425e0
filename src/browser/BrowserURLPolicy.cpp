/*
 * Decides whether an address may be opened, and in which form. The check function parses the text
 * strictly, then tests scheme, credentials and host, throwing a Rejection at the first failure.
 * The host passes through normalizeHost before isBlockedHost compares it with the special names
 * and the IPv4 and IPv6 ranges. An admitted URL is rebuilt from that same normalized host, so the
 * address returned is the one that was tested. The functions share only constant name tables.
 */
#include "browser/BrowserURLPolicy.h"

#include <QByteArray>
#include <QStringList>

#include <array>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace BrowserURLPolicy {

namespace {

using Kind = Rejection::Kind;

QString describe(Kind kind)
{
    switch (kind) {
    case Kind::invalidURL:
        return QStringLiteral("网址格式无效；请输入完整的 http/https 网址");
    case Kind::unsupportedScheme:
        return QStringLiteral("仅支持完整的 http/https 网址");
    case Kind::embeddedCredentials:
        return QStringLiteral("网址不能内嵌用户名或密码");
    case Kind::privateOrSpecialHost:
        return QStringLiteral("默认禁止 localhost、局域网、本机及保留地址");
    }
    // Reached when a kind has no case above; the message is then empty, so a new kind needs its
    // own case.
    return {};
}

// These are compared with the whole name. home.arpa is listed here because the suffix ".home.arpa"
// needs something before its dot.
const QStringList &specialNames()
{
    static const QStringList names{QStringLiteral("localhost"), QStringLiteral("localhost.localdomain"),
                                   QStringLiteral("ip6-localhost"), QStringLiteral("broadcasthost"),
                                   QStringLiteral("home.arpa")};
    return names;
}

const QStringList &specialSuffixes()
{
    static const QStringList suffixes{QStringLiteral(".localhost"),   QStringLiteral(".local"),
                                      QStringLiteral(".localdomain"), QStringLiteral(".internal"),
                                      QStringLiteral(".lan"),         QStringLiteral(".home.arpa")};
    return suffixes;
}

std::optional<in_addr> parseIPv4(const QString &host)
{
    in_addr address{};
    const QByteArray bytes = host.toLatin1();
    // A name with characters outside Latin-1 was folded to "?" above and reads as no address: it is a name.
    if (host.isEmpty() || bytes.contains('\0') || ::inet_aton(bytes.constData(), &address) == 0)
        return std::nullopt;
    return address;
}

// Expects the address without square brackets, which normalizeHost removes.
std::optional<in6_addr> parseIPv6(const QString &host)
{
    in6_addr address{};
    const QByteArray bytes = host.toLatin1();
    if (host.isEmpty() || bytes.contains('\0') || ::inet_pton(AF_INET6, bytes.constData(), &address) != 1)
        return std::nullopt;
    return address;
}

bool isBlockedIPv4(quint8 a, quint8 b, quint8 c)
{
    return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 0 && (c == 0 || c == 2)) ||
           (a == 192 && b == 88 && c == 99) || (a == 192 && b == 168) || (a == 198 && (b == 18 || b == 19)) ||
           (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113) || a >= 224;
}

// Both ends are included, and the indexes must stay within the 16 address bytes.
bool allZero(const quint8 *bytes, int from, int to)
{
    for (int i = from; i <= to; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

bool isBlockedIPv6(const in6_addr &address)
{
    const quint8 *b = address.s6_addr;
    if (allZero(b, 0, 15))
        return true;
    if (allZero(b, 0, 14) && b[15] == 1)
        return true;
    if (b[0] == 0xFC || b[0] == 0xFD || b[0] == 0xFF)
        return true;
    if (b[0] == 0xFE && b[1] >= 0x80)
        return true;
    // Addresses that carry an IPv4 address: the IPv4 ranges decide.
    if (allZero(b, 0, 11) || (allZero(b, 0, 9) && b[10] == 0xFF && b[11] == 0xFF))
        return isBlockedIPv4(b[12], b[13], b[14]);
    // The IPv4 address sits in the last four bytes: 64:ff9b::7f00:1 yields 127, 0, 0 and is
    // blocked.
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B;
    if (nat64 && (allZero(b, 4, 11) || (b[4] == 0x00 && b[5] == 0x01 && allZero(b, 6, 11))))
        return isBlockedIPv4(b[12], b[13], b[14]);
    // 6to4 keeps the IPv4 address right after the 2002 prefix, so 2002:7f00:1:: is judged as
    // 127.0.0.x.
    if (b[0] == 0x20 && b[1] == 0x02)
        return isBlockedIPv4(b[2], b[3], b[4]);
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8)
        return true;
    if (b[0] == 0x01 && allZero(b, 1, 7))
        return true;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x02 && b[4] == 0x00 && b[5] == 0x00)
        return true;
    // Joins the second 16-bit group, high byte first: 2001:20:: gives 0 * 256 + 32 = 0x20, inside
    // the blocked span.
    const int block = b[2] * 256 + b[3];
    return b[0] == 0x20 && b[1] == 0x01 && block >= 0x0010 && block <= 0x002F;
}

} // namespace

Rejection::Rejection(Kind kind)
    : AppError(describe(kind))
    , m_kind(kind)
{}

QString normalizeHost(const QString &host)
{
    // A host may arrive percent-encoded or in full-width forms; both would hide an address from the checks.
    QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(host.toUtf8()))
                       .normalized(QString::NormalizationForm_KC)
                       .trimmed()
                       .toLower();
    if (text.startsWith(u'[') && text.endsWith(u']') && text.size() >= 2)
        text = text.mid(1, text.size() - 2);
    // A trailing dot only marks a name as fully qualified; left in place, "localhost." would miss
    // the exact comparison.
    while (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

bool isBlockedHost(const QString &host)
{
    // Normalizing again lets callers pass a raw host. For check it changes nothing through
    // decoding, as a host still holding a percent sign is refused beforehand.
    const QString normalized = normalizeHost(host);
    if (normalized.isEmpty())
        return true;
    if (specialNames().contains(normalized))
        return true;
    for (const QString &suffix : specialSuffixes()) {
        if (normalized.endsWith(suffix))
            return true;
    }
    if (const std::optional<in_addr> v4 = parseIPv4(normalized)) {
        const quint32 value = ntohl(v4->s_addr);
        return isBlockedIPv4(quint8(value >> 24), quint8(value >> 16), quint8(value >> 8));
    }
    if (const std::optional<in6_addr> v6 = parseIPv6(normalized))
        return isBlockedIPv6(*v6);
    return false;
}

std::optional<QString> canonicalHost(const QString &normalizedHost)
{
    if (const std::optional<in_addr> v4 = parseIPv4(normalizedHost)) {
        const quint32 value = ntohl(v4->s_addr);
        return QStringLiteral("%1.%2.%3.%4")
            .arg(value >> 24)
            .arg((value >> 16) & 0xFF)
            .arg((value >> 8) & 0xFF)
            .arg(value & 0xFF);
    }
    if (const std::optional<in6_addr> v6 = parseIPv6(normalizedHost)) {
        std::array<char, INET6_ADDRSTRLEN> buffer{};
        if (::inet_ntop(AF_INET6, &*v6, buffer.data(), socklen_t(buffer.size())) != nullptr)
            return QString::fromLatin1(buffer.data());
    }
    return std::nullopt;
}

QUrl check(const QString &text)
{
    // Strict parsing: a tolerant parse would quietly repair what the model wrote into another address.
    QUrl url(text.trimmed(), QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid())
        throw Rejection(Kind::invalidURL);
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty())
        throw Rejection(Kind::invalidURL);
    // The ACE form: an internationalised name is checked as the name that is looked up.
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        throw Rejection(Kind::invalidURL);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Rejection(Kind::unsupportedScheme);
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        throw Rejection(Kind::embeddedCredentials);
    const QString normalized = normalizeHost(host);
    // A host of dots alone ends up empty here, and a percent sign that survives decoding points to
    // a doubly encoded host.
    if (normalized.isEmpty() || normalized.contains(u'%'))
        throw Rejection(Kind::invalidURL);
    if (isBlockedHost(normalized))
        throw Rejection(Kind::privateOrSpecialHost);

    url.setScheme(scheme);
    url.setHost(canonicalHost(normalized).value_or(normalized), QUrl::StrictMode);
    // Replacing the host can itself fail strict parsing, so validity is tested once more before
    // the URL is handed out.
    if (!url.isValid() || url.host().isEmpty())
        throw Rejection(Kind::invalidURL);
    return url;
}

} // namespace BrowserURLPolicy
