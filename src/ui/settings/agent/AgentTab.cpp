/*
 * Lays out the agent settings page as a scrolling column of eight sections and decides which of
 * them show. The constructor builds the sections, adds them in the order of sections() and
 * connects the settings, catalogue and account signals to redraw(), which derives visibility from
 * the current state alone. Work tied to a showing is kept apart in appeared(): it updates the
 * sound warning, reloads the draft, starts the browser channel and launches the catalogue refresh.
 * Hiding or destroying the tab cancels that refresh.
 */
#include "ui/settings/agent/AgentTab.h"

#include "account/AccountStore.h"
#include "llm/ModelCatalogStore.h"
#include "llm/RemoteCatalog.h"
#include "support/Settings.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/history/HistoryFormat.h"
#include "ui/settings/SavedDraftEditor.h"
#include "ui/settings/SettingsBinding.h"
#include "ui/settings/agent/AgentCapabilitiesSection.h"
#include "ui/settings/agent/AgentMemorySection.h"
#include "ui/settings/agent/AgentSafetySection.h"
#include "ui/settings/agent/AgentTabLayout.h"
#include "ui/settings/agent/AgentTabTexts.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ProviderCatalogSheet.h"
#include "ui/settings/providers/SlotAssignRow.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// A caption line led by a symbol, in one colour.
QWidget *symbolLine(const QString &symbol, const QString &text, const QColor &color, QLabel **textLabel,
                    QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    // The symbol takes the caption's text size, so mark and words stay in proportion.
    const int size = textStyleSize(TextStyle::caption);
    auto *mark = new QLabel(row);
    setDrawnSymbolPixmap(mark, symbol, color, size);
    fitToSymbol(mark, size, size);
    // A pixmap does not tell which symbol it was drawn from, so the name is kept on the label as a
    // property.
    mark->setProperty("symbol", symbol);
    line->addWidget(mark, 0, Qt::AlignVCenter);
    QLabel *label = AgentTabLayout::note(text, row);
    HistoryFormat::setInk(label, color);
    line->addWidget(label, 1, Qt::AlignVCenter);
    // Optional output: the sign-in row passes nullptr because nothing refers to its label later,
    // while the models section keeps the label as m_warning.
    if (textLabel)
        *textLabel = label;
    return row;
}

} // namespace

AgentTab::AgentTab(AgentTabServices services, QWidget *parent)
    : QScrollArea(parent)
    , m_s(std::move(services))
{
    setObjectName(QStringLiteral("quillon.agent"));
    // The content follows the viewport's width, which is needed because the horizontal scroll bar
    // is off and anything wider would be out of reach.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(18);

    buildAgentSection(content);
    buildInteractionSection(content);
    buildManagedSection(content);
    buildModelsSection(content);
    buildProvidersSection(content);
    m_capabilities = new AgentCapabilitiesSection(m_s, content);
    m_safety = new AgentSafetySection(m_s.settings, content);
    m_memory = new AgentMemorySection(m_s.memory, m_s.providers.desktop, content);
    // All eight sections must have been built by now, as sections() returns the member pointers as
    // they stand and a null one would go into the layout.
    for (QWidget *section : sections())
        column->addWidget(section);
    column->addStretch();
    setWidget(content);

    // Of the settings, redraw() reads just these two keys; the sound switch, for one, changes
    // nothing else on the page.
    connect(&m_s.settings, &Settings::changed, this, [this](const QString &key) {
        if (key == kEnabledKey || key == kUseManagedKey)
            redraw();
    });
    // The warning depends on the catalogue and its keys; the hosted rows on the sign-in.
    connect(&m_s.providers.store, &ModelCatalogStore::changed, this, &AgentTab::redraw);
    connect(&m_s.account, &AccountStore::loggedInChanged, this, &AgentTab::redraw);
    redraw();
}

AgentTab::~AgentTab()
{
    // From here on the base destructors no longer reach this class's hideEvent(), so a refresh
    // still running for a visible tab has to be cancelled now.
    m_refresh.cancel();
}

// The order here is the order on the page, since the constructor fills the column from this list.
QList<QWidget *> AgentTab::sections() const
{
    return {m_agentSection,     m_interactionSection, m_managedSection, m_modelsSection,
            m_providersSection, m_capabilities,       m_safety,         m_memory};
}

QString AgentTab::enabledNoteText(bool enabled)
{
    if (enabled)
        return QStringLiteral("说出一步做不完的指令（整理桌面、装软件、填表格）时自动交给 Agent "
                              "多步完成，右下角助理显示工作状态，需要确认或回答时会展开对话。");
    return QStringLiteral("启用后需要在下方配置你自己的大模型 API Key（不计入云端额度），或打开「官方托管服务（Beta）」"
                          "直接使用云端模型。未启用时命令模式只执行一步就完的快命令，只消耗语音时长。");
}

