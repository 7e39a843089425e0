/*
 * Shows one task as a card: its goal, progress, reply, requests to the user, details and key
 * hints. build creates the sections once; render then fills, shows or hides them from the current
 * state of the task, the board and the presentation, whose signals lead back to it. Clicks and
 * drops are passed to the board or the presentation, while the card itself keeps just small view
 * state such as the opened result and the drag highlight. The task can be swapped by setTask,
 * which moves the signal connections along with it.
 */
#include "ui/assistant/AgentResponseBubble.h"

#include "agent/AgentTask.h"
#include "agent/AgentTaskBoard.h"
#include "agent/AssistantActivity.h"
#include "agent/AssistantPresentation.h"
#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/assistant/AgentFace.h"
#include "ui/assistant/AgentKeyHints.h"
#include "ui/assistant/AssistantPanelWidgets.h"
#include "ui/assistant/AssistantProgressLine.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using Kind = AgentTask::Status::Kind;

namespace {

// The plan status that renderDetails lists; steps with another status are left out.
const QString kPending = QStringLiteral("pending");

// True while an approval, a question or a file request is open. It hides the working line and
// disables switching to another task in the menu.
bool waitsForUser(const AgentTask &task)
{
    return task.pendingApproval() || task.pendingQuestion() || task.pendingInput();
}

// Makes a named container that takes ownership of the layout. It is not yet placed in the card:
// the caller adds it, and the order of those calls sets the order of the sections. Margins are
// zero, so the gaps between sections come from the card's own spacing.
QWidget *bubbleSection(QWidget *parent, const QString &objectName, QBoxLayout *layout, int spacing)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(objectName);
    widget->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

QPushButton *standardButton(const QString &objectName, const QString &text, bool tinted, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Without a focus policy, neither a click nor Tab moves the keyboard focus to the button.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AssistantPanelStyle::font(AssistantPanelStyle::kDefaultFontSize));
    const QColor lime = AgentFace::lime;
    // Alpha runs from 0 to 255 here, so 36 is a faint fill of about 14 % and 60 a stronger one of
    // about 24 % while pressed. The tinted button darkens the lime instead.
    button->setStyleSheet(
        tinted ? QStringLiteral("QPushButton { background: %1; color: black; border: none; border-radius: 5px; "
                                "padding: 3px 12px; } QPushButton:pressed { background: %2; }")
                     .arg(lime.name(), lime.darker(115).name())
               : QStringLiteral("QPushButton { background: rgba(255,255,255,36); color: rgba(255,255,255,240); "
                                "border: none; border-radius: 5px; padding: 3px 12px; } "
                                "QPushButton:pressed { background: rgba(255,255,255,60); }"));
    return button;
}

// Menu texts are plain: an ampersand in a goal is not a mnemonic.
QString menuText(const QString &text)
{
    QString escaped = text;
    // Qt shows a doubled ampersand as one: "A & B" becomes "A && B" and reads as "A & B" in the
    // menu.
    escaped.replace(u'&', QStringLiteral("&&"));
    // A goal of several lines becomes a single menu line.
    escaped.replace(u'\n', u' ');
    return escaped;
}

} // namespace

