/*
 * Shows the stored dictations and the agent runs under two tabs, with the toolbar, menus and
 * dialogs that act on them. The stores hold the data; the page keeps the current tab, a set of
 * selected ids per tab and one content widget, which is either a list or an empty view. Store
 * signals lead to a rebuild of that widget or, for dictations, to a walk that changes just the
 * rows concerned, and updateToolbar then derives the buttons and menus from the result. Dictation
 * changes that arrive while the page is hidden or a text is being delivered wait behind
 * m_recordsDirty.
 */
#include "ui/main-window/history/HistoryPage.h"

#include "dictation/DeliveryProgress.h"
#include "platform/DesktopServices.h"
#include "stores/AgentHistoryStore.h"
#include "stores/HistoryRetention.h"
#include "stores/HistoryStore.h"
#include "support/Settings.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/MessageBoxSizing.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/LazyRowList.h"
#include "ui/main-window/components/SegmentedControl.h"
#include "ui/main-window/history/HistoryAudioPlayer.h"
#include "ui/main-window/history/HistoryDetailSheet.h"
#include "ui/main-window/history/HistoryFormat.h"
#include "ui/main-window/history/HistoryListItems.h"
#include "ui/main-window/history/HistoryRow.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kSaveAudioKey = QStringLiteral("history.saveAudio");
const QString kRetentionKey = QStringLiteral("history.retention");
const QString kVerboseKey = QStringLiteral("debug.verbose");
// Prefix of the object names given to the page's widgets, so each can be found by name.
const QString kHistoryName = QStringLiteral("quillon.history.");
// The role under which both item classes store their id: a QUuid for a dictation, a QString for an
// agent run. Readers must convert to the matching type.
constexpr int kHistoryIdRole = Qt::UserRole;

QString retentionLabel(HistoryRetention retention)
{
    // There is no default branch, so a compiler can warn when a new retention value lacks its
    // label; a value outside the enum falls through to the empty text.
    switch (retention) {
    case HistoryRetention::day:
        return QStringLiteral("保留 1 天");
    case HistoryRetention::week:
        return QStringLiteral("保留 1 周");
    case HistoryRetention::month:
        return QStringLiteral("保留 1 个月");
    case HistoryRetention::year:
        return QStringLiteral("保留 1 年");
    case HistoryRetention::forever:
        return QStringLiteral("永久保留");
    }
    return {};
}

QString deleteTitle(qsizetype count)
{
    // One selected row reads "删除", three read "删除所选（3）". Zero would read "（0）", but updateToolbar
    // hides the button then.
    return count == 1 ? QStringLiteral("删除") : QStringLiteral("删除所选（%1）").arg(count);
}

void copyText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QToolButton *toolButton(const QString &name, const QString &title, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(title);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return button;
}

// A list of rows with multiple selection (click, Ctrl-click, Shift-click) and a menu per row; row widgets are made
// as they come into sight.
LazyRowList *newList(const QString &name, LazyRowList::RowFactory factory, QWidget *parent)
{
    auto *list = new LazyRowList(std::move(factory), parent);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Makes the scroll bar count pixels instead of rows, which is also the unit of the position
    // that rebuildContent saves and restores.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

// Returns the row it was given, so that a row factory can wrap its result in one expression. The
// row must not be null; one without a layout is returned unchanged.
QWidget *padded(QWidget *row)
{
    // 3 points above and below each row.
    if (row->layout())
        row->layout()->setContentsMargins(8, 3, 8, 3);
    return row;
}

// The plain agent-run row until the agent views provide theirs.
QWidget *plainAgentRow(const AgentHistoryRow &row, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("quillon.history.agentRow"));
    auto *layout = new QVBoxLayout(widget);
    layout->setSpacing(4);
    auto *goal = new QLabel(row.goal, widget);
    goal->setObjectName(QStringLiteral("goal"));
    goal->setTextFormat(Qt::PlainText);
    goal->setFont(textFont(TextStyle::body));
    layout->addWidget(goal);
    // The status appears here as stored, not translated as in the accessible text of the list
    // item.
    auto *meta = new QLabel(HistoryFormat::dateText(row.date) + QStringLiteral(" · ") + row.status, widget);
    meta->setObjectName(QStringLiteral("meta"));
    meta->setTextFormat(Qt::PlainText);
    meta->setFont(textFont(TextStyle::caption));
    HistoryFormat::setInk(meta, secondaryColor(widget));
    layout->addWidget(meta);
    return widget;
}

} // namespace

