#include "agent/tools/PresentControl.h"

#include "platform/WindowSystem.h"
#include "support/Log.h"
#include "support/Text.h"

const QHash<QString, PresentControl::Profile> &PresentControl::profiles() const
{
    static const QHash<QString, Profile> none;
    return none;
}

QCoro::Task<PresentControl::Outcome> PresentControl::perform(Action, bool)
{
    co_return Outcome{false, QStringLiteral("演示控制暂不可用")};
}

std::optional<PresentControl::SlideshowWindow> PresentControl::slideshowWindow(WindowSystem &windows, qint32 pid)
{
    if (pid < 1)
        return std::nullopt;
    const QList<QRect> screens = windows.screens();
    for (const DesktopWindow &w : windows.windows()) {
        if (w.pid != pid || !w.normal || !w.title.isEmpty() || w.geometry.isEmpty())
            continue;
        for (const QRect &screen : screens)
            if (screen.width() - 2 <= w.geometry.width() && screen.height() - 2 <= w.geometry.height())
                return SlideshowWindow{w.id, w.onScreen};
    }
    return std::nullopt;
}

std::optional<QString> PresentControl::frontDocumentTitle(WindowSystem &windows, qint32 pid)
{
    std::optional<DesktopWindow> chosen;
    qint64 chosenArea = 0;
    for (const DesktopWindow &w : windows.windows()) {
        if (w.pid != pid || !w.normal || w.title.isEmpty() || w.geometry.width() <= 300)
            continue;
        const qint64 area = qint64(w.geometry.width()) * w.geometry.height();
        // Of equal areas the window nearer the front wins.
        if (!chosen || area > chosenArea) {
            chosen = w;
            chosenArea = area;
        }
    }
    if (!chosen)
        return std::nullopt;
    return Text::firstGraphemes(chosen->title, 60);
}

std::optional<quint32> PresentControl::windowSpace(WindowSystem &windows, quint64 window)
{
    for (const DesktopWindow &w : windows.windows())
        if (w.id == window) {
            if (!w.desktop || *w.desktop == DesktopWindow::allDesktops)
                return std::nullopt;
            return w.desktop;
        }
    return std::nullopt;
}

std::optional<quint32> PresentControl::currentSpace(WindowSystem &windows)
{
    return windows.currentDesktop();
}

void PresentControl::switchToWindowSpace(WindowSystem &windows, quint64 window)
{
    const auto space = windowSpace(windows, window);
    if (space && windows.currentDesktop()) {
        Log::write(QStringLiteral("[Present] 切到放映窗口 %1 所在 Space %2").arg(window).arg(*space));
        windows.switchToDesktop(*space);
        return;
    }
    Log::write(QStringLiteral("[Present] SkyLight 不可用或查不到窗口 %1 的 Space, 无法直达放映").arg(window));
}