AgentResponseBubble::AgentResponseBubble(AgentTask *task, AgentTaskBoard *manager, AssistantPresentation &presentation,
                                         AssistantPanelEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_task(task)
    , m_manager(manager)
    , m_presentation(&presentation)
    , m_env(std::move(environment))
{
    m_env.require("AgentResponseBubble");
    setObjectName(QStringLiteral("agentResponseBubble"));
    setAcceptDrops(true);
    // The widgets must exist before the first render, which uses them without null checks, so
    // build comes ahead of the connections and of render.
    build();
    connect(&presentation, &AssistantPresentation::changed, this, &AgentResponseBubble::render);
    // A card may be made without a board. It still renders, but then has no key hints, and its
    // approval and file buttons do nothing.
    if (manager) {
        connect(manager, &AgentTaskBoard::tasksChanged, this, &AgentResponseBubble::render);
        connect(manager, &AgentTasks::answeringByVoiceChanged, this, &AgentResponseBubble::render);
    }
    subscribe();
    render();
}

AgentTask *AgentResponseBubble::task() const
{
    return m_task;
}

AgentResponseBubble::~AgentResponseBubble()
{
    // Leaving the panel ends the reading: a finished task may depart again.
    if (m_presentation) {
        // The flag is cleared before refresh, so the refresh already works with the new value.
        m_presentation->setReadingDetails(false);
        m_presentation->refresh();
    }
}

// Creates every section once, from top to bottom. Texts that depend on the task and the visibility
// of the sections are left to render, so a new section needs both a place here and a rule there,
// including the branch of render that hides everything.
void AgentResponseBubble::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSectionSpacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // 1. Header: the goal (a click opens the details) and the "more" menu.
    auto *headerLayout = new QHBoxLayout;
    QWidget *header = bubbleSection(this, QStringLiteral("agentCardHeader"), headerLayout, 8);
    m_goalButton =
        new PlainTextButton(QStringLiteral("agentCardGoalButton"), 10, AssistantPanelStyle::white(0.45), header);
    m_goalButton->setFillsWidth(true);
    m_goalButton->setToolTip(QStringLiteral("查看完整指令与过程"));
    connect(m_goalButton, &QAbstractButton::clicked, this, &AgentResponseBubble::toggleDetails);
    m_menuButton = new QToolButton(header);
    m_menuButton->setObjectName(QStringLiteral("agentCardMenuButton"));
    m_menuButton->setAccessibleName(QStringLiteral("更多操作"));
    m_menuButton->setIcon(IconRegistry::icon(QStringLiteral("ellipsis"), AssistantPanelStyle::white(0.5)));
    setSymbolIconSize(m_menuButton, 12);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFocusPolicy(Qt::NoFocus);
    // The button has no action of its own; a press opens the menu at once.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 1px; } "
                                               "QToolButton::menu-indicator { image: none; width: 0; }"));
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("agentCardMenu"));
    m_menuButton->setMenu(m_menu);
    // The menu is filled just before it opens, so its entries match the tasks and the running
    // state of that moment.
    connect(m_menu, &QMenu::aboutToShow, this, &AgentResponseBubble::fillMenu);
    headerLayout->addWidget(m_goalButton, 1);
    headerLayout->addWidget(m_menuButton, 0, Qt::AlignVCenter);
    layout->addWidget(header);

    // 2. Working line: the progress sentence while the details are open, else the latest key actions.
    auto *workingLayout = new QVBoxLayout;
    m_working = bubbleSection(this, QStringLiteral("agentCardWorking"), workingLayout, 6);
    workingLayout->addWidget(
        new PanelLabel(QStringLiteral("agentCardWorkingText"), 14, AssistantPanelStyle::white(0.94), m_working));
    // Item 0 is the label added just above. renderWorking relies on it staying first, because it
    // inserts the progress line at index 1, between this label and the step rows.
    static_cast<QLabel *>(workingLayout->itemAt(0)->widget())->setText(QStringLiteral("正在处理…"));
    m_workingRows = new QVBoxLayout;
    m_workingRows->setContentsMargins(0, 0, 0, 0);
    m_workingRows->setSpacing(4);
    workingLayout->addLayout(m_workingRows);
    layout->addWidget(m_working);

    // 3.–5. Reply, spoken answer, where a failed task stopped.
    m_reply = new PanelLabel(QStringLiteral("agentCardReply"), 14,
                             AssistantPanelStyle::white(AssistantPanelStyle::kDefaultTextOpacity), this);
    m_reply->setSelectable(true);
    layout->addWidget(m_reply);
    m_echo = new PanelLabel(QStringLiteral("agentCardVoiceEcho"), 11, AssistantPanelStyle::white(0.6), this);
    m_echo->setMaxLines(2);
    layout->addWidget(m_echo);
    m_stopPoint = new PanelLabel(QStringLiteral("agentCardStopPoint"), 11, AssistantPanelStyle::white(0.65), this);
    layout->addWidget(m_stopPoint);

    // 6. Approval: its detail and the two answers. There is no "always" button; the key hints offer it.
    auto *approvalLayout = new QVBoxLayout;
    m_approval = bubbleSection(this, QStringLiteral("agentCardApproval"), approvalLayout, 8);
    m_approvalDetail = new PanelLabel(QStringLiteral("agentCardApprovalDetail"), 11,
                                      AssistantPanelStyle::white(AssistantPanelStyle::kDefaultTextOpacity), m_approval);
    m_approvalDetail->setFont(AssistantPanelStyle::monospaceFont(11));
    m_approvalDetail->setSelectable(true);
    approvalLayout->addWidget(m_approvalDetail);
    auto *answers = new QHBoxLayout;
    answers->setSpacing(6);
    QPushButton *allow =
        standardButton(QStringLiteral("agentCardAllowButton"), QStringLiteral("允许"), true, m_approval);
    QPushButton *deny =
        standardButton(QStringLiteral("agentCardDenyButton"), QStringLiteral("拒绝"), false, m_approval);
    // The two answers differ in the second argument, true to allow and false to refuse; the third
    // is false for both. The board and the task are tested at the click, since either may have
    // gone since the button was made.
    connect(allow, &QPushButton::clicked, this, [this] {
        if (m_manager && m_task)
            m_manager->resolveApproval(m_task.data(), true, false);
    });
    connect(deny, &QPushButton::clicked, this, [this] {
        if (m_manager && m_task)
            m_manager->resolveApproval(m_task.data(), false, false);
    });
    answers->addWidget(allow);
    answers->addWidget(deny);
    answers->addStretch(1);
    approvalLayout->addLayout(answers);
    layout->addWidget(m_approval);

    // 7. File request.
    auto *fileLayout = new QVBoxLayout;
    m_fileRequest = bubbleSection(this, QStringLiteral("agentCardFileRequest"), fileLayout, 6);
    auto *fileButtons = new QHBoxLayout;
    fileButtons->setSpacing(6);
    QPushButton *choose =
        standardButton(QStringLiteral("agentCardChooseFilesButton"), QStringLiteral("选择文件"), false, m_fileRequest);
    QPushButton *clipboard =
        standardButton(QStringLiteral("agentCardClipboardButton"), QStringLiteral("用剪贴板"), false, m_fileRequest);
    connect(choose, &QPushButton::clicked, this, [this] {
        if (m_manager && m_task)
            m_manager->chooseFiles(m_task.data());
    });
    connect(clipboard, &QPushButton::clicked, this, [this] {
        if (m_manager && m_task)
            m_manager->provideClipboard(m_task.data());
    });
    fileButtons->addWidget(choose);
    fileButtons->addWidget(clipboard);
    fileButtons->addStretch(1);
    fileLayout->addLayout(fileButtons);
    // The hint's text changes while files hover over the card, so render sets it.
    m_dropHint = new PanelLabel(QStringLiteral("agentCardDropHint"), 11, AgentFace::lime, m_fileRequest);
    fileLayout->addWidget(m_dropHint);
    layout->addWidget(m_fileRequest);

    // 8. The whole result of a long answer.
    auto *fullLayout = new QVBoxLayout;
    m_fullResult = bubbleSection(this, QStringLiteral("agentCardFullResult"), fullLayout, 6);
    m_fullResultToggle =
        new PlainTextButton(QStringLiteral("agentCardFullResultToggle"), 11, AgentFace::lime, m_fullResult);
    // The button's label is set in render, from the same flag that this click flips.
    connect(m_fullResultToggle, &QAbstractButton::clicked, this, [this] { setResultExpanded(!m_resultExpanded); });
    m_fullResultText =
        new PanelLabel(QStringLiteral("agentCardFullResultText"), AssistantPanelStyle::kDefaultFontSize,
                       AssistantPanelStyle::white(AssistantPanelStyle::kDefaultTextOpacity), m_fullResult);
    m_fullResultText->setSelectable(true);
    fullLayout->addWidget(m_fullResultToggle, 0, Qt::AlignLeft);
    fullLayout->addWidget(m_fullResultText);
    layout->addWidget(m_fullResult);

    // 9. Details: the whole goal, the recent steps and the next plan lines.
    auto *detailsLayout = new QVBoxLayout;
    m_details = bubbleSection(this, QStringLiteral("agentCardDetails"), detailsLayout, 6);
    auto *divider = new QFrame(m_details);
    divider->setObjectName(QStringLiteral("agentCardDetailsDivider"));
    divider->setFixedHeight(1);
    // The line is the widget's own background, one pixel high: the palette's Window colour paints
    // only when the background is filled automatically.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, AssistantPanelStyle::white(0.08));
    divider->setPalette(dividerPalette);
    detailsLayout->addWidget(divider);
    m_detailGoal =
        new PanelLabel(QStringLiteral("agentCardDetailGoal"), 11, AssistantPanelStyle::white(0.7), m_details);
    m_detailGoal->setSelectable(true);
    detailsLayout->addWidget(m_detailGoal);
    m_detailRows = new QVBoxLayout;
    m_detailRows->setContentsMargins(0, 0, 0, 0);
    m_detailRows->setSpacing(4);
    detailsLayout->addLayout(m_detailRows);
    auto *fold =
        new PlainTextButton(QStringLiteral("agentCardFoldDetails"), 11, AssistantPanelStyle::white(0.55), m_details);
    fold->setText(QStringLiteral("收起详情"));
    // Folding goes through the same toggle as a click on the goal, so both act on the
    // presentation's one expanded flag.
    connect(fold, &QAbstractButton::clicked, this, &AgentResponseBubble::toggleDetails);
    detailsLayout->addWidget(fold, 0, Qt::AlignLeft);
    layout->addWidget(m_details);

    // 10. The keys that answer what the task waits for.
    m_hints = new HintRow(this);
    m_hints->setObjectName(QStringLiteral("agentCardHints"));
    layout->addWidget(m_hints);
}

