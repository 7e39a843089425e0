/*
 * Drives the dictation settings tab, the settings view around it and the microphone level meter
 * through their widgets. Most tests set up stored settings, permissions or audio devices, show a
 * tab, then find controls by object name and compare texts, visibility and stored values. Both
 * directions are covered: a click or an activated item must reach the store or controller, and a
 * value written from elsewhere must move the widget. Some state is read again only when the tab is
 * shown, so several tests hide and show it to trigger that.
 */
#include "DictationTabFixture.h"

#include "delivery/CorrectionObserver.h"
#include "llm/ModelCatalogStore.h"
#include "llm/PostProcess.h"
#include "ui/WidgetTestKit.h"
#include "ui/main-window/MainWindow.h"
#include "ui/settings/DictationTab.h"
#include "ui/settings/HelpTip.h"
#include "ui/settings/MicTestLevel.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>

#include <gtest/gtest.h>

namespace {

// gtest builds a new object of this class for each test, so the members inherited from both bases
// start afresh every time. The look is set before a test body creates its first widget.
class SettingsTabTest : public ::testing::Test, public DictationTabFixture {
protected:
    void SetUp() override { WidgetTestKit::useTestLook(); }
};

// How many pixels of the image lie near the colour.
int pixelsNear(const QImage &image, const QColor &color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The limit of 40 lets blended edge pixels count as long as they stay close to the
            // colour. The whole image is scanned, so the result does not depend on where the shape
            // is drawn.
            if (WidgetTestKit::colorDistance(image.pixelColor(x, y), color) < 40)
                ++count;
        }
    }
    return count;
}

// Expected for the automatic scene, and also whenever the stored scene is a value the picker does
// not know.
const QString kAutomaticNote =
    QStringLiteral("在写代码的工具里说话就用编程词表，在微信飞书里说话就用办公词表 —— 判不出来时用三份的合集。");
const QString kPolishOnNote =
    QStringLiteral("按主要用途整理口述，保留改口后的意图；自动排列清单、步骤、号码和收件信息，"
                   "已有称呼与落款自然分段。只整理，不回答、不替你做决定。");
// The colours expected in the permission symbols: green when granted, red when not.
const QColor kGreen(52, 199, 89);
const QColor kRed(255, 59, 48);

} // namespace

TEST_F(SettingsTabTest, FirstRunShowsEverythingOnAndWritesNothing)
{
    auto tab = shownTab();
    for (const char *name :
         {"quillon.dictation.polish", "quillon.dictation.translation", "quillon.dictation.autoLearn"})
        EXPECT_TRUE(find<QAbstractButton>(*tab, name)->isChecked()) << name;
    auto *scene = find<QComboBox>(*tab, "quillon.dictation.scene");
    EXPECT_EQ(scene->currentText(), QStringLiteral("自动（按当前 App）"));
    EXPECT_EQ(labelText(*tab, "quillon.dictation.scene.note"), kAutomaticNote);
    EXPECT_EQ(labelText(*tab, "quillon.dictation.polish.status"), kPolishOnNote);
    EXPECT_FALSE(shown(*tab, "quillon.dictation.polish.missingKey"));
    EXPECT_EQ(find<QComboBox>(*tab, "quillon.dictation.microphone")->currentText(), QStringLiteral("系统默认"));
    // None of the five keys may exist after the showing. Together with the checked switches above
    // this proves that an absent key is shown as on, and that filling the controls does not write
    // their defaults back.
    for (const char *key :
         {"postprocess.enabled", "translate.enabled", "dictionary.autoLearn", "dictation.scene", "mic.deviceUID"})
        EXPECT_FALSE(settings.contains(QString::fromUtf8(key))) << key << " written without a change";
}

