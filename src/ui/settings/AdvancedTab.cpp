/*
 * Builds the settings tab for launch at login, the user's own model providers and the experimental
 * switches. The constructor makes the widgets first and connects them afterwards; the show methods
 * then copy state from the settings, the account and the launch object into them. A user's action
 * goes the other way and writes to the settings or the launch object, while signals are blocked
 * where showing a value could write it back. Each new showing of the tab also re-reads the launch
 * state and starts a catalogue refresh, which hiding or destroying the tab cancels.
 */
#include "ui/settings/AdvancedTab.h"

#include "account/AccountStore.h"
#include "delivery/InjectionReviewMode.h"
#include "llm/ModelCatalog.h"
#include "llm/RemoteCatalog.h"
#include "platform/LaunchAtLogin.h"
#include "platform/LoginItemService.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/SettingsBinding.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ProviderCatalogSheet.h"
#include "ui/settings/providers/SlotAssignRow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

using SettingsSection::tightColumn;

namespace {

// Launch at login is an XDG autostart entry here: the switch speaks of the session, not of a particular system.
namespace MachineTexts {
const QString launchTitle = QStringLiteral("登录时自动启动");
const QString launchHint =
    QStringLiteral("登录后自动启动 Quillon，仅驻留系统托盘，不弹出主窗口。默认开启，关闭后会保留你的选择。");
} // namespace MachineTexts

const QString kProvidersHelp = QStringLiteral(
    "默认登录即用、按语音时长计入云端额度，润色/翻译不另计费。开启后听写、命令、润色改用你自己的服务商与 "
    "Key，数据不经过 Quillon 服务器、不计量。听写可选百炼或火山；命令是百炼专有实时协议，只能选百炼。Agent "
    "的模型在「Agent」页单独配置。");

// Each entry is one paragraph of the section's help; the constructor joins them with line breaks.
const QStringList kBetaHelpLines{
    QStringLiteral("还在打磨的能力与排查用的开关。"),
    QStringLiteral("由识别引擎做基础清理：默认开启，去口癖 / 补标点 / 数字规范化下沉到 ASR "
                   "那一层；这些参数在不同识别模型上名字略有差异，万一换模型后一开口就连不上，关掉它再试。"),
    QStringLiteral("注入前预览：听写结果先进底部编辑框，没改动会按「自动提交」秒数自动落地，开始编辑则等你确认；"
                   "「长文本」只对较长的结果预览。"),
    QStringLiteral("把终端一律当作 AI agent：默认只在认出 Claude Code、Codex 这类工具时才允许省掉「斜杠」直接说命令词，"
                   "tmux / ssh 下认不出来时打开它。"),
    QStringLiteral("显示调试信息：历史页/任务详情展开中间过程，日常用不到，开着会让历史页变得很长。"),
};

// Seconds shown when no timeout is stored. Showing this default does not store it.
constexpr int kDefaultReviewTimeout = 2;
constexpr int kAdvancedSymbolSize = 14;

QString reviewModeTitle(InjectionReviewMode mode)
{
    switch (mode) {
    case InjectionReviewMode::off:
        return QStringLiteral("关闭");
    case InjectionReviewMode::longText:
        return QStringLiteral("长文本");
    case InjectionReviewMode::always:
        return QStringLiteral("始终");
    }
    // Reached only by a value outside the listed modes, for instance one cast from a wrong number;
    // the title is then empty.
    return {};
}

// A symbol and a caption side by side, centred vertically, flexible space after them.
QWidget *symbolNote(const QString &name, const QString &symbol, const QColor &symbolColor, const QString &text,
                    std::optional<QColor> textColor, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(name);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(symbolLabel(symbol, symbolColor, kAdvancedSymbolSize, row), 0, Qt::AlignVCenter);
    QLabel *caption = SettingsSection::note(text, row);
    // The caption's name is derived from the row's, so "quillon.advanced.signedIn" contains
    // "quillon.advanced.signedIn.text".
    caption->setObjectName(name + QStringLiteral(".text"));
    // Without a text colour the caption takes the primary ink; the sign-in notice uses this to
    // colour only its symbol as a warning.
    setLabelInk(caption, textColor.value_or(primaryColor(parent)));
    line->addWidget(caption, 1, Qt::AlignVCenter);
    return row;
}

} // namespace

