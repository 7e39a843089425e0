#pragma once

#include "platform/AppCatalog.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Clock;
class WindowSystem;

// Brings a named application to the front: an everyday name (Chinese or English), an application name or an
// identifier. A running application is preferred; otherwise an installed one is started. Main thread.
class AppSwitcher {
public:
    struct Answer {
        bool ok = false;
        QString message;

        bool operator==(const Answer &) const = default;
    };

    // Polls for the front: every 100 ms, 15 times at most.
    static constexpr int pollLimit = 15;

    AppSwitcher(AppCatalog &catalog, WindowSystem &windows, Clock &clock);

    QCoro::Task<Answer> switchTo(QString name);

    // Everyday names and what to try for them: the identifier first, then application names.
    static const QList<QPair<QString, QStringList>> &aliases();
    // The trimmed name, then its alias candidates when the lower-cased name is a key.
    static QStringList candidates(const QString &trimmedName);

    std::optional<RunningApplication> findRunning(const QStringList &candidates) const;
    std::optional<InstalledApplication> findInstalled(const QStringList &candidates) const;
    // True once the application's process owns the active window. The caller keeps app alive until it answers.
    QCoro::Task<bool> waitFrontmost(const RunningApplication &app);

private:
    QCoro::Task<bool> waitUntil(const std::function<bool()> &isFront);
    bool launchedIsFront(const QString &identifier);

    AppCatalog &m_catalog;
    WindowSystem &m_windows;
    Clock &m_clock;
};