TEST_F(SettingsTabTest, ControlsCarryTheirIdentifiersLabelsAndHints)
{
    auto tab = shownTab();
    const struct {
        const char *name;
        QString label;
        QString hint;
    } rows[] = {
        {"quillon.dictation.microphone", QStringLiteral("输入设备"),
         QStringLiteral("选择本机麦克风，系统默认表示跟随系统输入设备；硬件按键录音仍使用蓝牙麦克风。")},
        {"quillon.dictation.microphone.test", QStringLiteral("检测麦克风"),
         QStringLiteral("只测试输入电平，不执行听写。")},
        {"quillon.dictation.scene", QStringLiteral("主要用途"),
         QStringLiteral("可选自动、写代码、写东西、办事；同时决定领域热词和润色场景。")},
        {"quillon.dictation.autoLearn", QStringLiteral("自动学习纠正词"),
         QStringLiteral("在本机观察输入后的纠正，同一短词纠正两次后加入词典；关闭立即停止观察。")},
        {"quillon.dictation.translation", QStringLiteral("开启智能翻译"),
         QStringLiteral("自动判断输出语言，也支持句尾语言要求；关闭后保留口述语言。与润色开关独立。")},
        {"quillon.dictation.polish", QStringLiteral("开启润色"),
         QStringLiteral("按主要用途整理口述内容，不回答或执行口述请求。关闭不会关闭智能翻译；修改影响后续听写。")},
    };
    // The hint has to appear twice, as the accessible description for screen readers and as the
    // tooltip for the pointer, so a changed wording must reach both.
    for (const auto &row : rows) {
        auto *control = find<QWidget>(*tab, row.name);
        EXPECT_EQ(control->accessibleName(), row.label) << row.name;
        EXPECT_EQ(control->accessibleDescription(), row.hint) << row.name;
        EXPECT_EQ(control->toolTip(), row.hint) << row.name;
    }

    // Seven sections in order, five with help tips.
    QStringList titles;
    QStringList tips;
    for (const char *name : {"permissions", "microphone", "scene", "translation", "polish", "prompt", "appendix"}) {
        // The joined name is a temporary string; it lives until the end of this statement, so the
        // pointer from c_str() is valid during the lookup but must not be kept.
        auto *section = find<QWidget>(*tab, (std::string("quillon.dictation.section.") + name).c_str());
        // findChild takes a match among direct children before deeper ones, so the title has to be
        // the first label it meets. The result is used without a null check: a section without a
        // label would crash here.
        titles.append(section->findChild<QLabel *>()->text());
        // Sections without a tip add nothing, which is why seven titles face five tips. Only the
        // first eight characters are compared, so the rest of a tip can be reworded freely.
        if (auto *tip = section->findChild<HelpTip *>())
            tips.append(tip->text().left(8));
    }
    EXPECT_EQ(titles, QStringList({"权限", "麦克风", "主要用途", "智能翻译", "润色", "提示词", "附加要求"}));
    EXPECT_EQ(tips, QStringList({"麦克风用于录下语", "这一项决定两件事", "润色不是「改多狠", "每个场景一份完整",
                                 "追加在提示词最后"}));
    EXPECT_TRUE(WidgetTestKit::textsWithMissingGlyphs(tab.get()).isEmpty());
}

TEST_F(SettingsTabTest, SceneValueSelectsItsItemAndNote)
{
    // An index of -1 means that no item is selected. The row "Code" shows that matching is
    // case-sensitive: only "code" selects item 1, while an empty value selects item 0, the
    // automatic scene.
    const struct {
        QString stored;
        int index;
        QString note;
    } rows[] = {
        {QStringLiteral("code"), 1, QStringLiteral("编程工具、模型名、框架和命令的词表。")},
        {QStringLiteral("write"), 2, QStringLiteral("内容创作与运营: 平台名、选题、增长指标。")},
        {QStringLiteral("work"), 3, QStringLiteral("协作 App、电脑操作、流程与表格术语。")},
        {QString(), 0, kAutomaticNote},
        {QStringLiteral("Code"), -1, kAutomaticNote},
        {QStringLiteral("x"), -1, kAutomaticNote},
    };
    auto tab = shownTab();
    auto *scene = find<QComboBox>(*tab, "quillon.dictation.scene");
    for (const auto &row : rows) {
        // Written while the tab is on screen: picker and note have to follow the store without
        // another showing.
        settings.setValue(DictationTab::kSceneKey, row.stored);
        EXPECT_EQ(scene->currentIndex(), row.index) << row.stored.toStdString();
        EXPECT_EQ(labelText(*tab, "quillon.dictation.scene.note"), row.note) << row.stored.toStdString();
        EXPECT_EQ(settings.stringValue(DictationTab::kSceneKey), row.stored) << "an unknown value stays stored";
    }
    // Qt emits activated when the user picks an item and not when code changes the index, so this
    // stands for a user's choice. Item 2 stores "write"; item 0 stores an empty string instead of
    // a name of its own.
    Q_EMIT scene->activated(2);
    EXPECT_EQ(settings.stringValue(DictationTab::kSceneKey), QStringLiteral("write"));
    Q_EMIT scene->activated(0);
    EXPECT_EQ(settings.stringValue(DictationTab::kSceneKey), QString());
}

