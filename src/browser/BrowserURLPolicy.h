#pragma once

#include "support/AppError.h"

#include <QString>
#include <QUrl>

#include <optional>

// Which addresses the agent may open in the user's browser: complete http and https addresses without embedded
// credentials whose host is not local, private or otherwise special. Pure; any thread.
namespace BrowserURLPolicy {

class Rejection : public AppError {
public:
    enum class Kind { invalidURL, unsupportedScheme, embeddedCredentials, privateOrSpecialHost };

    explicit Rejection(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The admitted address rebuilt with a lower-case scheme and a canonical host; port, path, query and fragment as
// given. Throws Rejection: the first that applies of invalid, scheme, credentials, host.
QUrl check(const QString &text);

// Percent-decoded, width-folded (NFKC), trimmed and lower-cased, without enclosing brackets and trailing dots.
QString normalizeHost(const QString &host);
// Local and special names, private and reserved IPv4 and IPv6 addresses in any form the C library reads.
bool isBlockedHost(const QString &host);
// An IPv4 host as four decimal bytes, an IPv6 host in its compressed form; none for a name.
std::optional<QString> canonicalHost(const QString &normalizedHost);

} // namespace BrowserURLPolicy