// Moves the task connections to the current task. The old ones are cut first; otherwise a task no
// longer shown would keep causing renders, and repeated calls would add duplicates. Call it after
// each change of m_task; without a task the list stays empty.
void AgentResponseBubble::subscribe()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_taskConnections))
        disconnect(connection);
    m_taskConnections.clear();
    if (!m_task)
        return;
    // These signals take no arguments, so one loop over member pointers can connect them all to
    // render. A new task property shown on the card needs its change signal in this list.
    for (void (AgentTask::*signal)() :
         {&AgentTask::statusChanged, &AgentTask::planChanged, &AgentTask::stepsChanged, &AgentTask::liveTextChanged,
          &AgentTask::pendingApprovalChanged, &AgentTask::pendingInputChanged, &AgentTask::pendingQuestionChanged})
        m_taskConnections.append(connect(m_task.data(), signal, this, &AgentResponseBubble::render));
}

void AgentResponseBubble::setTask(AgentTask *task)
{
    if (task == m_task)
        return;
    // Tasks are compared by id, not by address. A new object with the same id keeps the opened
    // result and details; another id, or a change to or from no task, folds them.
    const bool otherTask = !m_task || !task || m_task->id() != task->id();
    // The task and its connections are replaced before the presentation is refreshed, so a render
    // set off by that refresh already reads the new task.
    m_task = task;
    subscribe();
    if (otherTask) {
        m_resultExpanded = false;
        if (m_presentation) {
            m_presentation->setExpanded(false);
            m_presentation->setReadingDetails(false);
            m_presentation->refresh();
        }
    }
    render();
}