TEST_F(SettingsTabTest, SwitchesChooseTheStatusNotes)
{
    const QString translationOn = QStringLiteral(
        "根据输入框和当前对话自动选择语言；也可以在句尾说「使用英语发送」「用日语」等。没有明确线索时保留原语言。");
    const QString translationOff =
        QStringLiteral("已关闭自动翻译和句尾语言指令。保持口述语言，「使用英语」等也作为普通正文保留。");
    // All four combinations of the two switches. The translation note depends on its own switch
    // alone, but the polish note has two texts for the off state, chosen by whether translation is
    // on.
    const struct {
        bool polish;
        bool translation;
        QString polishNote;
        QString translationNote;
    } rows[] = {
        {true, true, kPolishOnNote, translationOn},
        {true, false, kPolishOnNote, translationOff},
        {false, true, QStringLiteral("仍会判断输出语言并按需翻译；不需要翻译时原样保留识别正文。"), translationOn},
        {false, false, QStringLiteral("直接输出识别正文，不调用语言模型，不处理口述排版和词典纠错。"), translationOff},
    };
    auto tab = shownTab();
    auto *polish = find<QAbstractButton>(*tab, "quillon.dictation.polish");
    auto *translation = find<QAbstractButton>(*tab, "quillon.dictation.translation");
    for (const auto &row : rows) {
        // A click toggles, so it is made only when the switch is not yet where the row wants it.
        // The first row needs no click, as both start on; the third needs two, polish going off
        // and translation back on.
        if (polish->isChecked() != row.polish)
            WidgetTestKit::click(polish);
        if (translation->isChecked() != row.translation)
            WidgetTestKit::click(translation);
        // An unset key reads as on here, so the first row passes although nothing has been written
        // yet.
        EXPECT_EQ(settings.isOnUnlessFalse(PostProcess::kPolishEnabledKey), row.polish);
        EXPECT_EQ(settings.isOnUnlessFalse(PostProcess::kTranslateEnabledKey), row.translation);
        EXPECT_EQ(labelText(*tab, "quillon.dictation.polish.status"), row.polishNote);
        EXPECT_EQ(labelText(*tab, "quillon.dictation.translation.status"), row.translationNote);
    }
}

