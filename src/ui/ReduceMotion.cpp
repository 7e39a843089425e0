#include "ui/ReduceMotion.h"

#include "support/Settings.h"

#include <QProcess>
#include <QStandardPaths>

namespace ReduceMotion {

bool isOn(const Settings &settings, const std::function<std::optional<bool>()> &desktopAnimations)
{
    if (const std::optional<bool> own = settings.boolValue(QString::fromLatin1(kSettingKey)))
        return *own;
    const std::optional<bool> animations = desktopAnimations ? desktopAnimations() : std::nullopt;
    return animations.has_value() && !*animations;
}

std::optional<bool> gnomeAnimations()
{
    static const std::optional<bool> answer = []() -> std::optional<bool> {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (tool.isEmpty())
            return std::nullopt;
        QProcess process;
        process.start(tool, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                             QStringLiteral("enable-animations")});
        if (!process.waitForFinished(1000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            process.kill();
            return std::nullopt;
        }
        const QByteArray out = process.readAllStandardOutput().trimmed();
        if (out == "true")
            return true;
        if (out == "false")
            return false;
        return std::nullopt;
    }();
    return answer;
}

} // namespace ReduceMotion