AdvancedTab::AdvancedTab(Services services, QWidget *parent)
    : QScrollArea(parent)
    , m_s(services)
{
    QVBoxLayout *sections = SettingsSection::scrollingColumn(this, QStringLiteral("quillon.advanced"));
    QWidget *content = sections->parentWidget();
    sections->addWidget(SettingsSection::section(QStringLiteral("quillon.advanced.section.launch"),
                                                 QStringLiteral("启动"), {}, buildLaunch(), content));
    sections->addWidget(SettingsSection::section(QStringLiteral("quillon.advanced.section.providers"),
                                                 QStringLiteral("自定义服务商"), kProvidersHelp, buildProviders(),
                                                 content));
    sections->addWidget(SettingsSection::section(QStringLiteral("quillon.advanced.section.beta"),
                                                 QStringLiteral("实验功能（Beta）"), kBetaHelpLines.join(u'\n'),
                                                 buildBeta(), content));
    sections->addStretch();

    // The connections come after all sections are built, because the show methods use the widgets
    // made there without null checks.
    connect(&m_s.launchAtLogin, &LaunchAtLogin::changed, this, &AdvancedTab::showLaunch);
    connect(&m_s.account, &AccountStore::loggedInChanged, this, &AdvancedTab::showProviderRows);
    SettingsBinding::follow(this, m_s.settings, ModelCatalog::kUseCustomKey, [this] { showProviderRows(); });
    // The mode also decides whether the timeout can be chosen, so a change of it updates both
    // controls. A change of the timeout needs only its own box.
    SettingsBinding::follow(this, m_s.settings, InjectionReview::modeKey, [this] {
        showReviewMode();
        showReviewTimeout();
    });
    SettingsBinding::follow(this, m_s.settings, InjectionReview::timeoutKey, [this] { showReviewTimeout(); });
    // The launch object's signal covers later changes only, so its present state is shown here
    // once.
    showLaunch();
}

AdvancedTab::~AdvancedTab()
{
    // Ends a catalogue refresh that may still be running when the tab goes away without having
    // been hidden first.
    m_refresh.cancel();
}

QWidget *AdvancedTab::buildLaunch()
{
    auto *box = new QWidget(this);
    auto *column = tightColumn(box, 6);
    m_launchToggle =
        SettingsSection::switchRow(column, QStringLiteral("quillon.advanced.launchAtLogin"), MachineTexts::launchTitle,
                                   MachineTexts::launchTitle, MachineTexts::launchHint);
    m_launchToggle->setCheckable(true);
    // This also fires for changes made in code, which is why showLaunch blocks the switch's
    // signals while it sets it.
    connect(m_launchToggle, &QAbstractButton::toggled, this, [this](bool on) {
        m_s.launchAtLogin.setEnabled(on);
        // The switch shows what the system holds afterwards, which need not be what was asked for.
        showLaunch();
    });
    column->addWidget(SettingsSection::note(
        QStringLiteral("首次安装并打开后默认开启。你可以随时关闭，之后启动或更新不会重新开启。"), box));

    // The caption, the approval row and the error are all built here and stay in the column;
    // showLaunch only shows or hides them, so no state needs a rebuild.
    m_moveCaption =
        SettingsSection::note(QStringLiteral("将 Quillon 移到「应用程序」文件夹后，首次打开会默认开启。"), box);
    m_moveCaption->setObjectName(QStringLiteral("quillon.advanced.launchAtLogin.move"));
    column->addWidget(m_moveCaption);

    m_approvalRow = new QWidget(box);
    m_approvalRow->setObjectName(QStringLiteral("quillon.advanced.launchAtLogin.approval"));
    auto *approval = tightColumn(m_approvalRow, 4);
    approval->addWidget(SettingsSection::note(
        QStringLiteral("自启动尚未获准，请在桌面设置的「自启动」中允许 Quillon。"), m_approvalRow));
    auto *openSettings = new QPushButton(QStringLiteral("打开自启动设置"), m_approvalRow);
    describeControl(openSettings, QStringLiteral("quillon.advanced.launchAtLogin.systemSettings"),
                    QStringLiteral("打开自启动设置"),
                    QStringLiteral("前往桌面的自启动设置，允许 Quillon 在登录时启动。"));
    connect(openSettings, &QPushButton::clicked, this, [this] { m_s.loginItems.openLoginItemsSettings(); });
    auto *buttonLine = new QHBoxLayout;
    buttonLine->addWidget(openSettings);
    buttonLine->addStretch();
    approval->addLayout(buttonLine);
    column->addWidget(m_approvalRow);

    m_launchError = SettingsSection::note({}, box);
    m_launchError->setObjectName(QStringLiteral("quillon.advanced.launchAtLogin.error"));
    setLabelInk(m_launchError, errorColor());
    column->addWidget(m_launchError);
    return box;
}