HistoryPage::HistoryPage(HistoryPageServices services, HistoryPageViews views, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_views(std::move(views))
{
    setObjectName(QStringLiteral("quillon.page.history"));
    // Read before any content is built: the row factories, the context menus and updateToolbar all
    // go by m_verbose.
    m_verbose = m_services.settings.boolOr(kVerboseKey, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildHeader(layout);
    // What stops every play button (a missing library) is said once, above the rows.
    auto *playProblem = new QLabel(this);
    playProblem->setObjectName(kHistoryName + QStringLiteral("playProblem"));
    playProblem->setFont(textFont(TextStyle::caption));
    playProblem->setWordWrap(true);
    playProblem->setTextFormat(Qt::PlainText);
    playProblem->setContentsMargins(16, 0, 16, 4);
    HistoryFormat::setInk(playProblem, warningColor());
    // Hides the label altogether while the player has no problem, so that it takes no room above
    // the rows.
    const auto showPlayProblem = [this, playProblem] {
        playProblem->setText(m_services.player.problem().value_or(QString()));
        playProblem->setVisible(m_services.player.problem().has_value());
    };
    connect(&m_services.player, &HistoryAudioPlayer::problemChanged, playProblem, showPlayProblem);
    // The signal tells of changes alone, so a problem that exists already has to be picked up here
    // once.
    showPlayProblem();
    layout->addWidget(playProblem);
    // Holds the one content widget that rebuildContent replaces. With stretch 1 it takes the
    // height the header and the problem text leave.
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_contentLayout, 1);

    // A dictation adds its record before its text is pasted: the page takes in only what changed, only when seen, and
    // only once the text is in its target (which reads it from this thread).
    connect(&m_services.history, &HistoryStore::recordsChanged, this, [this] {
        // The flag is set instead of queueing work, so several changes during one delivery end in
        // a single update. It is picked up either when the delivery ends or by showEvent when the
        // page is shown.
        if (!isVisible() || m_services.delivery.isDelivering()) {
            m_recordsDirty = true;
            return;
        }
        takeInRecords();
    });
    // Nothing to do at the start of a delivery, nor at its end when no record changed meanwhile.
    connect(&m_services.delivery, &DeliveryProgress::deliveringChanged, this, [this](bool delivering) {
        if (delivering || !m_recordsDirty)
            return;
        // On the next turn, not inside the coordinator's step that ended the delivery.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again because the queued call runs later: the page may have been hidden,
                // another delivery may have begun or the records may have been taken in already.
                // In the first two cases the flag stays set for the next occasion.
                if (m_recordsDirty && isVisible() && !m_services.delivery.isDelivering())
                    takeInRecords();
            },
            Qt::QueuedConnection);
    });
    // Both signals are handled alike, since the empty view's text depends on loading() as much as
    // the list depends on the rows.
    for (auto signal : {&AgentHistoryStore::rowsChanged, &AgentHistoryStore::loadingChanged}) {
        connect(&m_services.agentHistory, signal, this, [this] {
            // With the dictation tab in front no agent content exists to rebuild; setTab builds it
            // from the store when the tab is chosen. The toolbar is refreshed in either case, as
            // the clear action depends on whether there are rows.
            if (m_tab == Tab::agent)
                rebuildContent();
            updateToolbar();
        });
    }
    connect(&m_services.settings, &Settings::changed, this, &HistoryPage::settingChanged);

    // Content first, toolbar second: building a list drops the selected ids that no longer exist,
    // and the toolbar shows the number that is left.
    rebuildContent();
    updateToolbar();
}

HistoryPage::~HistoryPage() = default;

QMenu *HistoryPage::contextMenu() const
{
    // Null when no menu is open: the menu deletes itself on closing, and the guarded pointer
    // clears with it.
    return m_contextMenu;
}

QMessageBox *HistoryPage::confirmation() const
{
    return m_confirmation;
}

QDialog *HistoryPage::sheet() const
{
    return m_sheet;
}

