/*
 * Builds the scrolling settings page for dictation and keeps it in step with the settings, the
 * permissions and the microphone test. Most controls are bound to a settings key; a change to one
 * of the watched keys runs redraw(), which derives notes, warnings and enabled states again from
 * the stored values. The scene prompt works differently: it is edited as a draft, loaded by
 * reloadPromptDraft() and stored by an explicit save. Each real showing of the page goes through
 * appeared(), which reads devices, permissions and drafts anew, and hiding or destroying the page
 * ends a running microphone test. The preview of the assembled prompt is a snapshot in its own
 * window.
 */
#include "ui/settings/DictationTab.h"

#include "delivery/CorrectionObserver.h"
#include "dictation/AppController.h"
#include "llm/ModelCatalog.h"
#include "llm/PostProcess.h"
#include "platform/PermissionManager.h"
#include "support/Settings.h"
#include "support/Text.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/DraftFrame.h"
#include "ui/settings/MicTestLevel.h"
#include "ui/settings/SavedDraftEditor.h"
#include "ui/settings/SettingsBinding.h"
#include "ui/settings/SettingsSection.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

// The texts that speak of the machine itself. The permissions are granted on the desktop, not in a system settings
// pane, so "去授权" explains how instead of opening one, and the picker follows the desktop's input device.
namespace MachineTexts {
const QString permissionsHelp =
    QStringLiteral("麦克风用于录下语音转写；辅助功能用于监听全局快捷键、把文字注入光标处。点「去授权」会说明如何开启，"
                   "条件满足后这里几秒内自动变绿。");
const QString grantHint = QStringLiteral("说明如何开启这项权限；授权需由用户完成。");
const QString microphoneHint =
    QStringLiteral("选择本机麦克风，系统默认表示跟随系统输入设备；硬件按键录音仍使用蓝牙麦克风。");
} // namespace MachineTexts

const QString kSceneHelp = QStringLiteral(
    "这一项决定两件事：① 听写用哪张领域词表——同一句「提交一下」，写代码时该出 commit，办事时该出审批；② "
    "润色把你的话「翻译给谁」——写代码时整理成给 AI 的一条清楚指令，写东西时整理成书面正文，办事时整理成简短的协作消息。"
    "默认按当前前台 App "
    "自动判；判不出来时词表用三份的合集、润色用「写东西」这份中性兜底。词表由服务端维护，改词不用更新 "
    "App。");
const QString kPolishHelp = QStringLiteral(
    "润色不是「改多狠」的旋钮，而是一个翻译官：把你说的话翻译给上面选的那个场景，说话的人始终是你。清单和步骤逐项分行，"
    "号码与地址按含义排版，已有称呼和落款自然分段；短消息保持简洁，不会硬塞层级。它绝不会回答你说的问题、也不会替你把活"
    "干"
    "了。口述标点与换行命令为默认能力，无需设置。");

const QString kAppendixHelp = QStringLiteral(
    "追加在提示词最后的一小段额外指令，对所有模式都生效，例如「保留 emoji」「更口语」「不要加句号」。要改的是整体写法"
    "（比如分点的排版）时，直接改上面那份提示词更准。改完点「保存」才生效。");

const QColor kGranted(52, 199, 89);
// Also the ink of the message shown when saving a prompt fails.
const QColor kDenied(255, 59, 48);
const QColor kWarning(230, 126, 34);
constexpr int kDictationSymbolSize = 16;

// A titled group of the column, named after the section.
QWidget *tabSection(const QString &name, const QString &title, const QString &help, QWidget *content, QWidget *parent)
{
    // The short name completes the object name: "scene" becomes "quillon.dictation.section.scene".
    return SettingsSection::section(QStringLiteral("quillon.dictation.section.") + name, title, help, content, parent);
}

// The segment titles of the prompt editor's scenes.
QString sceneTitle(DictationScene scene)
{
    switch (scene) {
    case DictationScene::code:
        return QStringLiteral("写代码");
    case DictationScene::write:
        return QStringLiteral("写东西");
    case DictationScene::work:
        return QStringLiteral("办事");
    }
    // Reached for a value outside the three scenes. The switch has no default, so a compiler that
    // checks enum switches can point here when a scene is added.
    return {};
}

// "已自定义": caption text on a capsule of the accent colour at 0.15 opacity.
class CapsuleBadge final : public QLabel {
public:
    CapsuleBadge(const QString &text, QWidget *parent)
        : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText);
        setFont(textFont(TextStyle::caption));
        // The margins are the capsule's padding: the fill covers the whole label, while the text
        // stays inside them.
        setContentsMargins(6, 2, 6, 2);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The painter lives in its own block because it must be finished before
            // QLabel::paintEvent opens another one on the same widget; two active painters on one
            // widget are not allowed.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(palette().color(QPalette::Highlight), 0.15));
            // Half the height makes both ends half circles: a badge 20 pixels high gets a radius
            // of 10.
            const qreal radius = height() / 2.0;
            p.drawRoundedRect(QRectF(rect()), radius, radius);
        }
        // The label draws its text after the fill, so the text lies on top of the capsule.
        QLabel::paintEvent(event);
    }
};

QPushButton *prominentButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    // The prominent bordered style: the accent fill of a default button, without taking Return from the form.
    button->setDefault(true);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// m_controller takes its address from m_s, since the parameter has been moved from by then. The
