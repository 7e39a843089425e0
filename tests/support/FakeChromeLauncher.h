#pragma once

#include "platform/ChromeLauncher.h"

#include <QList>

// Records every address it is asked to open, and how; `installed` says whether Chrome is there.
class FakeChromeLauncher final : public ChromeLauncher {
public:
    bool isChromeInstalled() override { return installed; }
    bool openInChrome(const QUrl &url) override
    {
        inChrome.append(url);
        return installed;
    }
    bool openWithDefault(const QUrl &url) override
    {
        withDefault.append(url);
        return true;
    }

    bool installed = true;
    QList<QUrl> inChrome;
    QList<QUrl> withDefault;
};