// Creates the buttons of both tabs side by side in one bar. Which of them are visible is left to
// updateToolbar, so this has to run before its first call.
void HistoryPage::buildHeader(QVBoxLayout *layout)
{
    // The header bar: the items of the selected tab, at the trailing edge.
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 0);
    bar->setSpacing(4);
    bar->addStretch(1);

    m_deleteSelected = toolButton(kHistoryName + QStringLiteral("deleteSelected"), QString(),
                                  QStringLiteral("删除选中的记录（含原音）"), this);
    setSymbolIcon(m_deleteSelected, QStringLiteral("trash"), primaryColor(this));
    setSymbolIconSize(m_deleteSelected);
    connect(m_deleteSelected, &QToolButton::clicked, this, &HistoryPage::deleteSelected);
    bar->addWidget(m_deleteSelected);

    m_mining = toolButton(kHistoryName + QStringLiteral("mining"), QStringLiteral("归纳关键字"),
                          QStringLiteral("用 DeepSeek 从最近的听写里提取专有名词/术语，加入个人词典"), this);
    setSymbolIcon(m_mining, QStringLiteral("wand.and.stars"), primaryColor(this));
    setSymbolIconSize(m_mining);
    connect(m_mining, &QToolButton::clicked, this, [this] {
        // The mining dialog comes from outside through m_views; without that factory updateToolbar
        // hides the button as well.
        if (m_views.mining)
            present(m_views.mining(this));
    });
    bar->addWidget(m_mining);

    m_optionsButton = toolButton(kHistoryName + QStringLiteral("options"), QStringLiteral("选项"),
                                 QStringLiteral("保存原始语音 · 自动清理 · 清空历史"), this);
    m_agentDeleteSelected = toolButton(kHistoryName + QStringLiteral("agentDeleteSelected"), QString(),
                                       QStringLiteral("删除选中的任务日志（正在运行的任务不会被删）"), this);
    setSymbolIcon(m_agentDeleteSelected, QStringLiteral("trash"), primaryColor(this));
    setSymbolIconSize(m_agentDeleteSelected);
    connect(m_agentDeleteSelected, &QToolButton::clicked, this, &HistoryPage::deleteSelectedAgentRuns);
    m_agentOptionsButton = toolButton(kHistoryName + QStringLiteral("agentOptions"), QStringLiteral("选项"),
                                      QStringLiteral("刷新 · 打开日志目录 · 清空任务记录"), this);
    for (QToolButton *options : {m_optionsButton, m_agentOptionsButton}) {
        setSymbolIcon(options, QStringLiteral("slider.horizontal.3"), primaryColor(this));
        setSymbolIconSize(options);
        // A click opens the menu at once, so these two buttons need no clicked handler.
        options->setPopupMode(QToolButton::InstantPopup);
    }
    bar->addWidget(m_optionsButton);
    bar->addWidget(m_agentDeleteSelected);
    bar->addWidget(m_agentOptionsButton);
    layout->addLayout(bar);
    // Comes after both option buttons exist, because the menus are attached to them at the end of
    // that method.
    buildOptionsMenus();

    // The two tabs, sized to their content: 10 above, 4 below.
    auto *tabs = new SegmentedControl(this);
    tabs->setObjectName(kHistoryName + QStringLiteral("tabs"));
    // The outer lambda may capture by reference, as it is used only within this method. The click
    // handler outlives the method and therefore copies the tab.
    const auto tabButton = [&](const QString &name, const QString &title, Tab tab) {
        QToolButton *button = tabs->addSegment(name, title);
        button->setChecked(tab == m_tab);
        // Uses clicked, which setChecked does not emit: when setTab checks the button itself, the
        // handler is not called again.
        connect(button, &QToolButton::clicked, this, [this, tab] { setTab(tab); });
        return button;
    };
    m_dictationTab = tabButton(QStringLiteral("dictation"), QStringLiteral("听写"), Tab::dictation);
    m_agentTab = tabButton(QStringLiteral("agent"), QStringLiteral("任务"), Tab::agent);
    layout->addSpacing(10);
    layout->addWidget(tabs, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
}

void HistoryPage::buildOptionsMenus()
{
    // The handlers below refer to this object for as long as the menus live, so the settings must
    // outlive the page.
    Settings &settings = m_services.settings;
    m_options = new QMenu(this);
    m_options->setObjectName(kHistoryName + QStringLiteral("optionsMenu"));
    m_saveAudio = m_options->addAction(QStringLiteral("保存原始语音"));
    m_saveAudio->setCheckable(true);
    // Reacts to toggled, which setChecked emits too. That is why updateToolbar blocks the action's
    // signals when it copies the setting into it.
    connect(m_saveAudio, &QAction::toggled, this, [&settings](bool on) { settings.setValue(kSaveAudioKey, on); });
    // A disabled entry serving as an explanation; its text changes with the audio setting in
    // updateToolbar.
    m_saveAudioNote = m_options->addAction(QString());
    m_saveAudioNote->setEnabled(false);
    m_options->addSeparator();
    m_retention = new QActionGroup(m_options);
    m_retention->setExclusive(true);
    for (const HistoryRetention retention : allHistoryRetentions()) {
        QAction *choice = m_options->addAction(retentionLabel(retention));
        choice->setCheckable(true);
        // The retention's text form is what the setting stores and what updateToolbar compares to
        // find the entry to check.
        choice->setData(toString(retention));
        m_retention->addAction(choice);
    }
    // QActionGroup::triggered comes from a user's choice and not from setChecked, so updating the
    // check marks in updateToolbar does not write the setting back.
    connect(m_retention, &QActionGroup::triggered, this,
            [&settings](QAction *choice) { settings.setValue(kRetentionKey, choice->data().toString()); });
    m_options->addSeparator();
    m_clearAll = m_options->addAction(QStringLiteral("清空全部历史…"));
    connect(m_clearAll, &QAction::triggered, this, [this] {
        // Clearing runs only as the callback of the confirmation, after its clear button was
        // pressed.
        confirm(QStringLiteral("清空所有历史记录？"), QStringLiteral("这会删除所有听写历史记录，统计数据也会归零。"),
                [this] { clearAllRecords(); });
    });
    m_optionsButton->setMenu(m_options);

    m_agentOptions = new QMenu(this);
    m_agentOptions->setObjectName(kHistoryName + QStringLiteral("agentOptionsMenu"));
    // Just asks the store to load. The list follows through the store's signals connected in the
    // constructor.
    connect(m_agentOptions->addAction(QStringLiteral("刷新")), &QAction::triggered, this,
            [this] { m_services.agentHistory.load(); });
    m_agentOptions->addSeparator();
    m_agentOptions->addAction(QStringLiteral("只保留最近 200 个任务"))->setEnabled(false);
    // Shown only in verbose mode, see updateToolbar.
    m_revealFolder = m_agentOptions->addAction(QStringLiteral("在文件管理器中显示日志目录"));
    connect(m_revealFolder, &QAction::triggered, this,
            [this] { m_services.desktop.reveal(m_services.sessionsDirectory); });
    m_agentOptions->addSeparator();
    m_agentClearAll = m_agentOptions->addAction(QStringLiteral("清空全部任务记录…"));
    connect(m_agentClearAll, &QAction::triggered, this, [this] {
        confirm(QStringLiteral("清空所有任务记录？"),
                QStringLiteral("这会删除 agent-sessions 目录下的任务日志（正在运行的任务除外）。"),
                [this] { clearAllAgentLogs(); });
    });
    m_agentOptionsButton->setMenu(m_agentOptions);
}