// body builds all sections first, then connects the signals, then fills in the current state.
DictationTab::DictationTab(Services services, QWidget *parent)
    : QScrollArea(parent)
    , m_s(std::move(services))
    , m_controller(&m_s.controller)
{
    // Both callbacks are later called without a check, so an empty one is refused here, before any
    // widget exists.
    if (!m_s.finishCorrectionObservation || !m_s.promptTerms)
        throw std::invalid_argument("DictationTab needs finishCorrectionObservation and promptTerms");
    m_sections = SettingsSection::scrollingColumn(this, QStringLiteral("quillon.dictation"));
    QWidget *content = m_sections->parentWidget();

    m_sections->addWidget(tabSection(QStringLiteral("permissions"), QStringLiteral("权限"),
                                     MachineTexts::permissionsHelp, buildPermissions(), content));
    m_sections->addWidget(
        tabSection(QStringLiteral("microphone"), QStringLiteral("麦克风"), {}, buildMicrophone(), content));
    m_sections->addWidget(
        tabSection(QStringLiteral("scene"), QStringLiteral("主要用途"), kSceneHelp, buildScene(), content));
    m_sections->addWidget(
        tabSection(QStringLiteral("translation"), QStringLiteral("智能翻译"), {}, buildTranslation(), content));
    m_sections->addWidget(
        tabSection(QStringLiteral("polish"), QStringLiteral("润色"), kPolishHelp, buildPolish(), content));
    m_promptSection = buildPromptEditor();
    m_promptSection->setObjectName(QStringLiteral("quillon.dictation.prompt"));
    // The folder named in the help is taken from the code scene's prompt file. QFileInfo::path()
    // drops the file name, so "/a/prompts/code.md" gives "/a/prompts".
    m_sections->addWidget(tabSection(
        QStringLiteral("prompt"), QStringLiteral("提示词"),
        promptHelp(QFileInfo(m_s.postProcess.scenePromptPath(DictationScene::code)).path()), m_promptSection, content));
    m_appendixSection = buildAppendixEditor();
    m_appendixSection->setObjectName(QStringLiteral("quillon.dictation.appendixSection"));
    m_sections->addWidget(
        tabSection(QStringLiteral("appendix"), QStringLiteral("附加要求"), kAppendixHelp, m_appendixSection, content));
    // The stretch at the end takes up spare height, so the sections stay together at the top of a
    // tall window.
    m_sections->addStretch();

    connect(&m_s.controller.permissions(), &PermissionManager::changed, this, &DictationTab::showPermissions);
    // The button and the meter follow the controller's signal and not the click, so a test that
    // ends by other means is shown correctly too.
    connect(&m_s.controller, &AppController::micTestingChanged, this, &DictationTab::followMicTest);
    // The notes are drawn from the tab's own settings; the model catalogue is not watched, so a key added elsewhere
    // shows at the next change here or the next showing.
    static const QSet<QString> drawnFrom{kSceneKey,
                                         PostProcess::kPolishEnabledKey,
                                         PostProcess::kTranslateEnabledKey,
                                         CorrectionLearning::kAutoLearnKey,
                                         kMicDeviceKey,
                                         PostProcess::kCustomAppendixKey};
    // Changes of other keys are ignored. redraw() derives everything from the settings, so it does
    // not matter which of the listed keys changed or how often it runs.
    connect(&m_s.settings, &Settings::changed, this, [this](const QString &key) {
        if (drawnFrom.contains(key))
            redraw();
    });
    // The signals report later changes only, so the present state is shown once by hand. These
    // calls use widgets made by the build methods and must stay after them.
    showPermissions();
    followMicTest(m_s.controller.micTesting());
    redraw();
}

DictationTab::~DictationTab()
{
    // Leaving the page takes the tab with it: a running test ends here.
    if (m_controller) {
        // Disconnect before stopping: the signal that the test has ended would otherwise run
        // followMicTest() on a tab that is already being destroyed.
        m_controller->disconnect(this);
        m_controller->stopMicTest();
    }
}

QWidget *DictationTab::buildPermissions()
{
    auto *box = new QWidget(this);
    auto *column = SettingsSection::tightColumn(box);
    // The click handlers below hold a reference to the controller's own permission manager, not to
    // a local copy, so it must live as long as these buttons can be clicked.
    PermissionManager &permissions = m_s.controller.permissions();
    m_micPermission = permissionRow(column, QStringLiteral("microphone"), QStringLiteral("麦克风"),
                                    [&permissions] { permissions.requestMicrophone(); });
    m_axPermission =
        permissionRow(column, QStringLiteral("accessibility"), QStringLiteral("辅助功能（快捷键 + 自动输入）"),
                      [&permissions] { permissions.requestAccessibility(); });

    // The offer is built once and kept; showPermissions() hides it while the assistive
    // technologies are on.
    m_assistiveOffer = new QWidget(box);
    m_assistiveOffer->setObjectName(QStringLiteral("quillon.dictation.assistiveTechnologies"));
    auto *offer = SettingsSection::tightColumn(m_assistiveOffer);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("桌面辅助技术（读取其他应用的文字）"), m_assistiveOffer);
    title->setTextFormat(Qt::PlainText);
    auto *enable = new QPushButton(QStringLiteral("打开"), m_assistiveOffer);
    describeControl(enable, QStringLiteral("quillon.dictation.assistiveTechnologies.enable"),
                    QStringLiteral("打开桌面辅助技术"), PermissionManager::kAssistiveTechnologiesOffer);
    connect(enable, &QPushButton::clicked, this, [&permissions] { permissions.enableAssistiveTechnologies(); });
    line->addWidget(title, 0, Qt::AlignVCenter);
    line->addStretch();
    line->addWidget(enable, 0, Qt::AlignVCenter);
    offer->addLayout(line);
    auto *what = new QLabel(PermissionManager::kAssistiveTechnologiesOffer, m_assistiveOffer);
    what->setObjectName(QStringLiteral("quillon.dictation.assistiveTechnologies.note"));
    what->setTextFormat(Qt::PlainText);
    what->setWordWrap(true);
    offer->addWidget(what);
    column->addWidget(m_assistiveOffer);
    return box;
}