TEST_F(SettingsTabTest, MissingKeyWarningNeedsPolishOwnProvidersAndNoKey)
{
    ModelCatalogStore store(settings, credentials);
    // Taken from the catalogue's own choice for the polish slot, so that the key set and cleared
    // below is the one belonging to the provider in use. An empty reference would make the rows
    // below meaningless, hence the fatal check.
    const QString keyRef = catalog.pick(ModelSlot::polish).provider.keyRef;
    ASSERT_FALSE(keyRef.isEmpty());
    // Only the first row warns: polish on, own providers in use, no key. The next three each
    // change one of these conditions, and each change alone is enough to silence the warning.
    const struct {
        bool polish;
        bool useCustom;
        bool keyStored;
        bool warns;
    } rows[] = {
        {true, true, false, true},   {true, true, true, false},    {false, true, false, false},
        {true, false, false, false}, {false, false, false, false}, {true, false, true, false},
    };
    for (const auto &row : rows) {
        settings.setValue(PostProcess::kPolishEnabledKey, row.polish);
        settings.setValue(ModelCatalog::kUseCustomKey, row.useCustom);
        // Setting an empty string stands for having no key, which also clears the one a previous
        // row stored.
        credentials.set(row.keyStored ? QStringLiteral("sk-polish") : QString(), keyRef);
        // A new tab for each row, so the warning is judged from the stored state at showing and
        // not from a change seen while the tab was open.
        auto tab = shownTab();
        EXPECT_EQ(shown(*tab, "quillon.dictation.polish.missingKey"), row.warns)
            << row.polish << row.useCustom << row.keyStored;
    }

    // The warning follows the polish switch at once; a key stored elsewhere shows at the next drawing.
    settings.setValue(PostProcess::kPolishEnabledKey, true);
    settings.setValue(ModelCatalog::kUseCustomKey, true);
    credentials.set(QString(), keyRef);
    auto tab = shownTab();
    auto *polish = find<QAbstractButton>(*tab, "quillon.dictation.polish");
    ASSERT_TRUE(shown(*tab, "quillon.dictation.polish.missingKey"));
    WidgetTestKit::click(polish);
    EXPECT_FALSE(shown(*tab, "quillon.dictation.polish.missingKey"));
    // Stored while polish is off and the warning hidden. The next click turns polish on again, and
    // the warning must stay away, which shows that the key is looked up anew and not remembered
    // from before.
    credentials.set(QStringLiteral("sk-polish"), keyRef);
    WidgetTestKit::click(polish);
    EXPECT_FALSE(shown(*tab, "quillon.dictation.polish.missingKey"));
}

TEST_F(SettingsTabTest, PermissionRowsFollowTheManager)
{
    permissions.setGrants(true, true);
    auto tab = shownTab();
    EXPECT_GE(permissions.refreshCount, 1) << "showing the tab refreshes";
    const char *symbols[] = {"quillon.dictation.permission.microphone.symbol",
                             "quillon.dictation.permission.accessibility.symbol"};
    const char *buttons[] = {"quillon.dictation.permission.microphone.grant",
                             "quillon.dictation.permission.accessibility.grant"};
    const char *titles[] = {"quillon.dictation.permission.microphone", "quillon.dictation.permission.accessibility"};
    // Finds and grabs the symbol afresh at each call, so it sees the state after the latest grant
    // change. More than 20 pixels of the right colour and none of the other are required, so a
    // symbol painted over an old one would fail. The grant button is visible exactly when the
    // permission is missing.
    const auto expectRow = [&](int row, bool granted) {
        const QImage symbol = WidgetTestKit::grabImage(find<QWidget>(*tab, symbols[row]));
        EXPECT_GT(pixelsNear(symbol, granted ? kGreen : kRed), 20) << row;
        EXPECT_EQ(pixelsNear(symbol, granted ? kRed : kGreen), 0) << row;
        EXPECT_EQ(shown(*tab, buttons[row]), !granted) << row;
        EXPECT_EQ(find<QLabel>(*tab, titles[row])->property("accessibleValue").toString(),
                  granted ? QStringLiteral("已授权") : QStringLiteral("未授权"));
    };
    expectRow(0, true);
    expectRow(1, true);
    EXPECT_EQ(find<QLabel>(*tab, titles[1])->accessibleName(), QStringLiteral("辅助功能（快捷键 + 自动输入）权限"));

    permissions.setGrants(false, false);
    expectRow(0, false);
    expectRow(1, false);
    auto *grantMic = find<QPushButton>(*tab, buttons[0]);
    auto *grantAx = find<QPushButton>(*tab, buttons[1]);
    EXPECT_EQ(grantMic->text(), QStringLiteral("去授权"));
    EXPECT_EQ(grantMic->accessibleName(), QStringLiteral("授权麦克风"));
    EXPECT_EQ(grantMic->accessibleDescription(), QStringLiteral("说明如何开启这项权限；授权需由用户完成。"));
    // The order of the two clicks matters, since the recorded requests are compared as a list:
    // microphone first, then accessibility.
    WidgetTestKit::click(grantMic);
    WidgetTestKit::click(grantAx);
    EXPECT_EQ(permissions.requests,
              QStringList({PermissionManager::kMicrophonePane, PermissionManager::kAccessibilityPane}));

    // A mixed state, to show that each row follows its own permission and not the pair.
    permissions.setGrants(true, false);
    expectRow(0, true);
    expectRow(1, false);
}