void HistoryPage::setTab(Tab tab)
{
    if (tab == m_tab)
        return;
    // Set before the calls below, which all decide by m_tab what to build, show or load.
    m_tab = tab;
    (tab == Tab::dictation ? m_dictationTab : m_agentTab)->setChecked(true);
    // The rows the store already holds appear first. For the agent tab a fresh load is then
    // requested, and its result replaces them through the store's signals.
    rebuildContent();
    updateToolbar();
    reloadAgentHistoryIfShown();
}

void HistoryPage::takeInRecords()
{
    // Cleared whichever tab is in front. With the agent tab showing there is no dictation list to
    // update, and setTab later builds one from the store's current records.
    m_recordsDirty = false;
    if (m_tab == Tab::dictation)
        syncDictationList();
    updateToolbar();
}

void HistoryPage::showEvent(QShowEvent *event)
{
    // Runs before the base handler, so the page appears with its records up to date. During a
    // delivery the flag stays set, and the end of the delivery brings the records in.
    if (m_recordsDirty && !m_services.delivery.isDelivering()) {
        takeInRecords();
        // The rows in sight before the first frame.
        if (auto *list = qobject_cast<LazyRowList *>(m_content.data()))
            list->fillNow();
    }
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. Only a show from within the application reloads the agent runs.
    if (!event->spontaneous())
        reloadAgentHistoryIfShown();
}

void HistoryPage::reloadAgentHistoryIfShown()
{
    if (m_tab == Tab::agent)
        m_services.agentHistory.load();
}

// Replaces the content widget with a new one for the current tab and store state. Scroll position
// is carried over here; the selection survives because it is kept as ids in m_selection and
// m_agentSelection, not just in the list being deleted.
void HistoryPage::rebuildContent()
{
    int scroll = 0;
    if (m_content) {
        // The empty view has no scroll bar, so coming from it the position stays 0.
        if (auto *list = qobject_cast<QListWidget *>(m_content.data()))
            scroll = list->verticalScrollBar()->value();
        // Deleted at once rather than later, so the old and the new content never share the
        // layout. The guarded pointer becomes null until it is assigned below.
        delete m_content.data();
    }
    if (m_tab == Tab::dictation) {
        m_content = m_services.history.records().isEmpty()
                        ? emptyView(QStringLiteral("暂无听写记录"), QStringLiteral("clock.arrow.circlepath"),
                                    QStringLiteral("每次成功听写都会记录在这里"))
                        : dictationList();
    } else {
        // An empty store can mean that loading is still under way, so the description tells the
        // two cases apart. Once rows exist the list is shown, even during a reload.
        const AgentHistoryStore &store = m_services.agentHistory;
        m_content =
            store.rows().isEmpty()
                ? emptyView(QStringLiteral("暂无任务记录"), QStringLiteral("sparkles"),
                            store.loading() ? QStringLiteral("正在读取任务日志…")
                                            : QStringLiteral("说一句做不完的指令（整理文件、装软件、填表格），Agent "
                                                             "会接手，过程记录在这里"))
                : agentList();
    }
    m_contentLayout->addWidget(m_content);
    // At once, not on the layout's later turn: the page is already on screen.
    m_content->show();
    // setValue limits the position to the bar's range, so an old position beyond it does no harm.
    if (auto *list = qobject_cast<QListWidget *>(m_content.data()))
        list->verticalScrollBar()->setValue(scroll);
}

