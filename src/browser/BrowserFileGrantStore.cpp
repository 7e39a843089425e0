/*
 * Keeps the grants in one hash keyed by grant id and answers the upload tool from it. consume
 * checks a grant and markUsed spends it, so the caller can ask the user between the two and a
 * declined upload leaves the grant usable. Expired grants go when prune runs, at each issue and
 * consume; there is no timer.
 */
#include "browser/BrowserFileGrantStore.h"

#include "browser/BrowserFileGrantError.h"
#include "browser/BrowserMessages.h"

#include <QFileInfo>

BrowserFileGrantStore::BrowserFileGrantStore(Clock &clock)
    : m_clock(clock)
{}

QList<BrowserFileGrantStore::Grant> BrowserFileGrantStore::issueGrants(const QList<QUrl> &urls, const QString &taskID)
{
    prune();
    QList<Grant> issued;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo file(url.toLocalFile());
        // Empty when the path does not exist; links are resolved, so the grant names the file itself.
        const QString canonical = file.canonicalFilePath();
        if (canonical.isEmpty() || QFileInfo(canonical).isDir())
            continue;
        Grant grant{BrowserMessages::newID(), taskID, QUrl::fromLocalFile(canonical),
                    m_clock.now().addSecs(lifetime.count()), false};
        m_grants.insert(grant.id, grant);
        issued.append(grant);
    }
    return issued;
}

QList<FileGrant> BrowserFileGrantStore::issue(const QList<QUrl> &files, const QString &taskID)
{
    QList<FileGrant> grants;
    for (const Grant &grant : issueGrants(files, taskID))
        grants.append({grant.id, grant.url});
    return grants;
}

BrowserFileGrantStore::Grant BrowserFileGrantStore::consume(const QString &id, const QString &taskID)
{
    prune();
    const auto it = m_grants.constFind(id);
    // Another task's grant gets the same error as an unknown id, so the caller cannot tell that it
    // exists.
    if (it == m_grants.constEnd() || it->taskID != taskID)
        throw BrowserFileGrantError::notFound();
    if (it->used)
        throw BrowserFileGrantError::alreadyUsed();
    if (!QFileInfo::exists(it->url.toLocalFile())) {
        // Dropped at once: a second try with this id then reports notFound, not fileMissing.
        m_grants.erase(it);
        throw BrowserFileGrantError::fileMissing();
    }
    return *it;
}

void BrowserFileGrantStore::markUsed(const QString &id, const QString &taskID)
{
    const auto it = m_grants.find(id);
    // The spent grant stays in the hash until it expires or is revoked, so reusing it reports
    // alreadyUsed.
    if (it != m_grants.end() && it->taskID == taskID)
        it->used = true;
}

void BrowserFileGrantStore::revoke(const QString &taskID)
{
    m_grants.removeIf([&](const auto &entry) { return entry.value().taskID == taskID; });
}

void BrowserFileGrantStore::prune()
{
    const QDateTime now = m_clock.now();
    m_grants.removeIf([&](const auto &entry) { return entry.value().expiresAt <= now; });
}
