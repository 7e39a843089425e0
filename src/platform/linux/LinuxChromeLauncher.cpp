/*
 * Looks for a Chrome or Chromium executable afresh at each request and starts it detached, so a
 * browser installed while the application runs is found without a restart. Default-handler
 * requests go to the desktop services object instead, which is held by reference and must outlive
 * the launcher.
 */
#include "platform/linux/LinuxChromeLauncher.h"

#include "platform/DesktopServices.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

LinuxChromeLauncher::LinuxChromeLauncher(DesktopServices &desktop)
    : m_desktop(desktop)
{}

std::optional<QString> LinuxChromeLauncher::chromeExecutable()
{
    for (const char *name : {"google-chrome", "google-chrome-stable", "chromium"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return std::nullopt;
}

bool LinuxChromeLauncher::isChromeInstalled()
{
    return chromeExecutable().has_value();
}

bool LinuxChromeLauncher::openInChrome(const QUrl &url)
{
    const std::optional<QString> executable = chromeExecutable();
    // True means that the process was started, not that the page opened. Without an executable the
    // && stops before the empty optional is dereferenced.
    return executable && QProcess::startDetached(*executable, {url.toString(QUrl::FullyEncoded)});
}

bool LinuxChromeLauncher::openWithDefault(const QUrl &url)
{
    return m_desktop.openURL(url);
}