QWidget *HistoryPage::emptyView(const QString &title, const QString &symbol, const QString &description)
{
    auto *view = new QWidget(this);
    view->setObjectName(kHistoryName + QStringLiteral("empty"));
    auto *layout = new QVBoxLayout(view);
    layout->setSpacing(8);
    // This stretch and the equal one at the end keep the icon and texts in the vertical middle.
    layout->addStretch(1);
    auto *icon = new QLabel(view);
    setDrawnSymbolPixmap(icon, symbol, secondaryColor(this), 40);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto *heading = new QLabel(title, view);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(textFont(TextStyle::title3));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto *text = new QLabel(description, view);
    text->setObjectName(QStringLiteral("description"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    HistoryFormat::setInk(text, secondaryColor(this));
    layout->addWidget(text);
    layout->addStretch(1);
    return view;
}

// Creates the list with a light item per record; the row widget itself is made by the factory when
// the list asks for it. The ids in m_selection are selected again, so a rebuild does not lose the
// user's selection.
QWidget *HistoryPage::dictationList()
{
    LazyRowList *list = newList(
        kHistoryName + QStringLiteral("dictationList"),
        [this](QListWidgetItem *item) -> QWidget * {
            // The cast holds because this list is filled with DictationListItem objects alone,
            // here and in syncDictationList. The callback gets a copy of the record, so it does
            // not depend on the item staying alive.
            const DictationRecord &record = static_cast<DictationListItem *>(item)->record();
            // The one file-system check of a row, as it is made.
            return padded(new HistoryRow(record, m_services.history.audioURL(record), m_services.player, m_verbose,
                                         [this, copy = record] { openDetail(copy); }));
        },
        this);
    QSet<QUuid> present;
    for (const DictationRecord &record : m_services.history.records()) {
        present.insert(record.id);
        QListWidgetItem *item = list->withEstimate(new DictationListItem(record));
        // Added before it is selected: an item that belongs to no list cannot take a selection.
        list->addItem(item);
        if (m_selection.contains(record.id))
            item->setSelected(true);
    }
    // Drops the ids of records that are gone. With A and B selected and B removed from the store,
    // only A remains.
    m_selection.intersect(present);
    // Connected after the loop on purpose. Otherwise the first setSelected would clear m_selection
    // and refill it with that one id, and the other selected records would not be found any more.
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
        m_selection.clear();
        for (const QListWidgetItem *item : list->selectedItems())
            m_selection.insert(item->data(kHistoryIdRole).toUuid());
        updateToolbar();
    });
    connect(list, &QListWidget::customContextMenuRequested, this,
            [this, list](const QPoint &pos) { showDictationMenu(list, pos); });
    return list;
}

QWidget *HistoryPage::agentList()
{
    LazyRowList *list = newList(
        kHistoryName + QStringLiteral("agentList"),
        [this](QListWidgetItem *item) -> QWidget * {
            // As in the dictation list, the item type is certain because only AgentRunListItem
            // objects are added below, and the callback keeps its own copy of the run.
            const AgentHistoryRow &run = static_cast<AgentRunListItem *>(item)->row();
            const auto onOpen = [this, copy = run] { openAgentDetail(copy); };
            // Uses the row supplied through m_views when there is one, else the plain row above.
            // Either must return a widget, since padded reads its layout.
            return padded(m_views.agentRow ? m_views.agentRow(run, m_verbose, onOpen, nullptr)
                                           : plainAgentRow(run, nullptr));
        },
        this);
    QSet<QString> present;
    for (const AgentHistoryRow &run : m_services.agentHistory.rows()) {
        present.insert(run.id);
        QListWidgetItem *item = list->withEstimate(new AgentRunListItem(run));
        list->addItem(item);
        if (m_agentSelection.contains(run.id))
            item->setSelected(true);
    }
    m_agentSelection.intersect(present);
    // As for the dictations, connected only after the saved selection has been restored, because
    // the handler overwrites m_agentSelection with what the list has selected.
    connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
        m_agentSelection.clear();
        for (const QListWidgetItem *item : list->selectedItems())
            m_agentSelection.insert(item->data(kHistoryIdRole).toString());
        updateToolbar();
    });
    // Activation, such as the Enter key on a row, opens the same detail as the menu. Without a
    // detail view openAgentDetail does nothing.
    connect(list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { openAgentDetail(static_cast<AgentRunListItem *>(item)->row()); });
    connect(list, &QListWidget::customContextMenuRequested, this,
            [this, list](const QPoint &pos) { showAgentMenu(list, pos); });
    return list;
}

