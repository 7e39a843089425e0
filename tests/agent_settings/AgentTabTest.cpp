/*
 * Drives the agent settings tab offscreen, the way a user and the rest of the program would, and
 * checks what it shows, stores and asks of the desktop. Input arrives through clicks and typed
 * keys, through settings changed behind the tab's back, and through fakes that publish a
 * connection state or throw a scripted error. Some state is followed at once (settings, model
 * keys, sign-in, extension connection), while other state (lesson count, missing sound module,
 * stored extra requirements) is read again when the tab or section is shown, which is why several
 * tests hide and show it. Work that finishes in the event loop is awaited with pumpUntil. Most
 * tests use the fixture's tab; two build the capabilities section on its own.
 */
#include "AgentTabFixture.h"
#include "LogCapture.h"

#include "platform/MediaPlugin.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/settings/DraftFrame.h"
#include "ui/settings/SavedDraftEditor.h"
#include "ui/settings/agent/AgentCapabilitiesSection.h"
#include "ui/settings/agent/AgentMemorySection.h"
#include "ui/settings/agent/AgentSafetySection.h"
#include "ui/settings/agent/AgentTabTexts.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ProviderCatalogSheet.h"
#include "ui/settings/providers/SlotAssignRow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// These are literal copies of the tab's texts, so a change of wording there has to be repeated
// here.
const QString kOffNote = QStringLiteral("启用后需要在下方配置你自己的大模型 API "
                                        "Key（不计入云端额度），或打开「官方托管服务（Beta）」直接使用云端模型。未启用"
                                        "时命令模式只执行一步就完的快命令，只消耗语音时长。");
const QString kWarning = QStringLiteral("未配置大语言模型（先在下方添加服务商并填 API Key），任务不会启动");

// Gives the last dotted part of the object name of the sections that show, in the tab's own order.
// isVisibleTo() asks whether a section would show if the tab did, so the answer does not depend on
// a window really being on screen.
QStringList visibleSections(const AgentTab &tab)
{
    QStringList names;
    for (QWidget *section : tab.sections())
        if (section->isVisibleTo(&tab))
            names.append(section->objectName().section(u'.', -1));
    return names;
}

} // namespace

