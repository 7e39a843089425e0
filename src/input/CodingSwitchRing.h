#pragma once

#include "input/SwitchRing.h"
#include "support/Clock.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

// The switch ring over the running coding tools: the first step scans, orders the windows most recently used first
// and highlights one; each further step moves the highlight; 0.65 s after the last step the ring hides and the
// highlighted window is brought forward 0.06 s later and becomes the most recently used. Main thread.
class CodingSwitchRing final : public SwitchRing {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds settleDelay{650};
    static constexpr std::chrono::milliseconds emptyDisplayTime{1100};
    static constexpr std::chrono::milliseconds activationDelay{60};

    struct Services {
        Clock &clock;
        std::function<QCoro::Task<QList<CodingTarget>>()> scan;
        std::function<void(const CodingTarget &)> activate;
        // The process of the active window; none when there is none.
        std::function<std::optional<qint32>()> frontmostPid;
    };

    explicit CodingSwitchRing(Services services, QObject *parent = nullptr);
    ~CodingSwitchRing() override;

    bool scanning() const override { return m_scanning; }
    bool showing() const override { return m_settle.isActive(); }
    void begin(int step) override;
    void move(int step) override;
    void queueSteps(int step) override { m_queuedSteps += step; }
    std::optional<Display> display() const override { return m_display; }

    // Target ids, most recently committed first.
    const QStringList &mru() const { return m_mru; }
    // The scan ordered by recent use; drops from the recent list the ids the scan no longer has.
    QList<CodingTarget> order(const QList<CodingTarget> &scanned);

private:
    QCoro::Task<void> runScan();
    void finishScan(const QList<CodingTarget> &found);
    void armSettle();
    void commit();
    void showEmpty();
    void setDisplay(std::optional<Display> display);

    Services m_s;
    std::optional<Display> m_display;
    QStringList m_mru;
    QList<CodingTarget> m_snapshot;
    int m_cursor = 0;
    TimerHandle m_settle;
    TimerHandle m_emptyDismiss;
    bool m_scanning = false;
    int m_queuedSteps = 0;
};