// Brings the list in line with the store without rebuilding it, so the untouched rows keep their
// widgets and the scroll position is not reset. Expects the dictation tab to be current, which
// takeInRecords checks.
void HistoryPage::syncDictationList()
{
    auto *list = qobject_cast<LazyRowList *>(m_content.data());
    const auto &records = m_services.history.records();
    // A list with no records left, or records with no list yet, needs the other kind of content.
    // If the empty view is showing and there are still no records, nothing is rebuilt and only the
    // selection is cleared.
    if (!list || records.isEmpty()) {
        // From or to the empty view.
        if (list || !records.isEmpty() || !m_content)
            rebuildContent();
        else
            m_selection.clear();
        return;
    }
    // Records are only ever added at the front, removed or changed in place: the items keep their order, so one walk
    // takes out the items of removed records and puts in the new ones; the rows of the others stay as they are.
    QSet<QUuid> present;
    present.reserve(records.size());
    for (const DictationRecord &record : records)
        present.insert(record.id);
    // Goes from the last row to the first, so taking one out does not shift the rows still to be
    // visited. takeItem hands over ownership, hence the delete.
    for (int row = list->count() - 1; row >= 0; --row)
        if (!present.contains(list->item(row)->data(kHistoryIdRole).toUuid()))
            delete list->takeItem(row);
    // Example: the items are B, C and the records A, B, C with C corrected. At 0 the ids differ
    // and A is inserted; at 1 B matches and stays; at 2 C matches, follow reports the change and
    // its row is dropped. Past the last item the pointer is null and the record is appended.
    for (qsizetype i = 0; i < records.size(); ++i) {
        const DictationRecord &record = records[i];
        auto *item = static_cast<DictationListItem *>(i < list->count() ? list->item(int(i)) : nullptr);
        if (item && item->data(kHistoryIdRole).toUuid() == record.id) {
            // Only the widget is dropped, to be made again from the updated item. The item stays,
            // and with it its place and selection.
            if (item->follow(record))
                list->dropRow(item);
            continue;
        }
        list->insertItem(int(i), list->withEstimate(new DictationListItem(record)));
    }
    m_selection.intersect(present);
}

// Derives every button and menu entry from the tab, the stores, the selections and the settings.
// It keeps no state of its own, so it can be called after any change, as often as needed.
void HistoryPage::updateToolbar()
{
    const bool dictation = m_tab == Tab::dictation;
    const bool noRecords = m_services.history.records().isEmpty();
    m_deleteSelected->setVisible(dictation && !m_selection.isEmpty());
    m_deleteSelected->setText(deleteTitle(m_selection.size()));
    // Needs both the tab and a supplied mining view; with no records it stays visible but
    // disabled.
    m_mining->setVisible(dictation && bool(m_views.mining));
    m_mining->setEnabled(!noRecords);
    m_optionsButton->setVisible(dictation);
    m_agentDeleteSelected->setVisible(!dictation && !m_agentSelection.isEmpty());
    m_agentDeleteSelected->setText(deleteTitle(m_agentSelection.size()));
    m_agentOptionsButton->setVisible(!dictation);

    const bool saveAudio = m_services.settings.boolOr(kSaveAudioKey, true);
    {
        // Without the blocker, setChecked would emit toggled, whose handler writes the setting,
        // although the user has chosen nothing.
        const QSignalBlocker block(m_saveAudio);
        m_saveAudio->setChecked(saveAudio);
    }
    m_saveAudioNote->setText(saveAudio ? QStringLiteral("每条记录会附带原音，可回放")
                                       : QStringLiteral("仅存文字，不保留录音"));
    // Asks the store for the retention in force instead of reading the setting, so the check mark
    // shows what the store goes by.
    const QString retention = toString(m_services.history.currentRetention());
    for (QAction *choice : m_retention->actions())
        choice->setChecked(choice->data().toString() == retention);
    m_clearAll->setEnabled(!noRecords);
    m_revealFolder->setVisible(m_verbose);
    m_agentClearAll->setEnabled(!m_services.agentHistory.rows().isEmpty());
}

// Handles three keys: retention, verbose mode and audio saving. For the last one the toolbar's
// refresh is all that is needed; other keys are ignored.
void HistoryPage::settingChanged(const QString &key)
{
    if (key == kRetentionKey) {
        // The new window applies at once, not only at the next dictation.
        m_services.history.applyRetention(false);
    } else if (key == kVerboseKey) {
        const bool verbose = m_services.settings.boolOr(kVerboseKey, false);
        // A notification that leaves the value as it was must not cost all rows their widgets.
        if (verbose == m_verbose)
            return;
        m_verbose = verbose;
        // The row factories read m_verbose when they run, so rows already made would keep the old
        // look. The items stay, and so does the selection.
        if (auto *list = qobject_cast<LazyRowList *>(m_content.data()))
            list->dropAllRows();
    } else if (key != kSaveAudioKey) {
        return;
    }
    updateToolbar();
}