// Brings the whole launch section in line with the launch object. For a status of requiresApproval
// on a configurable system, the switch is off but can be used, the approval row is visible and the
// move caption is hidden.
void AdvancedTab::showLaunch()
{
    const LaunchAtLogin &launch = m_s.launchAtLogin;
    {
        // Without the blocker, setChecked would emit toggled, and its handler would call
        // setEnabled on the launch object and then come back here. The inner scope limits the
        // blocking to this one call.
        const QSignalBlocker quiet(m_launchToggle);
        // Only the enabled status counts as on; an entry still waiting for approval shows as off.
        m_launchToggle->setChecked(launch.status() == LoginItemStatus::enabled);
    }
    m_launchToggle->setEnabled(launch.canConfigure());
    m_moveCaption->setVisible(!launch.canConfigure());
    // The approval row requires canConfigure and the move caption its opposite, so the two are
    // never visible together.
    m_approvalRow->setVisible(launch.canConfigure() && launch.status() == LoginItemStatus::requiresApproval);
    // The text is cleared along with the label being hidden, so an old error does not linger in
    // it.
    m_launchError->setText(launch.errorMessage().value_or(QString()));
    m_launchError->setVisible(launch.errorMessage().has_value());
}

QWidget *AdvancedTab::buildProviders()
{
    auto *box = new QWidget(this);
    auto *column = tightColumn(box, 8);
    QAbstractButton *useCustom = SettingsSection::switchRow(
        column, QStringLiteral("quillon.advanced.customProviders"), QStringLiteral("使用自定义服务商与 API Key"),
        QStringLiteral("使用自定义服务商与 API Key"),
        QStringLiteral("开启后显示语音模型选择；关闭使用已登录账户的云服务。Agent 的模型在 Agent 页单独配置。"));
    // The fallback of false matches the one in showProviderRows. If they differed, an unset key
    // could show the switch in one state and the rows for the other.
    SettingsBinding::bindBool(useCustom, m_s.settings, ModelCatalog::kUseCustomKey, false);
    // Where the keys go when no keyring can be used at all: a library loaded for it is missing.
    QLabel *keyring = SettingsSection::note(QString(), box);
    keyring->setObjectName(QStringLiteral("quillon.advanced.keyringMissing"));
    // The name of the library is appended to this text; plain format keeps the label from reading
    // any of it as markup.
    keyring->setTextFormat(Qt::PlainText);
    setLabelInk(keyring, warningColor());
    keyring->hide();
    column->addWidget(keyring);
    CredentialStore &credentials = m_s.providers.credentials;
    // The library is asked for inside the callback, so the note stays hidden until that has run.
    // The callback keeps a reference to the credential store, which therefore has to outlive the
    // label.
    credentials.whenStarted(keyring, [&credentials, keyring] {
        const auto missing = credentials.keyringMissingLibrary();
        keyring->setText(QStringLiteral("API Key 与登录信息保存在本机的私有文件中，未用系统钥匙环：") +
                         missing.value_or(QString()));
        keyring->setVisible(missing.has_value());
    });
    // Left empty here; showProviderRows fills it and exchanges its rows as the switch or the
    // sign-in changes.
    m_providerColumn = new QVBoxLayout;
    m_providerColumn->setSpacing(8);
    column->addLayout(m_providerColumn);
    return box;
}

QList<QWidget *> AdvancedTab::providerRows() const
{
    return m_providerRows;
}