void AgentTab::buildAgentSection(QWidget *content)
{
    const AgentTabLayout::Section section = AgentTabLayout::makeSection(
        QStringLiteral("agent"), QStringLiteral("Agent"), AgentMachineTexts::agentHelp(m_s.sessionsDirectory), content);
    m_agentSection = section.widget;
    QAbstractButton *enabled = AgentTabLayout::addSwitchRow(
        section.rows, QStringLiteral("quillon.agent.enabled"), QStringLiteral("启用 Agent"), {},
        QStringLiteral("开启后显示模型和能力配置，并允许语音命令交给 Agent 多步完成；关闭仍保留快命令。"));
    // redraw() reads this key with the same fallback, false. The two have to agree, or an absent
    // key would show the switch in one state and the sections in the other.
    SettingsBinding::bindBool(enabled, m_s.settings, kEnabledKey, false);
    m_enabledNote = AgentTabLayout::note({}, m_agentSection);
    m_enabledNote->setObjectName(QStringLiteral("quillon.agent.enabled.note"));
    section.rows->addWidget(m_enabledNote);
}

void AgentTab::buildInteractionSection(QWidget *content)
{
    const AgentTabLayout::Section section =
        AgentTabLayout::makeSection(QStringLiteral("interaction"), QStringLiteral("交互"), {}, content);
    m_interactionSection = section.widget;
    QAbstractButton *sound = AgentTabLayout::addSwitchRow(
        section.rows, QStringLiteral("quillon.agent.sound"), QStringLiteral("声音反馈"), {},
        QStringLiteral(
            "语音命令开始收音、进入执行，以及快捷命令或 Agent 任务完成时播放短提示音；关闭后仍显示右下角状态。"));
    // Unlike the agent and hosted-service switches, this one shows on while its key is absent.
    SettingsBinding::bindBool(sound, m_s.settings, kSoundEnabledKey, true);
    // Known once a sound has tried to play; read again at each showing.
    m_soundMissing = AgentTabLayout::note({}, m_interactionSection);
    m_soundMissing->setObjectName(QStringLiteral("quillon.agent.sound.missing"));
    m_soundMissing->setTextFormat(Qt::PlainText);
    HistoryFormat::setInk(m_soundMissing, warningColor());
    // Hidden until appeared() finds a reason to show it; redraw() never touches this line, so a
    // settings change leaves it as it was.
    m_soundMissing->hide();
    section.rows->addWidget(m_soundMissing);
}

void AgentTab::buildManagedSection(QWidget *content)
{
    const AgentTabLayout::Section section = AgentTabLayout::makeSection(QStringLiteral("managed"), {}, {}, content);
    m_managedSection = section.widget;
    QAbstractButton *managed = AgentTabLayout::addSwitchRow(
        section.rows, QStringLiteral("quillon.agent.managed"), QStringLiteral("使用官方托管服务（Beta）"),
        QStringLiteral("由 Quillon 云端的模型运行 Agent（大语言模型、看图、联网搜索都由服务端提供），无需自己配置服务商"
                       "与 Key。Beta 期间免费试用，未来会单独计费；关闭后改用下方你自己的服务商。"),
        QStringLiteral("开启需登录；使用云端模型且隐藏自定义模型选择，关闭后使用自有服务商。"));
    SettingsBinding::bindBool(managed, m_s.settings, kUseManagedKey, false);

    m_managedNote = AgentTabLayout::note(
        QStringLiteral("Agent 将使用 Quillon 云端模型运行，无需配置。Beta 期间免费，未来单独计费。"), m_managedSection);
    m_managedNote->setObjectName(QStringLiteral("quillon.agent.managed.note"));
    section.rows->addWidget(m_managedNote);

    // Takes turns with the note above: while the hosted service is on, redraw() shows the note to
    // a signed-in user and this row to others.
    m_signInRow = new QWidget(m_managedSection);
    m_signInRow->setObjectName(QStringLiteral("quillon.agent.managed.signIn"));
    auto *line = new QHBoxLayout(m_signInRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(symbolLine(QStringLiteral("person.crop.circle.badge.exclamationmark"),
                               QStringLiteral("官方托管服务需要登录后使用。"), warningColor(), nullptr, m_signInRow),
                    0, Qt::AlignVCenter);
    line->addStretch();
    m_signIn = new QPushButton(QStringLiteral("登录"), m_signInRow);
    m_signIn->setObjectName(QStringLiteral("quillon.agent.managed.login"));
    m_signIn->setFont(textFont(TextStyle::caption));
    // Nothing is updated here. The row goes away when the account reports loggedInChanged and
    // redraw() runs.
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_s.account.login(); });
    line->addWidget(m_signIn, 0, Qt::AlignVCenter);
    section.rows->addWidget(m_signInRow);
}