// Picks the main text of the card; no value hides the label. A running task shows its open
// request, in the same order as the key hints: approval, question, input. With none of them it has
// no reply, and the working line is shown instead.
std::optional<QString> AgentResponseBubble::replyText() const
{
    if (!m_task)
        return std::nullopt;
    const AgentTask &task = *m_task;
    switch (task.status().kind) {
    case Kind::running:
        if (const auto &approval = task.pendingApproval())
            return QStringLiteral("这一步需要你确认：\n") + approval->title;
        if (const auto &question = task.pendingQuestion())
            return question->text;
        if (const auto &input = task.pendingInput())
            return input->purpose;
        return std::nullopt;
    case Kind::done: {
        const QString &result = task.liveText();
        if (result.isEmpty())
            return QStringLiteral("好了，已经处理完了。");
        // The opened result stands in its own section below, so the preview is dropped and the
        // text does not appear twice.
        if (m_resultExpanded)
            return std::nullopt;
        // The length is counted in graphemes, so the cut does not split an emoji or an accented
        // letter. A result of exactly kPreviewLength graphemes is shown whole; one more and the
        // last is replaced by "…".
        if (Text::graphemeCount(result) > kPreviewLength)
            return Text::firstGraphemes(result, kPreviewLength) + QStringLiteral("…");
        return result;
    }
    case Kind::cancelled:
        return QStringLiteral("好，停下了。");
    case Kind::failed:
        return QStringLiteral("这次没能完成。\n") + task.status().message;
    }
    return std::nullopt;
}