// Adds one line to the column and returns pointers to its three changing parts, which
// showPermissions() updates later. The widgets belong to the column's parent widget, so the
// returned row owns nothing.
DictationTab::PermissionRow DictationTab::permissionRow(QVBoxLayout *column, const QString &name, const QString &title,
                                                        std::function<void()> request)
{
    PermissionRow row;
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    row.symbol = new QLabel(column->parentWidget());
    row.symbol->setObjectName(QStringLiteral("quillon.dictation.permission.") + name + QStringLiteral(".symbol"));
    fitToSymbol(row.symbol, kDictationSymbolSize, kDictationSymbolSize);
    row.title = new QLabel(title, column->parentWidget());
    row.title->setObjectName(QStringLiteral("quillon.dictation.permission.") + name);
    row.title->setTextFormat(Qt::PlainText);
    row.title->setAccessibleName(title + QStringLiteral("权限"));
    row.grant = new QPushButton(QStringLiteral("去授权"), column->parentWidget());
    describeControl(row.grant, QStringLiteral("quillon.dictation.permission.") + name + QStringLiteral(".grant"),
                    QStringLiteral("授权") + title, MachineTexts::grantHint);
    // The request may announce new flags at once; the rows change in place, so the clicked button stays alive.
    connect(row.grant, &QPushButton::clicked, this, [request = std::move(request)] { request(); });
    line->addWidget(row.symbol, 0, Qt::AlignVCenter);
    line->addWidget(row.title, 0, Qt::AlignVCenter);
    line->addStretch();
    line->addWidget(row.grant, 0, Qt::AlignVCenter);
    column->addLayout(line);
    return row;
}

// Reads the flags from the manager at each call, so it can run at any time after
// buildPermissions(). It changes the existing widgets and builds no new ones.
void DictationTab::showPermissions()
{
    const PermissionManager &permissions = m_s.controller.permissions();
    const auto show = [](const PermissionRow &row, bool granted) {
        if (granted)
            setDrawnSymbolPixmap(row.symbol, QStringLiteral("checkmark.circle.fill"), kGranted, kDictationSymbolSize);
        else
            setDrawnSymbolPixmap(row.symbol, QStringLiteral("xmark.circle.fill"), kDenied, kDictationSymbolSize);
        // Symbol and colour alone do not reach every user, so the state is also kept as text on
        // the title.
        row.title->setProperty("accessibleValue", granted ? QStringLiteral("已授权") : QStringLiteral("未授权"));
        row.grant->setVisible(!granted);
    };
    show(m_micPermission, permissions.micGranted());
    show(m_axPermission, permissions.axGranted());
    m_assistiveOffer->setVisible(!permissions.assistiveTechnologiesOn());
}

QWidget *DictationTab::buildMicrophone()
{
    auto *box = new QWidget(this);
    auto *column = SettingsSection::tightColumn(box, 10);

    auto *pickerLine = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("输入设备"), box);
    m_microphone = new QComboBox(box);
    label->setBuddy(m_microphone);
    describeControl(m_microphone, QStringLiteral("quillon.dictation.microphone"), QStringLiteral("输入设备"),
                    MachineTexts::microphoneHint);
    m_microphone->setMinimumWidth(260);
    // This entry is present before the binding is made, so there is something to select even
    // before listDevices() has run. Its data is the same value that the binding gets as its
    // fallback.
    m_microphone->addItem(QStringLiteral("系统默认"), QString());
    // The returned function is kept because listDevices() empties the picker and has to bring the
    // selection back afterwards.
    m_selectMicrophone = SettingsBinding::bindExactChoice(m_microphone, m_s.settings, kMicDeviceKey, QString());
    pickerLine->addWidget(label);
    pickerLine->addWidget(m_microphone, 1);
    column->addLayout(pickerLine);

    m_testRow = new QWidget(box);
    auto *testLine = new QHBoxLayout(m_testRow);
    testLine->setContentsMargins(0, 0, 0, 0);
    testLine->setSpacing(12);
    // The button is created without a text; followMicTest() sets it, first from the constructor
    // and then at each start and stop.
    m_micTest = new QPushButton(m_testRow);
    describeControl(m_micTest, QStringLiteral("quillon.dictation.microphone.test"), QStringLiteral("检测麦克风"),
                    QStringLiteral("只测试输入电平，不执行听写。"));
    connect(m_micTest, &QPushButton::clicked, this, &DictationTab::toggleMicTest);
    testLine->addWidget(m_micTest, 0, Qt::AlignVCenter);
    testLine->addStretch();
    column->addWidget(m_testRow);
    return box;
}