void AgentTab::buildModelsSection(QWidget *content)
{
    const AgentTabLayout::Section section = AgentTabLayout::makeSection(
        QStringLiteral("models"), QStringLiteral("功能"),
        QStringLiteral(
            "大语言模型负责多步任务本身，选多模态模型（支持视觉）时还能看屏幕/网页截图；联网搜索负责查资料。候选"
            "来自你添加的服务商，没配搜索 / 模型不支持视觉则对应工具不提供给 Agent。"),
        content);
    m_modelsSection = section.widget;
    // No vision picker: the agent's own model serves vision when it declares that capability.
    for (ModelSlot slot : {ModelSlot::agent, ModelSlot::search}) {
        auto *row = new SlotAssignRow(m_s.providers, slot, m_modelsSection);
        m_slotRows.append(row);
        section.rows->addWidget(row);
    }
    // Only the inner label is kept, in m_warning. redraw() hides the whole line through its
    // parentWidget(), so the label must stay a direct child of this row; with another widget in
    // between, the symbol could remain visible alone.
    QWidget *warning = symbolLine(QStringLiteral("exclamationmark.triangle"),
                                  QStringLiteral("未配置大语言模型（先在下方添加服务商并填 API Key），任务不会启动"),
                                  warningColor(), &m_warning, m_modelsSection);
    warning->setObjectName(QStringLiteral("quillon.agent.models.warning"));
    m_warning->setObjectName(QStringLiteral("quillon.agent.models.warning.text"));
    section.rows->addWidget(warning);
}

void AgentTab::buildProvidersSection(QWidget *content)
{
    const AgentTabLayout::Section section = AgentTabLayout::makeSection(
        QStringLiteral("providers"), QStringLiteral("服务商"),
        QStringLiteral("选一家厂商、贴上 API Key 即可，模型自动带出。与「高级 › 自定义服务商」共用同一份目录。"),
        content);
    m_providersSection = section.widget;
    // Gets the same providers services as the model rows above, so both work on one catalogue.
    m_providersButton = new ManageProvidersButton(m_s.providers, m_providersSection);
    section.rows->addWidget(m_providersButton);
}

// Depends on three flags and the agent slot. With the agent on, the hosted service on and nobody
// signed in, the hosted, capabilities, safety and memory sections show together with the sign-in
// row, while models and providers are hidden.
void AgentTab::redraw()
{
    const bool enabled = m_s.settings.boolOr(kEnabledKey, false);
    const bool managed = m_s.settings.boolOr(kUseManagedKey, false);
    const bool signedIn = m_s.account.isLoggedIn();
    m_enabledNote->setText(enabledNoteText(enabled));
    // The casts give the braced list a single element type; with differing pointer types the loop
    // would not compile.
    for (QWidget *section : {m_managedSection, static_cast<QWidget *>(m_capabilities), static_cast<QWidget *>(m_safety),
                             static_cast<QWidget *>(m_memory)})
        section->setVisible(enabled);
    m_modelsSection->setVisible(enabled && !managed);
    m_providersSection->setVisible(enabled && !managed);
    // The agent's own switch need not be tested for this line and the next: both widgets sit in
    // the managed section, which is hidden while the agent is off.
    m_managedNote->setVisible(managed && signedIn);
    m_signInRow->setVisible(managed && !signedIn);
    // The first two tests match the models section's own condition, so isConfigured() is asked
    // only when that section can show.
    m_warning->parentWidget()->setVisible(enabled && !managed && !m_s.isConfigured(ModelSlot::agent));
}

// Runs once per showing, not per state change, because it has effects beyond drawing. Reloading
// the draft on every redraw() would overwrite text the user is still typing.
void AgentTab::appeared()
{
    const std::optional<QString> soundsMissing = m_s.soundsMissing();
    // Without a value the text is just the prefix, which is never seen because the next line hides
    // the label.
    m_soundMissing->setText(QStringLiteral("提示音无法播放：") + soundsMissing.value_or(QString()));
    m_soundMissing->setVisible(soundsMissing.has_value());
    m_safety->appendix()->reloadDraft();
    m_s.browser.start();
    // The coroutine captures the catalogue's pointer and not the tab, so it touches no member of a
    // tab that goes away while it runs.
    RemoteCatalog *remote = &m_s.providers.remote;
    // Cancelled before the handle is replaced; afterwards m_refresh would refer to the new task
    // and the earlier one could no longer be stopped from here.
    m_refresh.cancel();
    m_refresh = TaskHandle::start([remote](CancelToken) -> QCoro::Task<void> { co_await remote->refresh(false); });
    redraw();
}

void AgentTab::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // A window coming back from the taskbar is no new showing of the tab.
    if (!event->spontaneous())
        appeared();
}

void AgentTab::hideEvent(QHideEvent *event)
{
    QScrollArea::hideEvent(event);
    // Mirrors showEvent(): minimising the window leaves the refresh running, since restoring it
    // would not start another.
    if (!event->spontaneous())
        m_refresh.cancel();
}

#include "moc_AgentTab.cpp"