QList<HintRow::Segment> AgentResponseBubble::hintSegments() const
{
    if (!m_task || !m_manager)
        return {};
    // The leading :: names the free function. Without it the lookup would stop at this member,
    // which takes no arguments.
    return ::hintSegments(*m_task, *m_manager, m_env.settings, m_env.keys, m_env.returnKeyIdle);
}

// Opening the full text counts as reading, which the presentation is told so that a finished task
// does not leave under the reader. The flag belongs to the card, so the method renders directly
// and does not depend on a signal.
void AgentResponseBubble::setResultExpanded(bool on)
{
    if (m_resultExpanded == on)
        return;
    m_resultExpanded = on;
    if (m_presentation) {
        m_presentation->setReadingDetails(on);
        m_presentation->refresh();
    }
    render();
}

// Does not render itself: the flag lives in the presentation, and the card redraws on its changed
// signal.
void AgentResponseBubble::toggleDetails()
{
    if (!m_presentation)
        return;
    m_presentation->setExpanded(!m_presentation->expanded());
    m_presentation->refresh();
}

// Fills the menu without opening it, so a caller gets current entries. The menu stays owned by the
// card, and its actions last until the next fill, which clears them.
QMenu *AgentResponseBubble::actionsMenu()
{
    fillMenu();
    return m_menu;
}

void AgentResponseBubble::fillMenu()
{
    m_menu->clear();
    if (!m_presentation || !m_task)
        return;
    // Actions run on the next turn: closing a task may take this card, and the menu with it, away.
    QAction *details =
        m_menu->addAction(m_presentation->expanded() ? QStringLiteral("收起详情") : QStringLiteral("查看详情"));
    details->setObjectName(QStringLiteral("agentCardMenuDetails"));
    connect(details, &QAction::triggered, this, &AgentResponseBubble::toggleDetails, Qt::QueuedConnection);

    // The list comes from the presentation's board and may be empty when there is none.
    AgentTaskBoard *board = m_presentation->manager();
    const QList<AgentTask *> tasks = board ? board->tasks() : QList<AgentTask *>();
    // With a single task there is nothing to switch to, so the list starts at two.
    if (tasks.size() >= 2) {
        m_menu->addSeparator();
        // While the shown task waits for the user, the other tasks are listed but disabled, so its
        // request stays in view until it is answered.
        const bool waiting = waitsForUser(*m_task);
        for (AgentTask *other : tasks) {
            if (!other)
                continue;
            QAction *item = m_menu->addAction(menuText(other->goal()));
            item->setObjectName(QStringLiteral("agentCardMenuTask"));
            item->setData(other->id());
            item->setEnabled(!waiting);
            // The queued action keeps the id rather than the pointer, because the task may be
            // deleted between the click and the next turn of the event loop. With this as context,
            // the call is dropped if the card goes first.
            const QString id = other->id();
            connect(
                item, &QAction::triggered, this,
                [this, id] {
                    if (m_presentation)
                        m_presentation->setSelectedTaskID(id);
                    // The newly selected task starts with its long result folded.
                    setResultExpanded(false);
                },
                Qt::QueuedConnection);
        }
    }
    m_menu->addSeparator();
    const bool running = m_task->status().isRunning();
    // The same entry stops a running task and closes one that has ended; its label follows the
    // state at the time of filling.
    QAction *end = m_menu->addAction(running ? QStringLiteral("停止") : QStringLiteral("收起"));
    end->setObjectName(QStringLiteral("agentCardMenuEnd"));
    stopOrCloseOnTrigger(end, m_manager, m_task);
}