QMenu *HistoryPage::newContextMenu()
{
    // At most one context menu exists: an earlier one is deleted before the new one is created and
    // remembered.
    if (m_contextMenu)
        delete m_contextMenu.data();
    auto *menu = new QMenu(this);
    menu->setObjectName(kHistoryName + QStringLiteral("contextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_contextMenu = menu;
    return menu;
}

void HistoryPage::showDictationMenu(QListWidget *list, const QPoint &pos)
{
    const QListWidgetItem *item = list->itemAt(pos);
    if (!item)
        return;
    // The record is looked up in the store by id, since the item can lag behind while changes wait
    // for the end of a delivery. If the record is already gone, no menu opens.
    const QUuid id = item->data(kHistoryIdRole).toUuid();
    const auto &records = m_services.history.records();
    const auto found = std::find_if(records.begin(), records.end(), [&](const auto &r) { return r.id == id; });
    if (found == records.end())
        return;
    // A copy, because popup returns at once: the actions run after this method has ended, when the
    // store's list may have changed.
    const DictationRecord record = *found;

    QMenu *menu = newContextMenu();
    connect(menu->addAction(QStringLiteral("查看详情…")), &QAction::triggered, this,
            [this, record] { openDetail(record); });
    connect(menu->addAction(QStringLiteral("复制文字")), &QAction::triggered, this,
            [record] { copyText(record.renderText); });
    // The intermediate texts are offered in verbose mode only, and only when they differ beyond
    // surrounding blanks, since copying them would otherwise give the same text twice.
    if (m_verbose && HistoryFormat::differsTrimmed(record.textBeforeHUDReview, record.textAfterHUDReview)) {
        connect(menu->addAction(QStringLiteral("复制 textAfterHUDReview")), &QAction::triggered, this,
                [record] { copyText(record.textAfterHUDReview); });
    }
    if (m_verbose && HistoryFormat::differsTrimmed(record.rawTextFromASR, record.renderText)) {
        connect(menu->addAction(QStringLiteral("复制 rawTextFromASR")), &QAction::triggered, this,
                [record] { copyText(record.rawTextFromASR); });
    }
    if (m_views.correction) {
        connect(menu->addAction(QStringLiteral("纠正并学习…")), &QAction::triggered, this,
                [this, record] { present(m_views.correction(record, this)); });
    }
    connect(menu->addAction(QStringLiteral("删除")), &QAction::triggered, this, [this, id] { deleteRecord(id); });
    // The position is in the viewport's coordinates, for itemAt above as well as for this mapping
    // to the screen.
    menu->popup(list->viewport()->mapToGlobal(pos));
}

void HistoryPage::showAgentMenu(QListWidget *list, const QPoint &pos)
{
    const QListWidgetItem *item = list->itemAt(pos);
    if (!item)
        return;
    // Looked up by id like a dictation, and copied below for the same reason: the actions outlive
    // this call.
    const QString id = item->data(kHistoryIdRole).toString();
    const auto &rows = m_services.agentHistory.rows();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto &r) { return r.id == id; });
    if (found == rows.end())
        return;
    const AgentHistoryRow run = *found;

    QMenu *menu = newContextMenu();
    // The detail entry is left out when no view was supplied, as it would do nothing.
    if (m_views.agentDetail) {
        connect(menu->addAction(QStringLiteral("查看详情…")), &QAction::triggered, this,
                [this, run] { openAgentDetail(run); });
    }
    connect(menu->addAction(QStringLiteral("复制目标")), &QAction::triggered, this, [run] { copyText(run.goal); });
    if (!run.summary.isEmpty()) {
        connect(menu->addAction(QStringLiteral("复制总结")), &QAction::triggered, this,
                [run] { copyText(run.summary); });
    }
    if (m_verbose) {
        connect(menu->addAction(QStringLiteral("在文件管理器中显示日志")), &QAction::triggered, this,
                [this, run] { m_services.desktop.reveal(run.url.toLocalFile()); });
    }
    QAction *remove = menu->addAction(QStringLiteral("删除"));
    // A running task is still writing its log.
    remove->setEnabled(run.status != QLatin1String("running"));
    connect(remove, &QAction::triggered, this, [this, id] { deleteAgentRun(id); });
    menu->popup(list->viewport()->mapToGlobal(pos));
}

void HistoryPage::deleteSelected()
{
    // Must be a copy: the selection is cleared below, before the ids are handed to the store.
    const QSet<QUuid> ids = m_selection;
    // Playback stops before the removal, because the audio goes with the record. A record that
    // plays but is not selected keeps playing.
    if (const auto &playing = m_services.player.playingID(); playing && ids.contains(*playing))
        m_services.player.stop();
    m_selection.clear();
    m_services.history.remove(ids);
    // Called directly because the handler of recordsChanged may postpone its own update, while the
    // delete button should vanish at once.
    updateToolbar();
}