TEST_F(SettingsTabTest, AssistiveTechnologiesAreOfferedOnlyWhileTheDesktopSwitchIsOff)
{
    // Both permissions are granted first, so the offer cannot be confused with a permission row
    // asking for something, and the list of requests has to stay empty to the end.
    permissions.setGrants(true, true);
    auto tab = shownTab();
    EXPECT_FALSE(shown(*tab, "quillon.dictation.assistiveTechnologies")) << "on: nothing offered";

    permissions.setAssistiveTechnologies(false);
    ASSERT_TRUE(shown(*tab, "quillon.dictation.assistiveTechnologies"));
    EXPECT_EQ(find<QLabel>(*tab, "quillon.dictation.assistiveTechnologies.note")->text(),
              PermissionManager::kAssistiveTechnologiesOffer);
    auto *enable = find<QPushButton>(*tab, "quillon.dictation.assistiveTechnologies.enable");
    EXPECT_EQ(enable->text(), QStringLiteral("打开"));
    EXPECT_EQ(permissions.assistiveEnables, 0) << "offering switches nothing";
    // The click must both reach the permission manager once and take the offer away, without the
    // tab being shown again.
    WidgetTestKit::click(enable);
    EXPECT_EQ(permissions.assistiveEnables, 1);
    EXPECT_FALSE(shown(*tab, "quillon.dictation.assistiveTechnologies")) << "gone once on";
    EXPECT_TRUE(permissions.requests.isEmpty()) << "no permission was asked for";
}

TEST_F(SettingsTabTest, MicrophonePickerListsAtEachShowingAndWritesOnlyChoices)
{
    // Of these four only two are listed: the speaker with its 0 and the entry without an
    // identifier are left out, while the entry without a name stays under a substitute name. The
    // system default comes first, with empty data.
    audioInput.deviceList = {{QStringLiteral("usb-1"), QStringLiteral("USB 麦克风"), 1},
                             {QStringLiteral("out-1"), QStringLiteral("扬声器"), 0},
                             {QString(), QStringLiteral("无标识"), 2},
                             {QStringLiteral("hw-2"), QString(), 2}};
    settings.setValue(DictationTab::kMicDeviceKey, QStringLiteral("gone"));
    auto tab = shownTab();
    auto *picker = find<QComboBox>(*tab, "quillon.dictation.microphone");
    QStringList items;
    // Joins text and data as "text=data", so one comparison covers names, identifiers and order
    // together.
    for (int i = 0; i < picker->count(); ++i)
        items.append(picker->itemText(i) + QLatin1Char('=') + picker->itemData(i).toString());
    EXPECT_EQ(items, QStringList({"系统默认=", "USB 麦克风=usb-1", "未知设备=hw-2"}));
    EXPECT_EQ(picker->currentIndex(), -1) << "a device that is gone selects nothing";
    EXPECT_EQ(settings.stringValue(DictationTab::kMicDeviceKey), QStringLiteral("gone")) << "and stays stored";

    // Item 1 stores the device's identifier, not its name. Item 0 stores an empty string, which
    // stands for the system default.
    Q_EMIT picker->activated(1);
    EXPECT_EQ(settings.stringValue(DictationTab::kMicDeviceKey), QStringLiteral("usb-1"));
    Q_EMIT picker->activated(0);
    EXPECT_EQ(settings.stringValue(DictationTab::kMicDeviceKey), QString());

    // A device plugged in while the tab is shown appears at the next showing.
    audioInput.deviceList.append({QStringLiteral("bt-3"), QStringLiteral("蓝牙耳机"), 1});
    settings.setValue(DictationTab::kMicDeviceKey, QStringLiteral("bt-3"));
    // The picker still holds the three items from its last showing. The new stored value matches
    // none of them, so nothing is selected until the list is read again.
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentIndex(), -1);
    tab->hide();
    tab->show();
    // The system default, the two devices from before and the new one; the value stored earlier
    // now finds its item.
    EXPECT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->currentText(), QStringLiteral("蓝牙耳机"));

    // An unreadable list offers the system default alone.
    audioInput.deviceList.clear();
    settings.setValue(DictationTab::kMicDeviceKey, QString());
    tab->hide();
    tab->show();
    EXPECT_EQ(picker->count(), 1);
    EXPECT_EQ(picker->currentText(), QStringLiteral("系统默认"));
    EXPECT_FALSE(picker->isEditable());
}

