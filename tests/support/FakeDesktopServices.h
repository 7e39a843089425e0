/*
 * Each call logs its argument in a list of its own before it answers, so a test with `opens` set
 * to false still sees what was asked while the caller meets a failure.
 */
#pragma once

#include "platform/DesktopServices.h"

#include <QList>
#include <QStringList>

// Records every address it is asked to open; answers with `opens`.
class FakeDesktopServices final : public DesktopServices {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url);
        return opens;
    }

    bool reveal(const QString &path) override
    {
        revealed.append(path);
        return opens;
    }

    bool openTextFile(const QString &path) override
    {
        textFiles.append(path);
        return opens;
    }

    QList<QUrl> opened;
    QStringList revealed;
    QStringList textFiles;
    bool opens = true;
};