// Brings every section in line with the current state. It can run at any time and any number of
// times, as each call works from the state itself and not from what changed. Signals can arrive
// often while text streams in, so the costlier rows are rebuilt only when they differ.
void AgentResponseBubble::render()
{
    if (!m_task || !m_presentation) {
        // The casts give the list one common element type, which the loop over a braced list
        // needs.
        for (QWidget *part : {static_cast<QWidget *>(m_working), static_cast<QWidget *>(m_reply),
                              static_cast<QWidget *>(m_echo), static_cast<QWidget *>(m_stopPoint), m_approval,
                              m_fileRequest, m_fullResult, m_details, static_cast<QWidget *>(m_hints)})
            part->hide();
        return;
    }
    const AgentTask &task = *m_task;
    const AssistantPresentation &model = *m_presentation;
    const Kind kind = task.status().kind;
    const bool running = kind == Kind::running;

    m_goalButton->setText(QStringLiteral("你说 · ") + AssistantActivity::condense(task.goal(), kGoalLimit));

    // The working line and the requests exclude each other: a running task that waits for the user
    // shows its question in the reply instead.
    renderWorking(running && !waitsForUser(task));

    const std::optional<QString> reply = replyText();
    m_reply->setText(reply.value_or(QString()));
    m_reply->setVisible(reply.has_value());

    // The spoken words appear while the board is taking a voice answer and something has been
    // recognised; an empty transcript shows no bare prefix.
    const bool echo = m_manager && m_manager->answeringByVoice() && !model.commandTranscript().isEmpty();
    m_echo->setText(echo ? QStringLiteral("你说：") + model.commandTranscript() : QString());
    m_echo->setVisible(echo);

    // Just a failed task names the step where it stopped, and only if it has an activity title to
    // give.
    const std::optional<QString> stoppedAt =
        kind == Kind::failed ? AssistantPresentation::lastActivityTitle(task) : std::nullopt;
    m_stopPoint->setText(stoppedAt ? QStringLiteral("停在：") + *stoppedAt : QString());
    m_stopPoint->setVisible(stoppedAt.has_value());

    const auto &approval = task.pendingApproval();
    if (approval) {
        m_approvalDetail->setText(approval->detail);
        // An approval without detail still shows its two buttons; only the empty text is hidden.
        m_approvalDetail->setVisible(!approval->detail.isEmpty());
    }
    m_approval->setVisible(approval.has_value());

    m_dropHint->setText(m_dropTargeted ? QStringLiteral("松手投喂") : QStringLiteral("也可将文件拖到这里"));
    m_fileRequest->setVisible(task.pendingInput().has_value());

    // Uses the same limit as replyText, so the toggle appears exactly when the preview was cut. At
    // kPreviewLength graphemes there is no toggle; from one more there is.
    const bool longResult = kind == Kind::done && Text::graphemeCount(task.liveText()) > kPreviewLength;
    if (longResult) {
        m_fullResultToggle->setText(m_resultExpanded ? QStringLiteral("收起全文") : QStringLiteral("展开全文"));
        // The folded text is emptied as well as hidden, so the long result is laid out only while
        // open.
        m_fullResultText->setText(m_resultExpanded ? task.liveText() : QString());
        m_fullResultText->setVisible(m_resultExpanded);
    }
    m_fullResult->setVisible(longResult);

    // Called even when the details are closed, because that call hides the section and removes its
    // rows.
    renderDetails(model.expanded());

    const QList<HintRow::Segment> hints = hintSegments();
    m_hints->setSegments(hints);
    m_hints->setVisible(!hints.isEmpty());
}