TEST_F(SettingsTabTest, MicTestButtonStartsAndStopsTheTestWithItsMeter)
{
    auto tab = shownTab();
    auto *button = find<QPushButton>(*tab, "quillon.dictation.microphone.test");
    EXPECT_EQ(button->text(), QStringLiteral("检测麦克风"));
    // The meter exists only while a test runs. The accessor returns null before and after, so it
    // has to be asked again each time and its result not kept across a stop.
    EXPECT_EQ(tab->micTestLevel(), nullptr);

    WidgetTestKit::click(button);
    ASSERT_TRUE(controller->micTesting());
    EXPECT_TRUE(audioInput.isRunning());
    EXPECT_EQ(button->text(), QStringLiteral("停止检测"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("停止麦克风检测"));
    ASSERT_NE(tab->micTestLevel(), nullptr);
    EXPECT_TRUE(tab->micTestLevel()->isVisible());
    // 0.4 is above the limit of 0.05 at which the caption changes. It also leaves a level behind,
    // so the check for 0 after the stop proves that stopping resets it.
    controller->signals().setLevel(0.4f);
    EXPECT_EQ(tab->micTestLevel()->captionLabel()->text(), QStringLiteral("收音正常"));

    WidgetTestKit::click(button);
    EXPECT_FALSE(controller->micTesting());
    EXPECT_FALSE(audioInput.isRunning());
    EXPECT_EQ(controller->signals().level(), 0.0f);
    EXPECT_EQ(button->text(), QStringLiteral("检测麦克风"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("检测麦克风"));
    EXPECT_EQ(tab->micTestLevel(), nullptr);

    // Without the microphone granted the button asks for it instead.
    permissions.setGrants(false, true);
    // The same button with the grant withdrawn: no test may start, and exactly one request for the
    // microphone is recorded.
    WidgetTestKit::click(button);
    EXPECT_FALSE(controller->micTesting());
    EXPECT_EQ(permissions.requests, QStringList({PermissionManager::kMicrophonePane}));
}

TEST_F(SettingsTabTest, LeavingTheDictationTabEndsTheTest)
{
    settings.setValue("onboarding.shown", true);
    // Each row leaves the tab by another route, through the view, the controller or the window, so
    // the action receives all three and uses the one it needs.
    const struct {
        const char *how;
        std::function<void(AppController &, MainWindow &, SettingsView &)> leave;
    } rows[] = {
        {"another tab clicked",
         [](AppController &, MainWindow &, SettingsView &view) {
             // Index 3 is the tab titled 高级; any tab other than the dictation one would do.
             WidgetTestKit::click(view.tabBar(), view.tabBar()->tabRect(3).center());
         }},
        {"another tab opened by a caller",
         [](AppController &c, MainWindow &, SettingsView &) { c.setSettingsTab(SettingsTab::about); }},
        {"another page", [](AppController &c, MainWindow &, SettingsView &) { c.setMainPage(MainPage::home); }},
        {"window hidden", [](AppController &, MainWindow &w, SettingsView &) { w.hide(); }},
    };
    for (const auto &row : rows) {
        // The previous round may have left the controller on another tab or page. Both are put
        // back before the window is built, so that it opens on the dictation tab.
        controller->setSettingsTab(SettingsTab::dictation);
        controller->setMainPage(MainPage::settings);
        MainWindow window(*controller, settings);
        // Only the settings page gets a real widget. The other pages have none, which is enough
        // here because only leaving the settings page matters.
        window.setPageFactory([this](MainPage page) -> QWidget * {
            return page == MainPage::settings ? new SettingsView(*controller, dictationTabOnly()) : nullptr;
        });
        window.show();
        auto *view = qobject_cast<SettingsView *>(window.currentPage());
        ASSERT_NE(view, nullptr);
        WidgetTestKit::click(find<QPushButton>(*view, "quillon.dictation.microphone.test"));
        ASSERT_TRUE(controller->micTesting()) << row.how;
        row.leave(*controller, window, *view);
        // Checked straight after leaving, without waiting: the test has to be ended as part of
        // leaving, not at some later event. Controller and audio input are both asked, since the
        // microphone must really be released.
        EXPECT_FALSE(controller->micTesting()) << row.how;
        EXPECT_FALSE(audioInput.isRunning()) << row.how;
    }
}

TEST_F(SettingsTabTest, AutoLearnOffEndsTheWatchOnceAndOnDoesNothing)
{
    auto tab = shownTab();
    auto *autoLearn = find<QAbstractButton>(*tab, "quillon.dictation.autoLearn");
    // The switch starts on, so the first click turns it off and ends the watch, recorded as one
    // false. The second click turns it on again and must add nothing to the list.
    WidgetTestKit::click(autoLearn);
    EXPECT_EQ(finishes, QList<bool>{false});
    EXPECT_EQ(settings.boolValue(CorrectionLearning::kAutoLearnKey), false);
    WidgetTestKit::click(autoLearn);
    EXPECT_EQ(finishes, QList<bool>{false});
    EXPECT_EQ(settings.boolValue(CorrectionLearning::kAutoLearnKey), true);
    // A value written elsewhere moves the switch but ends nothing.
    settings.setValue(CorrectionLearning::kAutoLearnKey, false);
    EXPECT_FALSE(autoLearn->isChecked());
    EXPECT_EQ(finishes, QList<bool>{false});
}

TEST_F(SettingsTabTest, EachShowingReloadsTheDraftsForTheConfiguredScene)
{
    // Here an empty or unknown scene falls back to the code prompt, whereas the scene picker shows
    // automatic for the empty value and no selection for the unknown one.
    const struct {
        QString stored;
        DictationScene scene;
    } rows[] = {
        {QStringLiteral("work"), DictationScene::work},
        {QStringLiteral("write"), DictationScene::write},
        {QString(), DictationScene::code},
        {QStringLiteral("x"), DictationScene::code},
    };
    // Built without being shown, so that the spy is attached before the first showing and counts
    // that reload too.
    auto tab = std::make_unique<DictationTab>(services());
    QSignalSpy reloads(tab.get(), &DictationTab::promptDraftReloaded);
    for (const auto &row : rows) {
        settings.setValue(DictationTab::kSceneKey, row.stored);
        // A different text for most rows, so a draft left over from the previous showing would be
        // noticed.
        settings.setValue(PostProcess::kCustomAppendixKey, QString(QStringLiteral("保留 emoji ") + row.stored));
        const int before = permissions.refreshCount;
        tab->show();
        EXPECT_EQ(tab->promptScene(), row.scene) << row.stored.toStdString();
        EXPECT_EQ(tab->appendixDraft(), QStringLiteral("保留 emoji ") + row.stored);
        EXPECT_EQ(permissions.refreshCount, before + 1);
        tab->hide();
    }
    // Two settings were written before each showing, yet the count equals the number of showings:
    // writes while the tab is hidden cause no reload.
    EXPECT_EQ(reloads.count(), 4) << "one reload per showing";
    // The last row left the scene at code, so the first call is a real change and the second is
    // not.
    tab->setPromptScene(DictationScene::work);
    tab->setPromptScene(DictationScene::work);
    EXPECT_EQ(reloads.count(), 5) << "a change of the prompt scene reloads, the same scene does not";
}

TEST_F(SettingsTabTest, SettingsViewTabsFollowTheCoordinatorBothWays)
{
    SettingsView view(*controller, dictationTabOnly());
    view.resize(900, 700);
    view.show();
    EXPECT_EQ(view.objectName(), QStringLiteral("quillon.settings"));
    EXPECT_EQ(view.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(view.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QStringList titles;
    for (int i = 0; i < view.count(); ++i)
        titles.append(view.tabText(i));
    EXPECT_EQ(titles, QStringList({"听写", "快捷键", "Agent", "高级", "关于"}));
    EXPECT_EQ(view.currentIndex(), 0) << "the dictation tab after launch";
    EXPECT_NE(qobject_cast<DictationTab *>(view.content(SettingsTab::dictation)), nullptr);
    EXPECT_EQ(view.content(SettingsTab::advanced)->objectName(), QStringLiteral("quillon.settings.advanced"));
    for (int i = 0; i < view.count(); ++i)
        EXPECT_FALSE(view.tabIcon(i).isNull()) << i;

    // From the controller to the view: about is the last of the five tabs, index 4. The click that
    // follows tests the other way, with index 1 arriving in the controller as shortcuts.
    controller->setSettingsTab(SettingsTab::about);
    EXPECT_EQ(view.currentIndex(), 4);
    WidgetTestKit::click(view.tabBar(), view.tabBar()->tabRect(1).center());
    EXPECT_EQ(controller->settingsTab(), SettingsTab::shortcuts);

    // The selection lives in the coordinator: a page built later opens on it.
    SettingsView again(*controller, dictationTabOnly());
    EXPECT_EQ(again.currentIndex(), 1);
}

TEST(MicTestLevelTest, CaptionAndBarFollowTheLevel)
{
    // This is a plain test without the fixture, so it has to set the look itself, before the meter
    // is created.
    WidgetTestKit::useTestLook();
    // Declared before the meter, so it is destroyed after the widget that follows it.
    RecordingSignals signals;
    MicTestLevel meter(signals);
    meter.resize(300, 20);
    meter.show();
    EXPECT_EQ(meter.captionLabel()->width(), MicTestLevel::kCaptionWidth);
    const QColor ink = meter.palette().color(QPalette::WindowText);
    // The caption changes strictly above 0.05: 0.05 still asks the user to speak, 0.0500001 does
    // not. The bar fills in proportion, so 0.5 covers the sample point at one quarter but not the
    // one at three quarters, and 1.5 looks the same as 1.0.
    const struct {
        float level;
        QString caption;
        bool quarterFilled;
        bool threeQuartersFilled;
    } rows[] = {
        {0.0f, QStringLiteral("请说话…"), false, false},        {0.05f, QStringLiteral("请说话…"), false, false},
        {0.0500001f, QStringLiteral("收音正常"), false, false}, {0.5f, QStringLiteral("收音正常"), true, false},
        {1.0f, QStringLiteral("收音正常"), true, true},         {1.5f, QStringLiteral("收音正常"), true, true},
    };
    for (const auto &row : rows) {
        signals.setLevel(row.level);
        EXPECT_EQ(meter.captionLabel()->text(), row.caption) << row.level;
        const QImage bar = WidgetTestKit::grabImage(meter.bar());
        const int y = bar.height() / 2;
        // Filled means that the pixel has nearly the text colour. Both samples lie on the middle
        // row, away from the top and bottom edges of the bar.
        EXPECT_EQ(WidgetTestKit::colorDistance(bar.pixelColor(bar.width() / 4, y), ink) < 10, row.quarterFilled)
            << row.level;
        EXPECT_EQ(WidgetTestKit::colorDistance(bar.pixelColor(bar.width() * 3 / 4, y), ink) < 10,
                  row.threeQuartersFilled)
            << row.level;
    }
}
