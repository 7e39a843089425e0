#pragma once

#include "stores/AgentEntry.h"
#include "stores/AgentHistoryRow.h"
#include "ui/main-window/history/AgentRunLog.h"

#include <QDialog>
#include <QList>

class DesktopServices;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SheetPlacement;
class StoreIO;

// The sheet of one past agent run: goal, summary, the latest plan and the readable lines of its session log, with the
// raw detail in debug mode. Window-modal over its parent; present it with open(). It writes nothing: each showing reads
// the log file once, on the store I/O queue, and fills the plan and lines when the read is done (a long run's log
// must not hold up the window). It opens centred over its window and inside the screen. Main thread.
class AgentHistoryDetailSheet : public QDialog {
    Q_OBJECT
public:
    // All required.
    struct Services {
        StoreIO &io;              // where the log is read
        DesktopServices &desktop; // reveals the log file
        AgentRunLog::DescribeCall describeCall;
    };

    static constexpr int kWidth = 560;
    static constexpr int kMaxHeight = 760;

    AgentHistoryDetailSheet(const AgentHistoryRow &row, bool debugVerbose, Services services,
                            QWidget *parent = nullptr);

    const AgentHistoryRow &row() const { return m_row; }
    bool debugVerbose() const { return m_debugVerbose; }
    const QList<AgentEntry> &entries() const { return m_entries; }

    // The date and time line under the goal.
    static QString metaText(const AgentHistoryRow &row, bool debugVerbose);

Q_SIGNALS:
    // A read of the log has been shown (also when the file could not be read).
    void entriesLoaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void setEntries(QList<AgentEntry> entries);
    void rebuildPlan();
    void rebuildEntries();

    AgentHistoryRow m_row;
    bool m_debugVerbose;
    Services m_services;
    QList<AgentEntry> m_entries;
    quint64 m_generation = 0;
    SheetPlacement *m_placement = nullptr;
    QScrollArea *m_scroll = nullptr;
    // The buttons, below the scrolling content so that they always show.
    QWidget *m_footer = nullptr;
    QWidget *m_plan = nullptr;
    QWidget *m_entryList = nullptr;
};
