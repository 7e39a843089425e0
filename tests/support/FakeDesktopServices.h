#pragma once

#include "platform/DesktopServices.h"

#include <QList>

// Records every address it is asked to open; answers with `opens`.
class FakeDesktopServices final : public DesktopServices {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url);
        return opens;
    }

    QList<QUrl> opened;
    bool opens = true;
};