// With the agent off only the first two sections show. With it on, the hosted service decides
// whether models and providers appear, and the sign-in decides between the sign-in row and the
// note. The missing-model warning belongs to own providers alone.
TEST_F(AgentTabFixture, WhatShowsFollowsTheAgentTheHostedServiceAndTheSignIn)
{
    // An empty optional means that the key is absent from the settings, which is a different state
    // from a stored false.
    const struct {
        const char *what;
        std::optional<bool> enabled;
        std::optional<bool> managed;
        bool signedIn;
        QStringList sections;
        bool warning;
        bool signInRow;
        bool hostedNote;
    } cases[] = {
        {"agent absent", std::nullopt, std::nullopt, false, {"agent", "interaction"}, false, false, false},
        {"own providers, no key",
         true,
         std::nullopt,
         false,
         {"agent", "interaction", "managed", "models", "providers", "capabilities", "safety", "memory"},
         true,
         false,
         false},
        {"hosted, signed out",
         true,
         true,
         false,
         {"agent", "interaction", "managed", "capabilities", "safety", "memory"},
         false,
         true,
         false},
        {"hosted, signed in",
         true,
         true,
         true,
         {"agent", "interaction", "managed", "capabilities", "safety", "memory"},
         false,
         false,
         true},
        {"hosted but agent off", false, true, true, {"agent", "interaction"}, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The tab holds a reference to the account store, so it has to be destroyed first.
        tab.reset();
        account.reset();
        // The credentials outlive the account store; a token left by an earlier case would carry
        // over into the next one.
        credentials.set(QString(), AccountStore::kRefreshTokenKey);
        for (const auto &[key, value] :
             {std::pair{AgentTab::kEnabledKey, c.enabled}, std::pair{AgentTab::kUseManagedKey, c.managed}})
            if (value)
                settings.setValue(key, *value);
            else
                settings.remove(key);
        // Made before the tab, because services() creates a signed-out account when there is none.
        makeAccount(c.signedIn);
        AgentTab &t = shownTab();
        EXPECT_EQ(visibleSections(t), c.sections);
        EXPECT_EQ(visible(t.missingModelWarning()), c.warning);
        EXPECT_EQ(visible(t.signInRow()), c.signInRow);
        EXPECT_EQ(visible(t.managedNote()), c.hostedNote);
        EXPECT_EQ(t.enabledNote()->text(), AgentTab::enabledNoteText(c.enabled.value_or(false)));
        // Only the agent's and the search's pickers, in that order, whatever shows.
        QStringList pickers;
        // The search also finds pickers inside hidden sections: sections are hidden, not removed,
        // so the list is the same in all five cases.
        for (QComboBox *box : t.findChildren<QComboBox *>())
            if (box->objectName().startsWith(QStringLiteral("quillon.models.slot.")))
                pickers.append(box->objectName());
        EXPECT_EQ(pickers, (QStringList{"quillon.models.slot.agent", "quillon.models.slot.search"}));
    }
    EXPECT_EQ(AgentTab::enabledNoteText(false), kOffNote);
    // The tab is still that of the last case, where the agent is off; the warning keeps its text
    // while hidden.
    EXPECT_EQ(tab->missingModelWarning()->text(), kWarning);
}

TEST_F(AgentTabFixture, AKeyForTheChosenProviderRemovesTheWarningInPlace)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    AgentTab &t = shownTab();
    ASSERT_TRUE(visible(t.missingModelWarning()));
    // The rows are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(t.slotRows().size(), 2);
    EXPECT_EQ(t.slotRows()[0]->slot(), ModelSlot::agent);
    EXPECT_EQ(t.slotRows()[1]->slot(), ModelSlot::search);
    // The card's two pickers share their left edge, and each title keeps apart from its picker.
    for (SlotAssignRow *row : t.slotRows()) {
        SCOPED_TRACE(toString(row->slot()).toStdString());
        // The pickers lie in different rows, so their positions are compared only after mapping
        // both to the tab's coordinates.
        EXPECT_EQ(row->picker()->mapTo(&t, QPoint(0, 0)).x(), t.slotRows()[0]->picker()->mapTo(&t, QPoint(0, 0)).x());
        // Measured from the text's own width, since the label widget may be wider than the words
        // in it.
        const int titleEnds = row->title()->mapTo(&t, QPoint(0, 0)).x() +
                              row->title()->fontMetrics().horizontalAdvance(row->title()->text());
        EXPECT_GE(row->picker()->mapTo(&t, QPoint(0, 0)).x() - titleEnds, 8) << "the title touches its picker";
    }

    // Assigns the first eligible provider and model to the agent's slot and then stores the key.
    // The tab is not shown again in between, so the warning has to follow the store by itself.
    keyAgentProvider(QStringLiteral("sk-1"));
    EXPECT_FALSE(visible(t.missingModelWarning()));
    keyAgentProvider(QString());
    EXPECT_TRUE(visible(t.missingModelWarning()));

    // The catalogue sheet comes and goes over the same page.
    t.providersButton()->present();
    ASSERT_NE(t.providersButton()->sheet(), nullptr);
    t.providersButton()->sheet()->reject();
    // Closing the sheet may take a few turns of the event loop, so the button's state is awaited
    // instead of read at once.
    EXPECT_TRUE(pumpUntil([&] { return !t.providersButton()->isPresented(); }));
    EXPECT_TRUE(visible(t.providersSection()));
}

TEST_F(AgentTabFixture, SignInFromTheHostedRowThenTheNoteReplacesIt)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    settings.setValue(AgentTab::kUseManagedKey, true);
    AgentTab &t = shownTab();
    ASSERT_TRUE(visible(t.signInRow()));
    WidgetTestKit::click(t.signInButton());
    // Ends the test if no page was opened, since first() below needs an entry.
    ASSERT_EQ(desktop.opened.size(), 1) << "one sign-in page";
    EXPECT_TRUE(desktop.opened.first().path().endsWith(QStringLiteral("/login")));
    EXPECT_TRUE(account->loginPending());

    // The fake service turns the opened page's address into the callback that a browser would
    // deliver. Handling it only begins the login, which completes later in the event loop.
    account->handleCallback(service.signIn(desktop.opened.first()));
    ASSERT_TRUE(pumpUntil([&] { return account->isLoggedIn(); }));
    EXPECT_FALSE(visible(t.signInRow()));
    EXPECT_TRUE(visible(t.managedNote()));
    // Signing in must leave the choice of the hosted service as it was.
    EXPECT_EQ(settings.boolValue(AgentTab::kUseManagedKey), true);

    // Switching the hosted service off brings the own-provider sections back.
    WidgetTestKit::click(WidgetTestKit::requireChild<QAbstractButton>(&t, QStringLiteral("quillon.agent.managed")));
    // Skips "agent" and "interaction", which show in any case, and takes the three sections after
    // them.
    EXPECT_EQ(visibleSections(t).mid(2, 3), (QStringList{"managed", "models", "providers"}));
}