ManageProvidersButton *AdvancedTab::manageProviders() const
{
    return m_manage;
}

// Chooses one of three sets of rows and rebuilds the column only when the choice differs from the
// set on display. It is called both for the custom key setting and for the sign-in, so many calls
// end without any change.
void AdvancedTab::showProviderRows()
{
    ProviderRows wanted = ProviderRows::ownProviders;
    // The sign-in matters only while the custom key is off: signed in gives the ready note, signed
    // out the request to sign in. With the key on, the slot rows show either way.
    if (!m_s.settings.boolOr(ModelCatalog::kUseCustomKey, false))
        wanted = m_s.account.isLoggedIn() ? ProviderRows::signedIn : ProviderRows::signInNotice;
    // The slot rows live on while the sign-in changes under them.
    if (wanted == m_rowsShown)
        return;
    // Recorded before the rebuild, so that a call coming in while the rows are being made finds
    // the new set and returns early.
    m_rowsShown = wanted;
    for (QWidget *row : std::as_const(m_providerRows)) {
        m_providerColumn->removeWidget(row);
        // deleteLater waits for the event loop, so a row whose own signal led here is not
        // destroyed under its handler. Until then it is out of the layout but still a child of the
        // box, and would stay visible without hide.
        row->hide();
        row->deleteLater();
    }
    // The list must be emptied before new rows are appended, or it would keep pointers to widgets
    // about to be deleted and the loop at the end would add them again.
    m_providerRows.clear();
    QWidget *parent = m_providerColumn->parentWidget();
    switch (wanted) {
    // Never chosen above; the case is there to complete the switch over the enum.
    case ProviderRows::none:
        break;
    case ProviderRows::signInNotice:
        m_providerRows.append(symbolNote(
            QStringLiteral("quillon.advanced.signInNotice"), QStringLiteral("person.crop.circle.badge.exclamationmark"),
            warningColor(), QStringLiteral("登录后即可开始使用（含每月免费额度），无需配置。"), std::nullopt, parent));
        break;
    case ProviderRows::signedIn:
        m_providerRows.append(symbolNote(
            QStringLiteral("quillon.advanced.signedIn"), QStringLiteral("checkmark.seal.fill"), secondaryColor(parent),
            QStringLiteral("已登录，转写与润色开箱即用，无需任何配置。"), secondaryColor(parent), parent));
        break;
    case ProviderRows::ownProviders:
        // The slots whose service "app.useCustom" decides.
        for (ModelSlot slot : {ModelSlot::dictation, ModelSlot::command, ModelSlot::polish})
            m_providerRows.append(new SlotAssignRow(m_s.providers, slot, parent));
        // The button is listed among the rows too, so it is laid out last and removed with the
        // slot rows.
        m_manage = new ManageProvidersButton(m_s.providers, parent);
        m_providerRows.append(m_manage);
        break;
    }
    for (QWidget *row : std::as_const(m_providerRows))
        m_providerColumn->addWidget(row);
}

