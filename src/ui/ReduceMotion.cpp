#include "ui/ReduceMotion.h"

#include "support/Settings.h"

#include "support/QueueFuture.h"

#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <mutex>

namespace ReduceMotion {

bool isOn(const Settings &settings, const std::function<std::optional<bool>()> &desktopAnimations)
{
    if (const std::optional<bool> own = settings.boolValue(QString::fromLatin1(kSettingKey)))
        return *own;
    const std::optional<bool> animations = desktopAnimations ? desktopAnimations() : std::nullopt;
    return animations.has_value() && !*animations;
}

namespace {

// gsettings is another program: it can be slow to start on a busy machine, or hang on a stuck dconf. It is asked once,
// on a worker, and until it has answered the desktop's switch counts as unknown (animations as the application's own
// switch says, else on), so a HUD shown meanwhile never waits for it.
enum Answer : int { notYet, animationsOn, animationsOff, none };
std::atomic<int> g_answer{notYet};
std::once_flag g_asked;

std::optional<bool> askGsettings()
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(tool, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                         QStringLiteral("enable-animations")});
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    const QByteArray out = process.readAllStandardOutput().trimmed();
    if (out == "true")
        return true;
    if (out == "false")
        return false;
    return std::nullopt;
}

} // namespace

void askGnomeAnimations()
{
    std::call_once(g_asked, [] {
        workerPool().start([] {
            const std::optional<bool> answer = askGsettings();
            g_answer = !answer ? none : *answer ? animationsOn : animationsOff;
        });
    });
}

std::optional<bool> gnomeAnimations()
{
    askGnomeAnimations();
    switch (g_answer.load()) {
    case animationsOn:
        return true;
    case animationsOff:
        return false;
    default:
        return std::nullopt;
    }
}

} // namespace ReduceMotion