TEST_F(AgentTabFixture, TheAgentSwitchFollowsTheSettingAndTouchesNothingElse)
{
    // These two keys give the test something to lose: a switch that cleared or rewrote its
    // neighbours would be caught by the comparison at the end.
    settings.setValue(AgentCapabilitiesSection::kAllowBrowserUseKey, true);
    settings.setValue(AgentTab::kUseManagedKey, false);
    AgentTab &t = shownTab();
    auto *enabled = WidgetTestKit::requireChild<QAbstractButton>(&t, QStringLiteral("quillon.agent.enabled"));
    ASSERT_NE(enabled, nullptr);

    // Written behind the tab's back while it is showing; the switch and the sections must follow
    // without a new showing. With the hosted service off, all eight sections appear.
    settings.setValue(AgentTab::kEnabledKey, true);
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_EQ(visibleSections(t).size(), 8);

    // Copies the settings without the agent's own key. Comparing whole maps catches a key that was
    // added or removed as well as a changed value.
    QHash<QString, QVariant> before;
    for (const QString &key : settings.keys())
        if (key != AgentTab::kEnabledKey)
            before.insert(key, settings.value(key));
    WidgetTestKit::click(enabled);
    EXPECT_EQ(settings.boolValue(AgentTab::kEnabledKey), false);
    EXPECT_EQ(visibleSections(t), (QStringList{"agent", "interaction"}));
    QHash<QString, QVariant> after;
    for (const QString &key : settings.keys())
        if (key != AgentTab::kEnabledKey)
            after.insert(key, settings.value(key));
    EXPECT_EQ(after, before);
}

TEST_F(AgentTabFixture, EverySwitchCarriesItsThreeTextsAndWritesItsKey)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    AgentTab &t = shownTab();
    // For a key that is absent, shownWhenAbsent is the state the switch must show, so it also pins
    // down the default of the setting.
    const struct {
        const char *identifier;
        const char *title;
        QString key;
        bool shownWhenAbsent;
    } switches[] = {
        {"quillon.agent.enabled", "启用 Agent", AgentTab::kEnabledKey, true},
        {"quillon.agent.sound", "声音反馈", AgentTab::kSoundEnabledKey, true},
        {"quillon.agent.managed", "使用官方托管服务（Beta）", AgentTab::kUseManagedKey, false},
        {"quillon.agent.computerUse", "电脑使用", AgentCapabilitiesSection::kAllowComputerUseKey, false},
        {"quillon.agent.browserUse", "浏览器使用", AgentCapabilitiesSection::kAllowBrowserUseKey, false},
        {"quillon.agent.confirmDangerous", "危险操作先确认", AgentSafetySection::kConfirmDangerousKey, true},
    };
    for (const auto &s : switches) {
        SCOPED_TRACE(s.identifier);
        auto *toggle = WidgetTestKit::requireChild<ToggleSwitch>(&t, QString::fromUtf8(s.identifier));
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->accessibleName(), QString::fromUtf8(s.title));
        EXPECT_FALSE(toggle->toolTip().isEmpty());
        // A screen reader gets the same explanation as the mouse pointer.
        EXPECT_EQ(toggle->accessibleDescription(), toggle->toolTip());
        // The agent's key was stored above, so its absent state cannot be seen here, and clicking
        // it would hide sections that hold the switches still to come.
        if (s.key == AgentTab::kEnabledKey)
            continue;
        // The absent key shows its default; a click stores the other value.
        EXPECT_EQ(toggle->isChecked(), s.shownWhenAbsent);
        // For example the sound switch: with no key it is on, the click stores false, and writing
        // true from outside turns it on again.
        WidgetTestKit::click(toggle);
        EXPECT_EQ(settings.boolValue(s.key), !s.shownWhenAbsent);
        // A change made elsewhere shows at once.
        settings.setValue(s.key, s.shownWhenAbsent);
        EXPECT_EQ(toggle->isChecked(), s.shownWhenAbsent);
    }
    EXPECT_EQ(WidgetTestKit::requireChild<ToggleSwitch>(&t, "quillon.agent.computerUse")->toolTip(),
              AgentMachineTexts::computerUseHint());
}