QWidget *AdvancedTab::buildBeta()
{
    auto *box = new QWidget(this);
    auto *column = tightColumn(box, 6);

    auto *modeLine = new QHBoxLayout;
    auto *modeLabel = new QLabel(QStringLiteral("注入前预览"), box);
    modeLine->addWidget(modeLabel, 0, Qt::AlignVCenter);
    modeLine->addStretch();
    auto *picker = new QWidget(box);
    describeControl(picker, QStringLiteral("quillon.advanced.reviewMode"), QStringLiteral("注入前预览"),
                    QStringLiteral("关闭表示直接注入；长文本仅预览较长内容；始终表示每次都预览。"));
    // In the order of the modes' values, so that a segment's id is its mode.
    const InjectionReviewMode modes[] = {InjectionReviewMode::off, InjectionReviewMode::longText,
                                         InjectionReviewMode::always};
    QList<QPair<QString, QString>> segments;
    for (InjectionReviewMode mode : modes)
        segments.append({QStringLiteral("quillon.advanced.reviewMode.") + toString(mode), reviewModeTitle(mode)});
    m_reviewModes = SettingsSection::segments(picker, segments);
    // idClicked answers clicks only, so selecting a segment in showReviewMode does not store
    // anything.
    connect(m_reviewModes, &QButtonGroup::idClicked, this, [this](int id) {
        m_s.settings.setValue(InjectionReview::modeKey, toString(static_cast<InjectionReviewMode>(id)));
    });
    modeLine->addWidget(picker, 0, Qt::AlignVCenter);
    column->addLayout(modeLine);

    auto *timeoutLine = new QHBoxLayout;
    auto *timeoutLabel = new QLabel(QStringLiteral("自动提交"), box);
    m_reviewTimeout = new QComboBox(box);
    timeoutLabel->setBuddy(m_reviewTimeout);
    describeControl(m_reviewTimeout, QStringLiteral("quillon.advanced.reviewTimeout"),
                    QStringLiteral("预览自动提交倒计时"), QStringLiteral("1 到 10 秒；注入前预览关闭时不可用。"));
    // Rows 0 to 9 carry the seconds 1 to 10 as their data. The handler below stores that data and
    // not the index: choosing row 4 writes 5.
    for (int seconds = 1; seconds <= 10; ++seconds)
        m_reviewTimeout->addItem(QString::number(seconds) + QStringLiteral(" 秒"), seconds);
    // Only the user's choice writes: showing a stored value (or none) never does.
    connect(m_reviewTimeout, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            m_s.settings.setValue(InjectionReview::timeoutKey, m_reviewTimeout->itemData(index).toLongLong());
    });
    timeoutLine->addWidget(timeoutLabel, 0, Qt::AlignVCenter);
    timeoutLine->addStretch();
    timeoutLine->addWidget(m_reviewTimeout, 0, Qt::AlignVCenter);
    column->addLayout(timeoutLine);
    column->addSpacing(6);

    addBetaSwitch(column, QStringLiteral("quillon.advanced.terminalScope"), QStringLiteral("把终端一律当作 AI agent"),
                  QStringLiteral("开启后将终端里的命令名提供给模型作参考；是否是命令仍按整段口述判断。"),
                  kForceAgentScopeKey, false, &AdvancedTab::terminalCaption);
    // The one switch here whose fallback is true: with nothing stored it shows as on, with the
    // caption for on.
    addBetaSwitch(column, QStringLiteral("quillon.advanced.asrCleanup"), QStringLiteral("由识别引擎做基础清理"),
                  QStringLiteral("控制识别引擎去口癖、补标点和数字规范化，下次识别连接生效。"), kServerCleanupKey, true,
                  &AdvancedTab::cleanupCaption);
    addBetaSwitch(column, QStringLiteral("quillon.advanced.debug"), QStringLiteral("显示调试信息"),
                  QStringLiteral("在历史和任务详情中显示中间过程及原始字段。"), kDebugVerboseKey, false,
                  &AdvancedTab::debugCaption);
    return box;
}

// Adds a switch bound to one setting and a caption beneath it that explains the present state.
// Switch and caption get the same fallback, so they agree while the key is unset. The caption is a
// plain function pointer, which only a static method or free function fits.
void AdvancedTab::addBetaSwitch(QVBoxLayout *column, const QString &identifier, const QString &title,
                                const QString &hint, const QString &key, bool fallback, QString (*caption)(bool))
{
    QAbstractButton *toggle = SettingsSection::switchRow(column, identifier, title, title, hint);
    SettingsBinding::bindBool(toggle, m_s.settings, key, fallback);
    QLabel *label = SettingsSection::note({}, column->parentWidget());
    label->setObjectName(identifier + QStringLiteral(".caption"));
    column->addWidget(label);
    column->addSpacing(6);
    // The label is passed as the owner instead of the tab, as it is the widget the callback writes
    // to. The text is worked out from the stored value, not from the switch.
    SettingsBinding::follow(label, m_s.settings, key, [this, label, key, fallback, caption] {
        label->setText(caption(m_s.settings.boolOr(key, fallback)));
    });
}