void HistoryPage::deleteRecord(const QUuid &id)
{
    if (m_services.player.isPlaying(id))
        m_services.player.stop();
    // The list, the selection and the toolbar are not touched here; they follow in takeInRecords
    // when the store reports its change.
    m_services.history.remove({id});
}

void HistoryPage::clearAllRecords()
{
    // Its file goes with the record: stop first, as deleting one playing record does.
    if (const auto &playing = m_services.player.playingID()) {
        // The player is stopped only if what it plays is one of the stored records; playback under
        // another id goes on.
        const auto &records = m_services.history.records();
        if (std::any_of(records.begin(), records.end(), [&](const auto &r) { return r.id == *playing; }))
            m_services.player.stop();
    }
    m_selection.clear();
    m_services.history.clearAll();
    updateToolbar();
}

void HistoryPage::deleteSelectedAgentRuns()
{
    // Copied for the same reason as in deleteSelected: the member is emptied before the store
    // needs the ids.
    const QSet<QString> ids = m_agentSelection;
    m_agentSelection.clear();
    m_services.agentHistory.remove(ids);
    updateToolbar();
}

void HistoryPage::deleteAgentRun(const QString &id)
{
    m_services.agentHistory.remove({id});
}

void HistoryPage::clearAllAgentLogs()
{
    m_agentSelection.clear();
    m_services.agentHistory.removeAll();
    updateToolbar();
}

// Asks before something is cleared and returns at once; onClear runs later, if the clear button is
// pressed. An earlier box still open is deleted first, and its callback is dropped with it.
void HistoryPage::confirm(const QString &title, const QString &message, std::function<void()> onClear)
{
    if (m_confirmation)
        delete m_confirmation.data();
    auto *box = new QMessageBox(this);
    box->setObjectName(kHistoryName + QStringLiteral("confirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton *cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton *clear = box->addButton(QStringLiteral("清空"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("clear"));
    // Cancel answers both Escape and Enter, so that clearing takes a deliberate choice of the
    // other button.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    MessageBoxSizing::fitTitle(box);
    // The signal comes for either button, so the sender is compared. The callback is moved into
    // the handler because onClear itself ends with this method.
    connect(box, &QMessageBox::buttonClicked, this, [clear, onClear = std::move(onClear)](QAbstractButton *button) {
        if (button == clear)
            onClear();
    });
    m_confirmation = box;
    box->open();
}

// Shows a dialog as the page's one sheet and returns without waiting for it. The dialog must be
// allocated with new, as it deletes itself on closing; callers keep no pointer to it. A null
// dialog from a view factory is ignored and leaves an open sheet alone.
void HistoryPage::present(QDialog *sheet)
{
    if (!sheet)
        return;
    // The previous sheet closes before m_sheet is pointed at the new one, so two are not open
    // together.
    if (m_sheet)
        m_sheet->close();
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_sheet = sheet;
    sheet->open();
    sheet->raise();
    sheet->activateWindow();
    // Installed at each opening, when the page surely sits in its final window. Repeating it does
    // no harm: Qt keeps an object once in the list of filters.
    window()->installEventFilter(this);
}

bool HistoryPage::eventFilter(QObject *watched, QEvent *event)
{
    // A press on the window behind an open sheet (the second click of the double click that opened it) makes the
    // window manager activate that window; the keyboard belongs to the sheet, so it goes back there.
    if (watched == window() && event->type() == QEvent::WindowActivate && m_sheet && m_sheet->isVisible()) {
        // Waits for the next turn of the event loop, so the window's activation is finished before
        // the sheet takes it back. With the sheet as context, the call is dropped if the sheet is
        // destroyed first.
        QTimer::singleShot(0, m_sheet, [sheet = m_sheet] {
            // The sheet may have been closed in the meantime, and must not be raised then.
            if (sheet && sheet->isVisible()) {
                sheet->raise();
                sheet->activateWindow();
            }
        });
    }
    // The event is only watched, not consumed, so the window still handles its own activation.
    return QWidget::eventFilter(watched, event);
}

void HistoryPage::openDetail(const DictationRecord &record)
{
    // The audio is looked up at the moment of opening, so the sheet does not rely on what was
    // found when the row was made.
    present(new HistoryDetailSheet(record, m_services.history.audioURL(record), m_verbose, m_services.player, this));
}

void HistoryPage::openAgentDetail(const AgentHistoryRow &row)
{
    // Without a supplied detail view, the activation of a row and its open callback end here
    // without effect.
    if (m_views.agentDetail)
        present(m_views.agentDetail(row, m_verbose, this));
}

#include "moc_HistoryPage.cpp"