TEST_F(AgentTabFixture, MachineTextsNameThisDesktopsPaths)
{
    // Built from the real home folder, because the texts are expected to shorten exactly that
    // prefix to "~", whoever runs the test.
    const QString data = QDir::homePath() + QStringLiteral("/.local/share/Quillon");
    EXPECT_EQ(AgentMachineTexts::agentHelp(data + QStringLiteral("/agent-sessions")),
              QStringLiteral("任务记录在「历史 › 任务」，原始日志在 ~/.local/share/Quillon/agent-sessions/"));
    EXPECT_EQ(AgentMachineTexts::computerUseHint(),
              QStringLiteral("允许 Agent 读取界面并操作控件，需要开启系统辅助功能（AT-SPI）。设备回车只发送普通 "
                             "Return，不读取页面或调用模型，不受此开关影响。"));
    EXPECT_EQ(
        AgentMachineTexts::memoryHelp(data + QStringLiteral("/agent/memory.md")),
        QStringLiteral("每个任务开始时，Agent 会看到这台电脑的工作环境（目录、默认浏览器、已装应用）、最近 5 "
                       "次任务的结果，以及它自己记下的经验（任务成功时顺手记一句路径、名称或做法）。经验存在 "
                       "~/.local/share/Quillon/agent/memory.md，一行一条，可以直接改；托管模式下这些内容会随提示词"
                       "发给云端模型。"));
    EXPECT_EQ(
        AgentMachineTexts::appendixExample(),
        QStringLiteral("额外要求，例：不要动我的下载目录、单次任务不超过 10 步、装软件优先用 apt、整理文件前先备份。"));
}

TEST_F(AgentTabFixture, EveryShowingStartsTheChannelAndRefreshesTheCatalogueOnce)
{
    const QString path = RemoteCatalog::kPath;
    AgentTab &t = shownTab();
    // The constructor does not count as a showing: one start after the first show, two after the
    // second.
    EXPECT_EQ(browser.starts, 1);
    ASSERT_TRUE(pumpUntil([&] { return !t.refreshTask().isRunning(); }));
    EXPECT_EQ(service.requestCount(path), 1);

    t.hide();
    t.show();
    EXPECT_EQ(browser.starts, 2);
    ASSERT_TRUE(pumpUntil([&] { return !t.refreshTask().isRunning(); }));
    EXPECT_EQ(service.requestCount(path), 1) << "fresh for six hours: only the cached list is merged";

    // Hidden before the queued refresh begins: it never asks.
    clock.advance(std::chrono::hours(7));
    t.hide();
    t.show();
    // No events are processed between these calls, so the refresh queued by show() first gets its
    // turn when the tab is hidden again.
    t.hide();
    ASSERT_TRUE(pumpUntil([&] { return !t.refreshTask().isRunning(); }));
    EXPECT_EQ(service.requestCount(path), 1);
}

// Without the media module (or Qt Multimedia, which it brings) no cue sounds: once a sound has tried to play, the
// sound row says so at the next showing and names the package; before that nothing is said, and the tab loads
// nothing to find out.
TEST_F(AgentTabFixture, WithoutTheMediaModuleTheSoundRowSaysWhichPackage)
{
    AgentTab &t = shownTab();
    // The label exists from the start and is only hidden, so it can be looked up before anything
    // has failed.
    auto *missing = WidgetTestKit::requireChild<QLabel>(&t, QStringLiteral("quillon.agent.sound.missing"));
    EXPECT_FALSE(visible(missing));

    LogCapture log;
    // The module folder is empty, so loading fails and the module keeps the failure. The tab reads
    // it through the soundsMissing callback when it is shown.
    EXPECT_FALSE(media.instance<MediaPlugin>()) << "a cue tried to play";
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[Module] ") + media.path() +
                                       QStringLiteral(" cannot be loaded: The shared library was not found.")});
    EXPECT_FALSE(visible(missing)) << "said at the next showing";
    t.hide();
    t.show();
    EXPECT_TRUE(visible(missing));
    EXPECT_EQ(missing->text(), QStringLiteral("提示音无法播放：无法加载声音播放模块 libquillon-multimedia.so（需要 Debian "
                                              "软件包 libqt6multimedia6）"));
}

// The extension panel.