// Rebuilds the picker from the devices present now. Each entry carries the device's uid as its
// data, so the choice does not depend on the position in the list or on the displayed name.
void DictationTab::listDevices()
{
    m_devices = AudioInputDevice::all(m_s.audioInput);
    {
        // Clearing moves the current index to -1 and the first new entry moves it to 0. The
        // blocker keeps listeners from taking these moves for a choice by the user.
        const QSignalBlocker quiet(m_microphone);
        m_microphone->clear();
        m_microphone->addItem(QStringLiteral("系统默认"), QString());
        for (const AudioInputDevice &device : std::as_const(m_devices))
            m_microphone->addItem(device.name, device.uid);
    }
    // Refilling leaves the first entry current, whatever was chosen before, so the binding's
    // function must run after it. The block above has ended by then and the picker emits signals
    // again.
    m_selectMicrophone();
}

// Only asks the controller to start or stop. The texts and the meter change when its signal
// reaches followMicTest(), so a start that does not happen leaves the row as it was.
void DictationTab::toggleMicTest()
{
    if (m_s.controller.micTesting())
        m_s.controller.stopMicTest();
    else
        m_s.controller.startMicTest();
}

// Brings the row into line with the test state. The meter exists only during a test, and both
// branches check for it, so repeating the same state neither adds a second meter nor deletes one
// twice.
void DictationTab::followMicTest(bool testing)
{
    m_micTest->setText(testing ? QStringLiteral("停止检测") : QStringLiteral("检测麦克风"));
    m_micTest->setAccessibleName(testing ? QStringLiteral("停止麦克风检测") : QStringLiteral("检测麦克风"));
    if (testing && !m_level) {
        m_level = new MicTestLevel(m_s.controller.signals(), m_testRow);
        m_level->setMaximumWidth(360);
        // Index 1 lies between the button at 0 and the stretch that buildMicrophone() added after
        // it. The cast holds because that method gave the row a QHBoxLayout.
        static_cast<QHBoxLayout *>(m_testRow->layout())->insertWidget(1, m_level, 1, Qt::AlignVCenter);
        m_level->show();
    } else if (!testing && m_level) {
        // Deleting the meter also takes it out of the layout, so index 1 is right again for the
        // next test. The pointer turns null with it, which lets that test create a new meter.
        delete m_level.data();
    }
}

// Goes through m_controller, which is tested first as in the destructor, because a hide event can
// still arrive during teardown.
void DictationTab::stopMicTest()
{
    if (m_controller)
        m_controller->stopMicTest();
}

QWidget *DictationTab::buildScene()
{
    auto *box = new QWidget(this);
    auto *column = SettingsSection::tightColumn(box, 6);
    auto *line = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("主要用途"), box);
    m_scene = new QComboBox(box);
    label->setBuddy(m_scene);
    describeControl(m_scene, QStringLiteral("quillon.dictation.scene"), QStringLiteral("主要用途"),
                    QStringLiteral("可选自动、写代码、写东西、办事；同时决定领域热词和润色场景。"));
    m_scene->addItem(QStringLiteral("自动（按当前 App）"), QString());
    // The data of each entry is the scene's stored form, and sceneNote() parses that same form
    // back. Both directions have to stay in agreement, or a chosen scene would be described as
    // automatic.
    for (DictationScene scene : allDictationScenes()) {
        switch (scene) {
        case DictationScene::code:
            m_scene->addItem(QStringLiteral("写代码"), toString(scene));
            break;
        case DictationScene::write:
            m_scene->addItem(QStringLiteral("写东西"), toString(scene));
            break;
        case DictationScene::work:
            m_scene->addItem(QStringLiteral("办事"), toString(scene));
            break;
        }
    }
    // The entries are added before the binding so that the stored one can be found. The list is
    // not refilled later, so the returned function is not kept.
    SettingsBinding::bindExactChoice(m_scene, m_s.settings, kSceneKey, QString());
    line->addWidget(label);
    line->addWidget(m_scene, 1);
    column->addLayout(line);
    // Starts empty; redraw() fills it at the end of construction and after each change of scene.
    m_sceneNote = SettingsSection::note({}, box);
    m_sceneNote->setObjectName(QStringLiteral("quillon.dictation.scene.note"));
    column->addWidget(m_sceneNote);
    return box;
}

QAbstractButton *DictationTab::switchRow(QVBoxLayout *column, const QString &identifier, const QString &title,
                                         const QString &hint)
{
    return SettingsSection::switchRow(column, identifier, title, title, hint);
}

QWidget *DictationTab::buildTranslation()
{
    auto *box = new QWidget(this);
    auto *column = SettingsSection::tightColumn(box, 6);
    QAbstractButton *autoLearn =
        switchRow(column, QStringLiteral("quillon.dictation.autoLearn"), QStringLiteral("自动学习纠正词"),
                  QStringLiteral("在本机观察输入后的纠正，同一短词纠正两次后加入词典；关闭立即停止观察。"));
    // The fallback of true means that an unset key shows the switch as on. The translation and
    // polish switches use the same fallback, which matches the isOnUnlessFalse() checks elsewhere
    // in this class.
    SettingsBinding::bindBool(autoLearn, m_s.settings, CorrectionLearning::kAutoLearnKey, true);
    // Switching off is the one change that acts at once: the watch of the last insertion ends, learning nothing.
    connect(autoLearn, &QAbstractButton::toggled, this, [this](bool on) {
        if (!on)
            m_s.finishCorrectionObservation(false);
    });
    column->addWidget(SettingsSection::note(
        QStringLiteral("输入后最多观察 60 秒；同一短词纠正出现两次后加入词典。仅在本机处理，不自动从历史挖"
                       "词；可在词典页删除。"),
        box));
    column->addSpacing(6);
    QAbstractButton *translation =
        switchRow(column, QStringLiteral("quillon.dictation.translation"), QStringLiteral("开启智能翻译"),
                  QStringLiteral("自动判断输出语言，也支持句尾语言要求；关闭后保留口述语言。与润色开关独立。"));
    SettingsBinding::bindBool(translation, m_s.settings, PostProcess::kTranslateEnabledKey, true);
    m_translationStatus = SettingsSection::note({}, box, TextStyle::callout);
    m_translationStatus->setObjectName(QStringLiteral("quillon.dictation.translation.status"));
    column->addWidget(m_translationStatus);
    column->addWidget(SettingsSection::note(
        QStringLiteral("开启后无需翻译快捷键；语言要求不会写入正文，也不会自动发送。翻译与润色开关独立。"), box));
    return box;
}

