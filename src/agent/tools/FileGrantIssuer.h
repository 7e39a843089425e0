#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// A one-shot permission for the browser to upload one file the user handed to a task.
struct FileGrant {
    QString id; // the one-time file_grant_id
    QUrl url;   // the file

    bool operator==(const FileGrant &) const = default;
};

// Issues upload grants for files a task received; the browser side's grant store answers this.
class FileGrantIssuer {
public:
    virtual ~FileGrantIssuer() = default;
    // One grant for each file accepted, in the order of the files; files not accepted get none. Main thread.
    virtual QList<FileGrant> issue(const QList<QUrl> &files, const QString &taskID) = 0;
};

// Issues nothing: stands in while no browser side can take uploads.
class NoFileGrants final : public FileGrantIssuer {
public:
    QList<FileGrant> issue(const QList<QUrl> &, const QString &) override { return {}; }
};