TEST_F(AgentTabFixture, ThePanelFollowsBrowserUseTheConnectionAndDebugMode)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    // Published before the tab exists, so the panel has to read the current state when it is built
    // and cannot rely on the change signal alone.
    browser.publish(1, QStringLiteral("1.2"));
    AgentTab &t = shownTab();
    AgentCapabilitiesSection *c = t.capabilities();
    EXPECT_FALSE(visible(c->extensionPanel())) << "browser use off, even while connected";

    settings.setValue(AgentCapabilitiesSection::kAllowBrowserUseKey, true);
    ASSERT_TRUE(visible(c->extensionPanel()));
    // One client shows its version, several show their number instead, and one without a version
    // shows no detail. The store button appears only when nothing is connected.
    const struct {
        int clients;
        std::optional<QString> version;
        QString status;
        QString detail;
        bool dot;
        bool storeButton;
    } states[] = {
        {1, QStringLiteral("1.2"), "扩展已连接", "· 扩展 1.2", true, false},
        {2, QStringLiteral("1.2"), "扩展已连接", "· 2 个 Chrome 配置", true, false},
        {1, std::nullopt, "扩展已连接", "", true, false},
        {0, std::nullopt, "扩展未连接", "", false, true},
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.detail.toStdString() + " " + std::to_string(s.clients));
        browser.publish(s.clients, s.version);
        EXPECT_EQ(c->statusText()->text(), s.status);
        // A hidden detail label counts as empty, whatever text it still holds.
        EXPECT_EQ(visible(c->detailText()) ? c->detailText()->text() : QString(), s.detail);
        EXPECT_EQ(c->statusDot()->isOn(), s.dot);
        EXPECT_EQ(visible(c->storeButton()), s.storeButton);
    }
    EXPECT_EQ(c->statusDot()->size(), QSize(7, 7));
    EXPECT_EQ(c->storeButton()->text(), QStringLiteral("从 Chrome 商店安装…"));

    EXPECT_FALSE(visible(c->developerRow()));
    settings.setValue(AgentCapabilitiesSection::kDebugVerboseKey, true);
    EXPECT_TRUE(visible(c->developerRow()));
    // Debug mode is still on here: browser use alone decides about the panel, and the developer
    // row lies within it.
    settings.setValue(AgentCapabilitiesSection::kAllowBrowserUseKey, false);
    EXPECT_FALSE(visible(c->extensionPanel()));
}

TEST_F(AgentTabFixture, TheDeveloperButtonIsTitledByTheReleasedCopy)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    settings.setValue(AgentCapabilitiesSection::kAllowBrowserUseKey, true);
    settings.setValue(AgentCapabilitiesSection::kDebugVerboseKey, true);
    // The fake carries version 1.0. Nothing released means a first install, 0.9 differs from it
    // and asks for an update, and 1.0 matches, which leaves only a reinstall.
    const struct {
        std::optional<QString> released;
        QString title;
        QString releasedText;
    } cases[] = {
        {std::nullopt, "本地安装…", ""},
        {QStringLiteral("0.9"), "更新扩展", "· 已释放 0.9"},
        {QStringLiteral("1.0"), "重新安装", "· 已释放 1.0"},
    };
    for (const auto &c : cases) {
        steps.released = c.released;
        // A new tab for each case, because the fake steps have no signal that would announce a
        // changed release.
        AgentTab &t = shownTab();
        EXPECT_EQ(t.capabilities()->localInstallButton()->text(), c.title);
        EXPECT_EQ(visible(t.capabilities()->releasedText()) ? t.capabilities()->releasedText()->text() : QString(),
                  c.releasedText);
    }
}