QWidget *DictationTab::buildPolish()
{
    auto *box = new QWidget(this);
    auto *column = SettingsSection::tightColumn(box, 6);
    QAbstractButton *polish = switchRow(
        column, QStringLiteral("quillon.dictation.polish"), QStringLiteral("开启润色"),
        QStringLiteral("按主要用途整理口述内容，不回答或执行口述请求。关闭不会关闭智能翻译；修改影响后续听写。"));
    SettingsBinding::bindBool(polish, m_s.settings, PostProcess::kPolishEnabledKey, true);
    m_polishStatus = SettingsSection::note({}, box);
    m_polishStatus->setObjectName(QStringLiteral("quillon.dictation.polish.status"));
    column->addWidget(m_polishStatus);
    // The text is fixed; redraw() decides whether it shows, by missingKeyWarningApplies().
    m_missingKey = SettingsSection::note(QStringLiteral("尚未配置对话模型 API Key，请到「高级」页填写。"), box);
    m_missingKey->setObjectName(QStringLiteral("quillon.dictation.polish.missingKey"));
    setPaletteInk(m_missingKey, QPalette::WindowText, kWarning);
    column->addWidget(m_missingKey);
    return box;
}

// Describes the stored scene. A text that does not parse as a scene, including that of the
// automatic choice, falls through to the last note, so an unknown stored value is described as
// automatic.
QString DictationTab::sceneNote(const QString &storedScene)
{
    if (const std::optional<DictationScene> scene = dictationSceneFromString(storedScene)) {
        switch (*scene) {
        case DictationScene::code:
            return QStringLiteral("编程工具、模型名、框架和命令的词表。");
        case DictationScene::write:
            return QStringLiteral("内容创作与运营: 平台名、选题、增长指标。");
        case DictationScene::work:
            return QStringLiteral("协作 App、电脑操作、流程与表格术语。");
        }
    }
    return QStringLiteral("在写代码的工具里说话就用编程词表，在微信飞书里说话就用办公词表 —— 判不出来时用三份的合集。");
}

// The polish switch decides first, so four combinations give three texts: polish on gives the
// first whatever translation is, polish off with translation on gives the second, and both off
// gives the third.
QString DictationTab::polishStatus(bool polishOn, bool translationOn)
{
    if (polishOn)
        return QStringLiteral(
            "按主要用途整理口述，保留改口后的意图；自动排列清单、步骤、号码和收件信息，已有称呼与落款自然分"
            "段。只整理，不回答、不替你做决定。");
    if (translationOn)
        return QStringLiteral("仍会判断输出语言并按需翻译；不需要翻译时原样保留识别正文。");
    return QStringLiteral("直接输出识别正文，不调用语言模型，不处理口述排版和词典纠错。");
}

QString DictationTab::translationStatus(bool translationOn)
{
    return translationOn
               ? QStringLiteral("根据输入框和当前对话自动选择语言；也可以在句尾说「使用英语发送」「用日语」等。没有"
                                "明确线索时保留原语言。")
               : QStringLiteral("已关闭自动翻译和句尾语言指令。保持口述语言，「使用英语」等也作为普通正文保留。");
}

// All three conditions must hold: polish on, the user's own keys in use, and no key for the polish
// slot. With both settings unset the first is true and the second false, so there is no warning
// and the catalogue is not asked.
bool DictationTab::missingKeyWarningApplies() const
{
    return m_s.settings.isOnUnlessFalse(PostProcess::kPolishEnabledKey) &&
           m_s.settings.boolOr(ModelCatalog::kUseCustomKey, false) &&
           m_s.catalog.resolve(ModelSlot::polish).apiKey.isEmpty();
}

// Draws everything that depends on settings, from their present values. It does not reload the
// prompt draft, so unsaved typing survives a change of some other setting.
void DictationTab::redraw()
{
    const bool translation = m_s.settings.isOnUnlessFalse(PostProcess::kTranslateEnabledKey);
    m_sceneNote->setText(sceneNote(m_s.settings.stringOr(kSceneKey, QString())));
    m_translationStatus->setText(translationStatus(translation));
    m_polishStatus->setText(polishStatus(m_s.settings.isOnUnlessFalse(PostProcess::kPolishEnabledKey), translation));
    m_missingKey->setVisible(missingKeyWarningApplies());
    showPromptState();
    showAppendixState();
}

void DictationTab::setPromptScene(DictationScene scene)
{
    // Clicking the segment that is already chosen also ends up here. Returning early keeps the
    // unsaved draft, while a different scene replaces it.
    if (scene == m_promptScene)
        return;
    m_promptScene = scene;
    reloadPromptDraft();
}