// The section has two forms: with the details open it holds one progress line, otherwise rows of
// key steps. The line is deleted when it is not needed, and the rows are emptied while it is
// shown, so the two never stand together.
void AgentResponseBubble::renderWorking(bool show)
{
    m_working->setVisible(show);
    const bool progress = show && m_presentation->expanded();
    if (!progress && m_progress) {
        delete m_progress;
        m_progress = nullptr;
    }
    // The progress line is built for one task, so another id calls for a new one. With the same id
    // the line is kept, and a render does not restart it. Deleting a widget also takes it out of
    // its layout.
    if (progress && (!m_progress || m_progressTaskID != m_task->id())) {
        delete m_progress;
        m_progress = new AssistantProgressLine(m_task.data(), m_env.clock, m_working);
        m_progress->setObjectName(QStringLiteral("agentCardProgressLine"));
        m_progressTaskID = m_task->id();
        static_cast<QVBoxLayout *>(m_working->layout())->insertWidget(1, m_progress);
    }
    QList<Row> rows;
    if (show && !progress) {
        // This branch runs only for a running task, so the rows are marked as running. A step
        // without an activity gets a general title.
        for (const AgentTask::Step &step : AssistantPresentation::keyActionSteps(*m_task)) {
            rows.append({QStringLiteral("agentCardKeyStep"), step.failed, step.done, true,
                         step.activity ? step.activity->title : QStringLiteral("操作")});
        }
    }
    setRows(m_workingRows, m_shownWorkingRows, rows);
}

void AgentResponseBubble::renderDetails(bool show)
{
    m_details->setVisible(show);
    QList<Row> rows;
    if (show) {
        const AgentTask &task = *m_task;
        const bool running = task.status().isRunning();
        m_detailGoal->setText(task.goal());
        const QList<AgentTask::Step> steps = AssistantPresentation::activitySteps(task);
        // Keeps the latest kDetailSteps steps in their order. With three steps more than the
        // limit, mid starts at 3; with fewer, max holds the start at 0 instead of a negative
        // index.
        for (const AgentTask::Step &step : steps.mid(std::max<qsizetype>(0, steps.size() - kDetailSteps))) {
            rows.append({QStringLiteral("agentCardDetailStep"), step.failed, step.done, running,
                         step.activity ? step.activity->title : QStringLiteral("操作")});
        }
        // Counts the lines shown, not the steps visited, so finished steps earlier in the plan do
        // not use up the limit.
        qsizetype planLines = 0;
        for (const AgentPlanStep &planStep : task.plan()) {
            if (planLines == kPlanLines)
                break;
            if (planStep.status != kPending)
                continue;
            ++planLines;
            // The same pending step reads as still to come while the task runs and as not carried
            // out once it has ended.
            rows.append({QStringLiteral("agentCardPlanLine"), false, false, running,
                         (running ? QStringLiteral("待执行 · ") : QStringLiteral("未执行 · ")) +
                             AssistantActivity::condense(planStep.text, kPlanLineLimit)});
        }
    }
    setRows(m_detailRows, m_shownDetailRows, rows);
}