TEST_F(AgentTabFixture, StoreInstallOpensTheStorePageUnlessTheHostCannotBeInstalled)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    settings.setValue(AgentCapabilitiesSection::kAllowBrowserUseKey, true);
    AgentCapabilitiesSection *c = shownTab().capabilities();

    // The host is installed before the store page is opened. When that fails, the reason is shown
    // and neither way of opening the page may be used.
    steps.hostError = QStringLiteral("安装包里缺少浏览器 Helper：/opt/q/QuillonBrowserHost");
    WidgetTestKit::click(c->storeButton());
    EXPECT_EQ(c->noteLine()->text(),
              QStringLiteral("安装准备失败: 安装包里缺少浏览器 Helper：/opt/q/QuillonBrowserHost"));
    EXPECT_TRUE(chrome.inChrome.isEmpty());
    EXPECT_TRUE(chrome.withDefault.isEmpty());

    steps.hostError.reset();
    chrome.installed = false;
    WidgetTestKit::click(c->storeButton());
    EXPECT_EQ(chrome.withDefault.size(), 1) << "without Chrome the default handler opens the store page";
    EXPECT_EQ(c->noteLine()->text(),
              QStringLiteral("已在 Chrome 打开 Quillon 扩展的商店页：点「添加至 Chrome」完成安装，装好后这里会自动显示"
                             "「扩展已连接」。"));
    // Selectable, so that the user can copy the note.
    EXPECT_TRUE(c->noteLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

namespace {

// Chrome that notes, when the extensions page is opened, what the other fakes had already been asked.
class OrderChromeLauncher final : public ChromeLauncher {
public:
    OrderChromeLauncher(FakeDesktopServices &desktop, FakeClipboard &clipboard)
        : m_desktop(desktop)
        , m_clipboard(clipboard)
    {}
    bool isChromeInstalled() override { return true; }
    bool openInChrome(const QUrl &url) override
    {
        // Writes down the state at the moment of the call. Looking at the fakes after the click
        // could show that all steps ran, but not that the path was copied and the folder revealed
        // before Chrome opened.
        log << url.toString() + QStringLiteral(" after reveals ") + QString::number(m_desktop.revealed.size()) +
                   QStringLiteral(", clipboard ") + m_clipboard.text().value_or(QStringLiteral("<empty>"));
        return true;
    }
    bool openWithDefault(const QUrl &) override { return true; }

    QStringList log;

private:
    FakeDesktopServices &m_desktop;
    FakeClipboard &m_clipboard;
};

} // namespace

TEST_F(AgentTabFixture, LocalInstallTwiceFirstExplainsLoadingThenReloading)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    settings.setValue(AgentCapabilitiesSection::kAllowBrowserUseKey, true);
    settings.setValue(AgentCapabilitiesSection::kDebugVerboseKey, true);
    OrderChromeLauncher ordered(desktop, clipboard);
    // The services hold the launcher by reference, which cannot be redirected afterwards, so a
    // second set is put together with the ordering launcher in its place.
    AgentTabServices s = services();
    AgentCapabilitiesSection c(AgentTabServices{s.settings, s.providers, s.isConfigured, s.soundsMissing, s.account, s.memory,
                                                s.browser, s.extension, ordered, s.clipboard, s.sessionsDirectory});
    // With no action taken yet, the note line shows what the coordinator reports.
    browser.publish(0, std::nullopt, QStringLiteral("扩展连接已断开"));
    EXPECT_EQ(c.noteLine()->text(), QStringLiteral("扩展连接已断开"));

    WidgetTestKit::click(c.localInstallButton());
    // The host comes first, so a failure there leaves the extension's folder untouched.
    EXPECT_EQ(steps.log, (QStringList{"host", "prepare"}));
    EXPECT_EQ(clipboard.text(), steps.folderPath);
    EXPECT_EQ(desktop.revealed, QStringList{steps.folderPath});
    // Exactly one entry: the extensions page is opened once, with one folder revealed and its path
    // already on the clipboard.
    EXPECT_EQ(ordered.log, QStringList{"chrome://extensions/ after reveals 1, clipboard " + steps.folderPath});
    EXPECT_EQ(c.noteLine()->text(),
              QStringLiteral(
                  "已释放到剪贴板里的路径 —— 在 Chrome 的扩展页打开右上角「开发者模式」，点「加载已解压的扩展程序」"
                  "，粘贴路径选中该目录。"));
    // Preparing the folder made the released version equal to the carried 1.0, and the button and
    // its text follow without a new section.
    EXPECT_EQ(c.localInstallButton()->text(), QStringLiteral("重新安装"));
    EXPECT_EQ(c.releasedText()->text(), QStringLiteral("· 已释放 1.0"));

    // A copy has already been released, so the user is told to reload the extension instead of
    // loading it from the folder.
    WidgetTestKit::click(c.localInstallButton());
    EXPECT_EQ(
        c.noteLine()->text(),
        QStringLiteral("扩展文件已更新。请在 Chrome 扩展页点 Quillon 卡片上的「重新加载」按钮（或重启 Chrome），让旧版 "
                       "service worker 退出。"));

    // The action's note stays in front of the coordinator's later ones.
    browser.publish(0, std::nullopt, QStringLiteral("浏览器本机通道启动失败：x"));
    EXPECT_TRUE(c.noteLine()->text().startsWith(QStringLiteral("扩展文件已更新。")));
}

