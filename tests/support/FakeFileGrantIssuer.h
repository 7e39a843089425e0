#pragma once

#include "agent/tools/FileGrantIssuer.h"

// Grants the files whose names are in `accepted`, with ids "grant-1", "grant-2", ...; records every request.
class FakeFileGrantIssuer final : public FileGrantIssuer {
public:
    QList<FileGrant> issue(const QList<QUrl> &files, const QString &taskID) override
    {
        requests.append({files, taskID});
        QList<FileGrant> grants;
        for (const QUrl &file : files) {
            if (accepted.contains(file.fileName()))
                grants.append({QStringLiteral("grant-%1").arg(++m_issued), file});
        }
        return grants;
    }

    struct Request {
        QList<QUrl> files;
        QString taskID;
    };
    QList<Request> requests;
    QStringList accepted;

private:
    int m_issued = 0;
};