void AdvancedTab::showReviewMode()
{
    // An absent setting reads as "off" and selects that segment. Only a text that is present but
    // unknown gives no mode.
    const std::optional<InjectionReviewMode> mode =
        injectionReviewModeFromString(m_s.settings.stringOr(InjectionReview::modeKey, QStringLiteral("off")));
    const QSignalBlocker quiet(m_reviewModes);
    if (mode) {
        // The mode's number serves as the button id, which holds as long as the segments are
        // created in the order of the enum's values.
        m_reviewModes->button(int(*mode))->setChecked(true);
        return;
    }
    // A stored text that is none of the modes selects no segment; an exclusive group cannot uncheck its last button.
    m_reviewModes->setExclusive(false);
    // With exclusivity lifted for the moment, each segment can be cleared; it is restored right
    // after so that the next click again selects exactly one.
    for (QAbstractButton *segment : m_reviewModes->buttons())
        segment->setChecked(false);
    m_reviewModes->setExclusive(true);
}

void AdvancedTab::showReviewTimeout()
{
    // Compared as stored text, not as the parsed mode: only an explicit (or absent) "off" turns the countdown off.
    m_reviewTimeout->setEnabled(m_s.settings.stringOr(InjectionReview::modeKey, QStringLiteral("off")) !=
                                QStringLiteral("off"));
    // Read as a 64-bit number and range-checked before the cast to int, so a huge stored value
    // cannot wrap round into a valid row.
    const qint64 seconds = m_s.settings.intOr(InjectionReview::timeoutKey, kDefaultReviewTimeout);
    const QSignalBlocker quiet(m_reviewTimeout);
    // The row is the number of seconds less one: 7 selects row 6, and the default of 2 selects row
    // 1. For 0 or 11 the index is -1, which leaves the box blank and the stored value as it is.
    m_reviewTimeout->setCurrentIndex(seconds >= 1 && seconds <= 10 ? int(seconds - 1) : -1);
}

// Like the other two captions, this depends on its argument alone and is static, so that
// addBetaSwitch can take it as a function pointer.
QString AdvancedTab::terminalCaption(bool on)
{
    return on ? QStringLiteral("已开启：在终端/编辑器里直接说「clear」「压缩上下文」也会变成命令，不必先说「斜杠」。")
              : QStringLiteral(
                    "默认只在认出了 Claude Code、Codex 这类工具时，才允许省掉「斜杠」直接说命令词。tmux、ssh "
                    "或新工具下认不出来，可以打开这个开关。");
}

QString AdvancedTab::cleanupCaption(bool on)
{
    return on ? QStringLiteral(
                    "已开启：去口癖（呃 / 嗯 / 那个）、补标点、「两百」→「200」这几件事交给识别引擎做，比交给润"
                    "色模型更快也更稳定。")
              : QStringLiteral(
                    "已关闭：识别结果保持原样，这些清理改由润色模型承担；关闭润色时会拿到没有标点的裸转写。识"
                    "别一开口就报错时可以关掉这个开关排查。");
}

QString AdvancedTab::debugCaption(bool on)
{
    return on ? QStringLiteral("已开启：听写历史展开各阶段文本与字段名，任务详情展开工具参数与原始输出。")
              : QStringLiteral(
                    "默认只显示结论：听写历史只给最终文字，任务详情只给计划和每一步做了什么。排查「为什么识别成"
                    "这样」「Agent 那一步跑了什么」时再打开。");
}

void AdvancedTab::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // A window coming back from the taskbar is no new showing of the tab.
    if (event->spontaneous())
        return;
    // The launch entry can change outside the application, for example in the desktop's settings,
    // so it is read again each time the tab comes into view.
    m_s.launchAtLogin.refresh();
    showLaunch();
    // The task captures the catalogue and not the tab, so its body does not touch any widget.
    RemoteCatalog *remote = &m_s.providers.remote;
    // Ends the refresh of an earlier showing before its handle is replaced, so the tab holds at
    // most one running refresh.
    m_refresh.cancel();
    m_refresh = TaskHandle::start([remote](CancelToken) -> QCoro::Task<void> { co_await remote->refresh(false); });
}

void AdvancedTab::hideEvent(QHideEvent *event)
{
    QScrollArea::hideEvent(event);
    // Minimising the window arrives as a spontaneous event and lets the refresh go on. Switching
    // to another tab hides this one from within the application and cancels it; the next showing
    // starts a new one.
    if (!event->spontaneous())
        m_refresh.cancel();
}

#include "moc_AdvancedTab.cpp"
