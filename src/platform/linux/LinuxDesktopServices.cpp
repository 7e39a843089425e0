#include "platform/linux/LinuxDesktopServices.h"

#include <QDesktopServices>

bool LinuxDesktopServices::openURL(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