// Loads the chosen scene's prompt and discards unsaved edits and any earlier error. Saving,
// resetting, changing the scene and each showing of the page all end here, so the saved text, the
// draft and the custom flag are set together.
void DictationTab::reloadPromptDraft()
{
    m_promptError.reset();
    m_promptIsOverride = m_s.postProcess.customScenePrompt(m_promptScene);
    m_promptSaved = m_s.postProcess.scenePrompt(m_promptScene);
    m_promptDraft = m_promptSaved;
    {
        // Loading is no edit: the draft stays the saved text exactly, whatever the editor makes of it.
        const QSignalBlocker quiet(m_promptEditor);
        m_promptEditor->setPlainText(m_promptSaved);
    }
    // The editor may return the text in a different form than it was given, for instance with
    // "\r\n" turned into "\n". Its own form is kept for comparison, so that this difference does
    // not count as an edit.
    m_promptShown = m_promptEditor->toPlainText();
    m_promptEditor->setAccessibleName(sceneTitle(m_promptScene) + QStringLiteral("润色提示词草稿"));
    showPromptState();
    // Emitted last, when the draft, the editor and the buttons already agree, so a receiver can
    // read any of them.
    Q_EMIT promptDraftReloaded();
}

// Starts each showing afresh. Unsaved prompt edits are dropped and the editor goes back to the
// scene from the settings, but whether the editor is expanded is kept.
void DictationTab::appeared()
{
    // A permission may have been granted on the desktop while the page was hidden.
    m_s.controller.permissions().refresh();
    listDevices();
    m_appendix->reloadDraft();
    // The automatic choice names no single scene, so the editor opens with the code prompt then.
    m_promptScene = configuredDictationScene(m_s.settings).value_or(DictationScene::code);
    // Called directly because setPromptScene() returns early for an unchanged scene, and the
    // stored prompt would not be read again.
    reloadPromptDraft();
    redraw();
}

void DictationTab::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // A window coming back from the taskbar is no new showing of the tab.
    if (!event->spontaneous())
        appeared();
}

void DictationTab::hideEvent(QHideEvent *event)
{
    QScrollArea::hideEvent(event);
    // Minimising the window sends a spontaneous hide and leaves a running test alone; switching to
    // another page stops it.
    if (!event->spontaneous())
        stopMicTest();
}

