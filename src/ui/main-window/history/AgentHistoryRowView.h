#pragma once

#include "stores/AgentHistoryRow.h"
#include "ui/main-window/history/AgentRunLog.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

// The colour of a status tint in the widget's palette.
QColor agentStatusColor(AgentStatusTint tint, const QWidget *widget);
// The dimmest text colour of the run views (dates, counts, the label column).
QColor agentTertiaryColor(const QWidget *widget);

// One past agent run in the history list: status mark, goal cut at the tail, the counts in debug mode, start time and
// a chevron. The whole rectangle opens the run: a click calls onOpen once (a double click too: its second click does
// not open a second time). Holds no state beyond what it was built with. Main thread.
class AgentHistoryRowView : public QWidget {
    Q_OBJECT
public:
    AgentHistoryRowView(const AgentHistoryRow &row, bool debugVerbose, std::function<void()> onOpen,
                        QWidget *parent = nullptr);

    const AgentHistoryRow &row() const { return m_row; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void open(quint64 timestamp);

    AgentHistoryRow m_row;
    std::function<void()> m_onOpen;
    bool m_pressed = false;
    std::optional<quint64> m_lastOpen; // event time of the last opening
};
