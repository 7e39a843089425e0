#pragma once

#include "ui/assistant/AssistantPanelEnvironment.h"
#include "ui/assistant/HintRow.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class AgentTask;
class AgentTaskBoard;
class AssistantPresentation;
class AssistantProgressLine;
class PanelLabel;
class PlainTextButton;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The card of one agent task inside the assistant's speech bubble: a few lines on what the task does, what it
// needs from the user or how it ended, and every control with which the user answers or steers it (allow or deny,
// files, the full result, the details, another task, stop or close). Files dropped anywhere on the card go to the
// task. It reads the task, the manager and the model, writes the model's expansion, selection and reading flags and
// calls the manager for every action. Main thread.
class AgentResponseBubble final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kPreviewLength = 72;
    static constexpr qsizetype kGoalLimit = 120;
    static constexpr qsizetype kPlanLineLimit = 80;
    static constexpr qsizetype kDetailSteps = 5;
    static constexpr qsizetype kPlanLines = 3;
    static constexpr int kSectionSpacing = 10;

    AgentResponseBubble(AgentTask *task, AgentTaskBoard *manager, AssistantPresentation &presentation,
                        AssistantPanelEnvironment environment, QWidget *parent = nullptr);
    ~AgentResponseBubble() override;

    AgentTask *task() const;
    // Another task in the same card: the full result, the details and the reading flag start folded.
    void setTask(AgentTask *task);

    // The sentence the card says for its task; none when it says nothing.
    std::optional<QString> replyText() const;
    QList<HintRow::Segment> hintSegments() const;

    bool resultExpanded() const { return m_resultExpanded; }
    // The model's reading flag follows, so an open full result keeps a finished task on screen.
    void setResultExpanded(bool on);
    bool dropTargeted() const { return m_dropTargeted; }

    // The "more" menu as it opens now.
    QMenu *actionsMenu();
    // Re-reads the task, the manager and the model.
    void render();

Q_SIGNALS:
    void dropTargetedChanged(bool on);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void build();
    void subscribe();
    void fillMenu();
    void toggleDetails();
    void setDropTargeted(bool on);
    void renderWorking(bool show);
    void renderDetails(bool show);
    // One line of the working line's or the details' list: a step row, or a plan line when objectName says so.
    struct Row {
        QString objectName;
        bool failed = false;
        bool done = false;
        bool runningTask = false;
        QString text;
        bool operator==(const Row &) const = default;
    };
    // Rebuilds the rows only when they differ from those shown, so a re-render keeps unchanged rows in place.
    void setRows(QVBoxLayout *layout, QList<Row> &shown, const QList<Row> &rows);
    QWidget *makeRow(const Row &row);

    QPointer<AgentTask> m_task;
    QPointer<AgentTaskBoard> m_manager;
    QPointer<AssistantPresentation> m_presentation;
    AssistantPanelEnvironment m_env;
    bool m_resultExpanded = false;
    bool m_dropTargeted = false;
    QList<QMetaObject::Connection> m_taskConnections;

    PlainTextButton *m_goalButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QWidget *m_working = nullptr;
    QVBoxLayout *m_workingRows = nullptr;
    QList<Row> m_shownWorkingRows;
    AssistantProgressLine *m_progress = nullptr;
    QString m_progressTaskID;
    PanelLabel *m_reply = nullptr;
    PanelLabel *m_echo = nullptr;
    PanelLabel *m_stopPoint = nullptr;
    QWidget *m_approval = nullptr;
    PanelLabel *m_approvalDetail = nullptr;
    QWidget *m_fileRequest = nullptr;
    PanelLabel *m_dropHint = nullptr;
    QWidget *m_fullResult = nullptr;
    PlainTextButton *m_fullResultToggle = nullptr;
    PanelLabel *m_fullResultText = nullptr;
    QWidget *m_details = nullptr;
    PanelLabel *m_detailGoal = nullptr;
    QVBoxLayout *m_detailRows = nullptr;
    QList<Row> m_shownDetailRows;
    HintRow *m_hints = nullptr;
};