QString DictationTab::promptHelp(const QString &promptsFolder)
{
    // Cleaning the path removes a slash at its end, so one is put back: "/home/u/prompts/" becomes
    // "~/prompts" and then "~/prompts/". The root folder keeps its slash, and the check avoids a
    // second one.
    QString folder = homeWrittenPath(promptsFolder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return QStringLiteral("每个场景一份完整提示词，改了只影响这一个场景。保存后写到 ") + folder +
           QStringLiteral(" 下对应的 .md "
                          "文件；「恢复内置」删掉这份自定义文件，回到随版本更新的内置提示词。「查看实际发出的」是真正"
                          "发给模型的整段（场景提示词 + 词典 + 安全边界 + "
                          "附加要求），与运行时逐字一致。公共保真要求会和场景提示词一"
                          "起生效；场景编辑与附加要求用于调整措辞和排版。");
}

// Builds the scene picker, the action row and the collapsible editor group. The actions write
// nothing until the save or reset button is clicked.
QWidget *DictationTab::buildPromptEditor()
{
    auto *box = new QWidget(this);
    auto *column = SettingsSection::tightColumn(box, 8);

    auto *pickerLine = new QHBoxLayout;
    pickerLine->addWidget(new QLabel(QStringLiteral("场景"), box));
    m_promptScenePicker = new QWidget(box);
    describeControl(m_promptScenePicker, QStringLiteral("quillon.prompt.scene"), QStringLiteral("提示词编辑场景"),
                    QStringLiteral("只选择要查看和编辑的提示词，不改变主要用途。切换会丢弃未保存草稿。"));
    auto *segments = new QHBoxLayout(m_promptScenePicker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_promptScenes = new QButtonGroup(m_promptScenePicker);
    m_promptScenes->setExclusive(true);
    for (DictationScene scene : allDictationScenes()) {
        auto *segment = new QToolButton(m_promptScenePicker);
        segment->setObjectName(QStringLiteral("quillon.prompt.scene.") + toString(scene));
        segment->setText(sceneTitle(scene));
        segment->setCheckable(true);
        segment->setToolTip(m_promptScenePicker->toolTip());
        segments->addWidget(segment);
        // The scene's number is the button's id. The click handler turns it back into a scene and
        // showPromptState() finds the segment by it, so each scene that can be edited needs a
        // segment here.
        m_promptScenes->addButton(segment, int(scene));
    }
    SettingsSection::styleSegments(m_promptScenePicker);
    // Choosing a scene here only picks the prompt to edit; "dictation.scene" is never written.
    connect(m_promptScenes, &QButtonGroup::idClicked, this,
            [this](int id) { setPromptScene(static_cast<DictationScene>(id)); });
    pickerLine->addWidget(m_promptScenePicker);
    pickerLine->addStretch();
    column->addLayout(pickerLine);

    auto *actions = new QHBoxLayout;
    m_promptBadge = new CapsuleBadge(QStringLiteral("已自定义"), box);
    m_promptBadge->setObjectName(QStringLiteral("quillon.prompt.custom"));
    actions->addWidget(m_promptBadge, 0, Qt::AlignVCenter);
    actions->addStretch();
    m_promptPreview = new QPushButton(QStringLiteral("查看实际发出的"), box);
    describeControl(m_promptPreview, QStringLiteral("quillon.prompt.preview"),
                    QStringLiteral("查看实际发出的润色提示词"),
                    QStringLiteral("只读预览所选场景最终使用的提示词；需开启润色。"));
    connect(m_promptPreview, &QPushButton::clicked, this, &DictationTab::showAssembledPrompt);
    actions->addWidget(m_promptPreview, 0, Qt::AlignVCenter);
    m_promptEdit = new QPushButton(box);
    // The label stays empty here because it depends on the state: showPromptState() sets the text
    // and the accessible name for expanded and collapsed.
    describeControl(m_promptEdit, QStringLiteral("quillon.prompt.edit"), QString(),
                    QStringLiteral("展开所选场景的提示词草稿；编辑后需点击保存润色提示词。"));
    connect(m_promptEdit, &QPushButton::clicked, this, &DictationTab::togglePromptEditor);
    actions->addWidget(m_promptEdit, 0, Qt::AlignVCenter);
    column->addLayout(actions);

    m_promptEditorGroup = new QWidget(box);
    m_promptEditorGroup->setObjectName(QStringLiteral("quillon.prompt.editor"));
    auto *group = SettingsSection::tightColumn(m_promptEditorGroup, 6);
    m_promptEditor = new QPlainTextEdit;
    describeControl(m_promptEditor, QStringLiteral("quillon.prompt.draft"), QString(),
                    QStringLiteral("编辑仅影响所选场景；点击保存润色提示词后生效，切换场景会丢弃未保存草稿。"));
    m_promptEditor->setFont(monospacedFont(textStyleSize(TextStyle::caption)));
    m_promptEditor->setMinimumHeight(260);
    connect(m_promptEditor, &QPlainTextEdit::textChanged, this, [this] {
        const QString typed = m_promptEditor->toPlainText();
        // Undoing all edits must lead back to the saved text exactly. If "a\r\nb" is saved, the
        // editor holds "a\nb"; typing a letter and deleting it gives "a\nb" again, which equals
        // m_promptShown, so the draft becomes "a\r\nb" and not the editor's form.
        m_promptDraft = typed == m_promptShown ? m_promptSaved : typed;
        showPromptState();
    });
    group->addWidget(new DraftFrame(m_promptEditor, 6, true, m_promptEditorGroup));
    group->addWidget(SettingsSection::note(
        QStringLiteral("「{{DICTIONARY}}」会被替换成你的词典与 ASR 纠错块；没写这个标记时它会被追加到末尾。"),
        m_promptEditorGroup));
    m_promptErrorLabel = SettingsSection::note({}, m_promptEditorGroup);
    m_promptErrorLabel->setObjectName(QStringLiteral("quillon.prompt.error"));
    setPaletteInk(m_promptErrorLabel, QPalette::WindowText, kDenied);
    group->addWidget(m_promptErrorLabel);
    auto *buttons = new QHBoxLayout;
    m_promptStatus = new StatusMark(QStringLiteral("quillon.prompt.status"), m_promptEditorGroup);
    buttons->addWidget(m_promptStatus, 0, Qt::AlignVCenter);
    buttons->addStretch();
    m_promptReset = new QPushButton(QStringLiteral("恢复内置"), m_promptEditorGroup);
    describeControl(m_promptReset, QStringLiteral("quillon.prompt.reset"), QStringLiteral("恢复内置润色提示词"),
                    QStringLiteral("删除所选场景的自定义提示词并恢复内置版本，立即生效。"));
    connect(m_promptReset, &QPushButton::clicked, this, &DictationTab::resetPrompt);
    buttons->addWidget(m_promptReset, 0, Qt::AlignVCenter);
    m_promptSave = prominentButton(QStringLiteral("保存"), m_promptEditorGroup);
    describeControl(m_promptSave, QStringLiteral("quillon.prompt.save"), QStringLiteral("保存润色提示词"),
                    QStringLiteral("保存所选场景的提示词草稿；没有修改时不可用。"));
    connect(m_promptSave, &QPushButton::clicked, this, &DictationTab::savePrompt);
    buttons->addWidget(m_promptSave, 0, Qt::AlignVCenter);
    group->addLayout(buttons);
    column->addWidget(m_promptEditorGroup);

    // This has to come last: it fills the editor and then runs showPromptState(), which uses the
    // controls made above without testing them.
    reloadPromptDraft();
    return box;
}

// Shows the state held in the members and changes none of them, so it can run after each
// keystroke. Before the editor exists it does nothing.
void DictationTab::showPromptState()
{
    if (!m_promptEditor)
        return;
    const bool polishOn = m_s.settings.isOnUnlessFalse(PostProcess::kPolishEnabledKey);
    {
        // Checking a segment from code is no choice by the user, so the group stays silent. It
        // still unchecks the other segments, because exclusivity does not depend on signals.
        const QSignalBlocker quiet(m_promptScenes);
        m_promptScenes->button(int(m_promptScene))->setChecked(true);
    }
    m_promptScenePicker->setEnabled(polishOn);
    m_promptBadge->setVisible(m_promptIsOverride);
    m_promptPreview->setEnabled(polishOn);
    m_promptEdit->setEnabled(polishOn);
    m_promptEdit->setText(m_showPromptEditor ? QStringLiteral("收起") : QStringLiteral("编辑"));
    m_promptEdit->setAccessibleName(m_showPromptEditor ? QStringLiteral("收起润色提示词编辑器")
                                                       : QStringLiteral("编辑润色提示词"));
    m_promptEdit->setProperty("accessibleValue",
                              m_showPromptEditor ? QStringLiteral("已展开") : QStringLiteral("已收起"));
    // Switching polish off hides the editor but leaves m_showPromptEditor and the draft alone, so
    // both are back when polish is switched on again.
    m_promptEditorGroup->setVisible(polishOn && m_showPromptEditor);
    m_promptErrorLabel->setText(m_promptError.value_or(QString()));
    m_promptErrorLabel->setVisible(m_promptError.has_value());
    const bool dirty = promptDirty();
    m_promptStatus->setMark(QStringLiteral("pencil"), dirty ? QStringLiteral("未保存") : QString());
    // Reset is also offered without a custom prompt when there are unsaved edits, because the
    // reload that follows it discards them.
    m_promptReset->setEnabled(m_promptIsOverride || dirty);
    m_promptSave->setEnabled(dirty);
}

void DictationTab::togglePromptEditor()
{
    m_showPromptEditor = !m_showPromptEditor;
    showPromptState();
}

// Stores the draft for the chosen scene. On success the prompt is read back, so the badge and the
// saved text show what is now in force.
void DictationTab::savePrompt()
{
    try {
        m_s.postProcess.saveScenePrompt(m_promptDraft, m_promptScene);
    } catch (const AppError &error) {
        // After a failure the draft and the editor keep what was typed, so the user can try again.
        // The message stays until the next reload clears it.
        m_promptError = QStringLiteral("保存失败：") + error.message();
        showPromptState();
        return;
    }
    reloadPromptDraft();
}

// Takes effect at once and without a question. Unsaved edits go too, since the reload puts the
// scene's present prompt into the editor.
void DictationTab::resetPrompt()
{
    m_s.postProcess.resetScenePrompt(m_promptScene);
    reloadPromptDraft();
}

QWidget *DictationTab::buildAppendixEditor()
{
    // The texts are matched by position alone, so a new or moved one must follow the order of the
    // receiving type. A mix-up would still compile, because they are all strings.
    m_appendix = new SavedDraftEditor(
        m_s.settings, PostProcess::kCustomAppendixKey,
        {QStringLiteral("quillon.dictation.appendix"), QStringLiteral("润色附加要求草稿"),
         QStringLiteral("对所有润色场景追加要求，编辑后点击保存润色附加要求。"), QStringLiteral("清空润色附加要求"),
         QStringLiteral("立即清空草稿与已保存的润色附加要求。"), QStringLiteral("保存润色附加要求"),
         QStringLiteral("保存当前附加要求，后续润色使用；无修改或润色关闭时不可用。"), QString()},
        76, this);
    return m_appendix;
}

const QString &DictationTab::appendixDraft() const
{
    // The caller gets a reference to the editor's own draft and must copy it to keep a value
    // beyond further edits or the life of the tab.
    return m_appendix->draft();
}

// The stored appendix, not the draft being typed, so the preview leaves unsaved appendix edits
// out.
QString DictationTab::customAppendix() const
{
    return m_s.settings.stringOr(PostProcess::kCustomAppendixKey, QString());
}

void DictationTab::showAppendixState()
{
    // An unset polish key counts as on here too, so the appendix can be edited from the start.
    if (m_appendix)
        m_appendix->setEditable(m_s.settings.isOnUnlessFalse(PostProcess::kPolishEnabledKey));
}

void DictationTab::saveAppendix()
{
    m_appendix->save();
}

void DictationTab::clearAppendix()
{
    m_appendix->clear();
}

// Assembles the prompt for the scene chosen in the editor, which may differ from the scene set for
// dictation. The prompt draft is not passed on, so unsaved edits do not appear.
PromptPreview DictationTab::makeAssembledPreview() const
{
    // An appendix of nothing but spaces or line breaks becomes empty, as if none were set.
    const QString appendix = Text::trimmed(customAppendix());
    // The terms are fetched at each opening, so a word added since the last preview is included.
    const QStringList terms = m_s.promptTerms();
    return {QUuid::createUuid(), m_s.postProcess.buildSystemPrompt(std::nullopt, terms, m_promptScene, appendix)};
}

void DictationTab::showAssembledPrompt()
{
    // The old sheet is closed before the new preview is stored. In the other order its closing
    // would reset the preview just made.
    closeAssembledPrompt();
    // A copy from this moment: later changes of settings or terms do not alter an open sheet.
    m_assembledPreview = makeAssembledPreview();
    m_sheet = new AssembledPromptSheet(
        m_assembledPreview->text, [this] { closeAssembledPrompt(); }, this);
    // Closing only hides a dialog by default, and without this each opening would leave one more
    // sheet behind under the tab. The deletion is deferred, so the click that closed the sheet can
    // finish first.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Escape or the window's close button dismiss the sheet as "关闭" does.
    connect(m_sheet, &QDialog::finished, this, [this] { m_assembledPreview.reset(); });
    // open() returns at once, unlike exec(), so no nested event loop runs here and the result
    // arrives through the finished signal.
    m_sheet->open();
}

// Serves both the sheet's close button and the start of a new preview. Closing the sheet emits
// finished, which resets the preview a second time without effect, and with no sheet there is
// nothing to close.
void DictationTab::closeAssembledPrompt()
{
    m_assembledPreview.reset();
    if (m_sheet)
        m_sheet->close();
}

#include "moc_DictationTab.cpp"