// Replaces all rows of a layout, but only when their descriptions changed, so frequent renders do
// not rebuild equal widgets. shown is the record of what this layout holds and must be passed with
// the same layout each time. Whatever makeRow draws has to come from Row and count in its
// comparison, or a change would not reach the screen.
void AgentResponseBubble::setRows(QVBoxLayout *layout, QList<Row> &shown, const QList<Row> &rows)
{
    if (rows == shown)
        return;
    shown = rows;
    // takeAt hands over the item but not its widget, so both are deleted, the widget first while
    // the item can still name it.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Row &row : rows)
        layout->addWidget(makeRow(row));
}

// Builds one row from its description; the object name also selects the form: a plain plan line, a
// detail step or a key step. The card is the parent at first, and adding the row to a layout moves
// it into that layout's section.
QWidget *AgentResponseBubble::makeRow(const Row &spec)
{
    if (spec.objectName == QLatin1String("agentCardPlanLine")) {
        auto *line = new PanelLabel(spec.objectName, 11, AssistantPanelStyle::white(0.45), this);
        line->setMaxLines(2);
        line->setText(spec.text);
        return line;
    }
    const bool detail = spec.objectName == QLatin1String("agentCardDetailStep");
    auto *row = new QWidget(this);
    row->setObjectName(spec.objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto *symbol = new SymbolLabel(QStringLiteral("stepSymbol"), 9, QSize(12, 14), row);
    QString name = QStringLiteral("circle.fill");
    // Failure is tested first, so a step that is both failed and done shows the warning sign. An
    // unfinished step shows a dot, or a minus in the details of a task that has stopped running.
    if (spec.failed)
        name = QStringLiteral("exclamationmark.circle");
    else if (spec.done)
        name = QStringLiteral("checkmark");
    else if (detail && !spec.runningTask)
        name = QStringLiteral("minus");
    symbol->setSymbol(name, spec.failed ? QColor(255, 149, 0) : AgentFace::lime);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto *text = new PanelLabel(QStringLiteral("stepTitle"), 11,
                                detail ? AssistantPanelStyle::white(AssistantPanelStyle::kDefaultTextOpacity)
                                       : AssistantPanelStyle::white(0.7),
                                row);
    text->setMaxLines(2);
    text->setText(spec.text);
    layout->addWidget(text, 1);
    // In the details, an unfinished step of an ended task is labelled as stopped, since it will
    // not go on.
    if (detail && !spec.done && !spec.runningTask) {
        auto *stopped = new PanelLabel(QStringLiteral("stepStopped"), 10, AssistantPanelStyle::white(0.5), row);
        stopped->setWordWrap(false);
        stopped->setText(QStringLiteral("已停止"));
        layout->addWidget(stopped, 0, Qt::AlignTop);
    }
    return row;
}

void AgentResponseBubble::setDropTargeted(bool on)
{
    if (m_dropTargeted == on)
        return;
    m_dropTargeted = on;
    // Rendered before the signal is sent, so a listener finds the card already showing the new
    // hint.
    render();
    Q_EMIT dropTargetedChanged(on);
}

// Any drag with URLs is taken here; whether they are local files is decided at the drop.
void AgentResponseBubble::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

void AgentResponseBubble::dragMoveEvent(QDragMoveEvent *event)
{
    // Repeats the test of dragEnterEvent, so both give the same answer for the same drag.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void AgentResponseBubble::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void AgentResponseBubble::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the highlight is cleared here, before the paths
    // that return early.
    setDropTargeted(false);
    QList<QUrl> files;
    if (event->mimeData()) {
        for (const QUrl &url : event->mimeData()->urls()) {
            // Web links are left out: a drop of two local files and one link passes on two files.
            // If nothing local remains, the drop is ignored.
            if (url.isLocalFile())
                files.append(url);
        }
    }
    if (files.isEmpty() || !m_manager || !m_task) {
        event->ignore();
        return;
    }
    m_manager->provideFiles(m_task.data(), files);
    event->acceptProposedAction();
}

#include "moc_AgentResponseBubble.cpp"