TEST_F(AgentTabFixture, AFailedReleaseSaysWhyAndGoesNoFurther)
{
    settings.setValue(AgentCapabilitiesSection::kAllowBrowserUseKey, true);
    settings.setValue(AgentCapabilitiesSection::kDebugVerboseKey, true);
    // The expected steps show where the install stops: a failing host never reaches "prepare", and
    // a failing "prepare" was preceded by a successful host.
    const struct {
        std::optional<QString> hostError;
        std::optional<QString> prepareError;
        QStringList steps;
        QString note;
    } cases[] = {
        {QStringLiteral("权限不够"), std::nullopt, {"host"}, "释放失败: 权限不够"},
        {std::nullopt,
         QStringLiteral("安装包里缺少扩展文件 sw.js"),
         {"host", "prepare"},
         "释放失败: 安装包里缺少扩展文件 sw.js"},
    };
    for (const auto &f : cases) {
        // The fake steps are shared by both cases, so the log of the first must not count for the
        // second.
        steps.log.clear();
        steps.hostError = f.hostError;
        steps.prepareError = f.prepareError;
        AgentCapabilitiesSection c(services());
        WidgetTestKit::click(c.localInstallButton());
        EXPECT_EQ(steps.log, f.steps);
        EXPECT_EQ(c.noteLine()->text(), f.note);
        // Clipboard, desktop and Chrome are not reset between the cases, so these checks hold for
        // all the clicks so far.
        EXPECT_FALSE(clipboard.text().has_value());
        EXPECT_TRUE(desktop.revealed.isEmpty());
        EXPECT_TRUE(chrome.inChrome.isEmpty());
    }
}

// Lessons memory.

TEST_F(AgentTabFixture, OpeningTheMemoryCreatesTheExampleOnceAndOpensItAsText)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    // Stays valid only as long as the fixture keeps this tab; another call of shownTab() would
    // destroy the section.
    AgentMemorySection *m = shownTab().memory();
    EXPECT_EQ(m->countLine()->text(), QStringLiteral("还没有记下任何经验。"));
    EXPECT_FALSE(m->clearButton()->isEnabled());

    WidgetTestKit::click(m->openButton());
    EXPECT_TRUE(QFile::exists(memory.memoryFilePath()));
    // Opening creates the missing file with one example, which then counts as a lesson like any
    // other: the line says 1 and clearing becomes possible.
    EXPECT_EQ(memory.entries(), QStringList{AgentMemorySection::kExampleLesson});
    EXPECT_EQ(m->countLine()->text(), QStringLiteral("已记住 1 条经验（上限 30 条，满了淘汰最旧的）。"));
    EXPECT_TRUE(m->clearButton()->isEnabled());
    EXPECT_EQ(desktop.textFiles, QStringList{memory.memoryFilePath()});
    EXPECT_TRUE(desktop.opened.isEmpty()) << "never through the handler of \".md\"";

    // The file exists now, so it is opened again without a second example.
    WidgetTestKit::click(m->openButton());
    EXPECT_EQ(memory.entries().size(), 1);
    EXPECT_EQ(desktop.textFiles.size(), 2);

    WidgetTestKit::click(m->clearButton());
    // Clearing deletes the file instead of emptying it, so the next opening would start with the
    // example again.
    EXPECT_FALSE(QFile::exists(memory.memoryFilePath()));
    EXPECT_EQ(m->countLine()->text(), QStringLiteral("还没有记下任何经验。"));
    EXPECT_FALSE(m->clearButton()->isEnabled());
}

TEST_F(AgentTabFixture, TheMemoryLineCountsLessonLinesAtEachShowing)
{
    // Four near misses: a heading, plain text, a dash without a space, and a dash with nothing
    // after it. None is a lesson, so the count is zero although the file has content.
    const QByteArray withoutLessons = "# 经验\n没有列表的一行\n-没有空格\n- \n";
    writeFileBytes(memory.memoryFilePath(), withoutLessons);
    settings.setValue(AgentTab::kEnabledKey, true);
    AgentTab &t = shownTab();
    AgentMemorySection *m = t.memory();
    EXPECT_EQ(m->countLine()->text(), QStringLiteral("还没有记下任何经验。"));
    // Whether the example is written depends on the file being absent, not on the count being
    // zero; otherwise the user's own notes would be altered here.
    WidgetTestKit::click(m->openButton());
    EXPECT_EQ(readFileBytes(memory.memoryFilePath()), withoutLessons) << "an existing file gets no example";

    // Edited elsewhere while the section is away: counted when it comes back.
    settings.setValue(AgentTab::kEnabledKey, false);
    memory.remember(QStringLiteral("周报在 ~/Documents"));
    memory.remember(QStringLiteral("用 apt 装软件"));
    // The file already holds two lessons, but the hidden section keeps its old count until it is
    // shown again.
    EXPECT_EQ(m->lessonCount(), 0);
    settings.setValue(AgentTab::kEnabledKey, true);
    EXPECT_EQ(m->lessonCount(), 2);
    EXPECT_EQ(AgentMemorySection::countText(2), QStringLiteral("已记住 2 条经验（上限 30 条，满了淘汰最旧的）。"));
}

