#pragma once

#include "platform/DesktopServices.h"

// Through the desktop's own launcher (xdg-open and the portal behind QDesktopServices).
class LinuxDesktopServices final : public DesktopServices {
public:
    bool openURL(const QUrl &url) override;
};
