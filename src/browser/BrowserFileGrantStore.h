#pragma once

#include "agent/tools/FileGrantIssuer.h"
#include "support/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>

// One-shot grants to upload a file the user picked for a task. Held in memory only; main thread.
class BrowserFileGrantStore final : public FileGrantIssuer {
public:
    struct Grant {
        QString id; // upper-case UUID, the grant id the model sees
        QString taskID;
        QUrl url; // the file, links resolved
        QDateTime expiresAt;
        bool used = false;

        bool operator==(const Grant &) const = default;
    };

    static constexpr std::chrono::seconds lifetime{600};

    explicit BrowserFileGrantStore(Clock &clock);

    // One grant per existing file that is not a folder, in input order; anything else is skipped.
    QList<Grant> issueGrants(const QList<QUrl> &urls, const QString &taskID);
    QList<FileGrant> issue(const QList<QUrl> &files, const QString &taskID) override;
    // Checks a grant before use without spending it; throws BrowserFileGrantError.
    Grant consume(const QString &id, const QString &taskID);
    // Spends the grant; a grant of another task or an unknown id is left alone.
    void markUsed(const QString &id, const QString &taskID);
    // Removes every grant of the task.
    void revoke(const QString &taskID);

private:
    void prune();

    Clock &m_clock;
    QHash<QString, Grant> m_grants;
};