// Extra requirements.

TEST_F(AgentTabFixture, TheAppendixStatusAndButtonsFollowTheDraft)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    AgentTab &t = shownTab();
    SavedDraftEditor *s = t.safety()->appendix();
    QPlainTextEdit *editor = s->editor();
    const auto status = [&] {
        if (visible(s->idle()))
            return QStringLiteral("example");
        return visible(s->status()) ? s->status()->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(status(), QStringLiteral("example"));
    EXPECT_EQ(s->idle()->text(), AgentMachineTexts::appendixExample());
    EXPECT_FALSE(s->clearButton()->isEnabled());
    EXPECT_FALSE(s->saveButton()->isEnabled());
    EXPECT_GE(editor->minimumHeight(), 64);

    // Two spaces already differ from the empty stored text: the draft is compared as typed,
    // without trimming.
    QTest::keyClicks(editor, QStringLiteral("  "));
    EXPECT_EQ(status(), QStringLiteral("未保存"));
    EXPECT_EQ(s->status()->property("symbol").toString(), QStringLiteral("pencil"));
    EXPECT_TRUE(s->saveButton()->isEnabled());
    WidgetTestKit::click(s->saveButton());
    EXPECT_EQ(settings.stringValue(AgentSafetySection::kAppendixKey), QStringLiteral("  ")) << "stored as typed";
    EXPECT_EQ(status(), QStringLiteral("已保存"));
    EXPECT_EQ(s->status()->property("symbol").toString(), QStringLiteral("checkmark"));
    EXPECT_FALSE(s->saveButton()->isEnabled());

    // Edited and typed back character by character: saved again.
    settings.setValue(AgentSafetySection::kAppendixKey, QStringLiteral("不要动下载目录"));
    t.hide();
    t.show();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("不要动下载目录"));
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("x"));
    EXPECT_EQ(status(), QStringLiteral("未保存"));
    // The status compares the text with the stored one and does not remember that keys were
    // pressed, so undoing the edit by hand counts as saved.
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(status(), QStringLiteral("已保存"));
    EXPECT_FALSE(s->saveButton()->isEnabled());

    // Leaving the tab drops an unsaved draft.
    editor->insertPlainText(QStringLiteral("，也不要动桌面"));
    // Showing the tab loads the stored text again, which is what discards the draft.
    t.hide();
    t.show();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("不要动下载目录"));
    EXPECT_EQ(status(), QStringLiteral("已保存"));

    // "清空" empties both at once.
    QTest::keyClicks(editor, QStringLiteral("!"));
    WidgetTestKit::click(s->clearButton());
    EXPECT_EQ(editor->toPlainText(), QString());
    EXPECT_EQ(settings.stringValue(AgentSafetySection::kAppendixKey), QString());
    EXPECT_EQ(status(), QStringLiteral("example"));
    EXPECT_FALSE(s->clearButton()->isEnabled());
}

TEST_F(AgentTabFixture, TheEditorSitsOnItsRoundedBackdrop)
{
    settings.setValue(AgentTab::kEnabledKey, true);
    AgentTab &t = shownTab();
    // The cast yields null if the editor's direct parent is some other widget, and the assertion
    // then stops before the frame is used.
    auto *frame = dynamic_cast<DraftFrame *>(t.safety()->appendix()->editor()->parentWidget());
    ASSERT_NE(frame, nullptr);
    const QMargins margins = frame->layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(6, 6, 6, 6));
    // The accessible names say what is saved or cleared, which a bare "保存" or "清空" would not tell
    // someone who cannot see the section around it.
    EXPECT_EQ(WidgetTestKit::requireChild<QAbstractButton>(&t, "quillon.agent.appendix.save")->accessibleName(),
              QStringLiteral("保存 Agent 额外要求"));
    EXPECT_EQ(WidgetTestKit::requireChild<QAbstractButton>(&t, "quillon.agent.memory.clear")->accessibleName(),
              QStringLiteral("清空 Agent 记忆"));
}
