/*
 * Builds the two capability switches and the browser extension's panel, then keeps that panel true
 * to the settings and the extension's state. The constructor creates the widgets once; from then
 * on redraw() decides texts and visibility, whether it is reached from a signal, a showing or an
 * install action. The two install actions do their file work first, turn an exception into a note,
 * and go on to Chrome only when that work succeeded. Both report through setExtNote(), which
 * stores the text before redrawing.
 */
#include "ui/settings/agent/AgentCapabilitiesSection.h"

#include "browser/ChromeExtensionSetup.h"
#include "platform/DesktopServices.h"
#include "support/AppError.h"
#include "support/Settings.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/history/HistoryFormat.h"
#include "ui/settings/SettingsBinding.h"
#include "ui/settings/agent/AgentTabLayout.h"
#include "ui/settings/agent/AgentTabTexts.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kConnectedGreen(52, 199, 89);

// Passing the row to the layout's constructor installs the layout on it, so the row owns the
// result and callers only add widgets. Zero margins keep both panel rows flush with the section's
// other rows.
QHBoxLayout *panelRow(QWidget *row)
{
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    return line;
}

} // namespace

ExtensionStatusDot::ExtensionStatusDot(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("quillon.agent.extension.dot"));
    setFixedSize(kSize, kSize);
}

void ExtensionStatusDot::setOn(bool on)
{
    // redraw() calls this on every pass, mostly with an unchanged state; leaving early saves a
    // repaint.
    if (on == m_on)
        return;
    m_on = on;
    update();
}

// Worked out anew at each paint instead of being stored, so the dot holds no state besides m_on.
QColor ExtensionStatusDot::color() const
{
    return m_on ? kConnectedGreen : withOpacity(secondaryColor(this), 0.5);
}

void ExtensionStatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The circle fills the whole fixed 7 × 7 area. An outline would be centred on its edge, and
    // the outer half would be cut off by the widget's bounds.
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    p.drawEllipse(QRectF(0, 0, kSize, kSize));
}

AgentCapabilitiesSection::AgentCapabilitiesSection(AgentTabServices services, QWidget *parent)
    : QWidget(parent)
    , m_s(std::move(services))
{
    QVBoxLayout *rows = AgentTabLayout::fillSection(
        this, QStringLiteral("capabilities"), QStringLiteral("能力"),
        QStringLiteral("这两个开关控制 Agent 多步任务的读屏和浏览器工具；不影响快命令，改完下一个任务生效。"));
    QAbstractButton *computerUse = AgentTabLayout::addSwitchRow(
        rows, QStringLiteral("quillon.agent.computerUse"), QStringLiteral("电脑使用"),
        QStringLiteral("允许 Agent 读取当前应用的界面元素、必要时截图并操作。设备回车固定发送普通 "
                       "Return，不读取页面控件或调用模型，不受此开关影响。"),
        AgentMachineTexts::computerUseHint());
    SettingsBinding::bindBool(computerUse, m_s.settings, kAllowComputerUseKey, false);
    QAbstractButton *browserUse = AgentTabLayout::addSwitchRow(
        rows, QStringLiteral("quillon.agent.browserUse"), QStringLiteral("浏览器使用"),
        QStringLiteral("允许 Agent 通过 Quillon 浏览器扩展读取网页、填写表单、上传文件（使用你已登录的 "
                       "Chrome）。关闭后它只能把网页打开给你看。扩展通过 Native Messaging 连接，不监听本机网络端口。"),
        QStringLiteral("允许内置 Agent 经浏览器扩展读取和操作网页，需要安装并连接扩展，下个任务生效。"));
    // The default false has to match the fallback in redraw(): with the key absent, the switch
    // shows off and the panel stays hidden. Changing one without the other would make them
    // disagree.
    SettingsBinding::bindBool(browserUse, m_s.settings, kAllowBrowserUseKey, false);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("quillon.agent.extension"));
    auto *panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(0, 2, 0, 0);
    panel->setSpacing(6);

    auto *statusRow = new QWidget(m_panel);
    QHBoxLayout *status = panelRow(statusRow);
    m_dot = new ExtensionStatusDot(statusRow);
    status->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_status = new QLabel(statusRow);
    m_status->setObjectName(QStringLiteral("quillon.agent.extension.status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(textFont(TextStyle::callout));
    status->addWidget(m_status, 0, Qt::AlignVCenter);
    m_detail = new QLabel(statusRow);
    m_detail->setObjectName(QStringLiteral("quillon.agent.extension.detail"));
    // The version text comes from outside this class; as plain text, characters that look like
    // markup are shown literally.
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setFont(textFont(TextStyle::caption));
    HistoryFormat::setInk(m_detail, HistoryFormat::tertiaryColor(this));
    status->addWidget(m_detail, 0, Qt::AlignVCenter);
    status->addStretch();
    m_store = new QPushButton(QStringLiteral("从 Chrome 商店安装…"), statusRow);
    m_store->setObjectName(QStringLiteral("quillon.agent.extension.store"));
    connect(m_store, &QPushButton::clicked, this, &AgentCapabilitiesSection::installFromStore);
    status->addWidget(m_store, 0, Qt::AlignVCenter);
    panel->addWidget(statusRow);

    m_developer = new QWidget(m_panel);
    m_developer->setObjectName(QStringLiteral("quillon.agent.extension.developer"));
    QHBoxLayout *developer = panelRow(m_developer);
    auto *unpacked = new QLabel(QStringLiteral("开发版（加载已解压）"), m_developer);
    unpacked->setTextFormat(Qt::PlainText);
    unpacked->setFont(textFont(TextStyle::caption));
    HistoryFormat::setInk(unpacked, HistoryFormat::tertiaryColor(this));
    developer->addWidget(unpacked, 0, Qt::AlignVCenter);
    m_released = new QLabel(m_developer);
    m_released->setObjectName(QStringLiteral("quillon.agent.extension.released"));
    m_released->setTextFormat(Qt::PlainText);
    m_released->setFont(textFont(TextStyle::caption));
    HistoryFormat::setInk(m_released, HistoryFormat::tertiaryColor(this));
    developer->addWidget(m_released, 0, Qt::AlignVCenter);
    developer->addStretch();
    m_local = new QPushButton(m_developer);
    m_local->setObjectName(QStringLiteral("quillon.agent.extension.local"));
    // The small control size.
    m_local->setFont(textFont(TextStyle::caption));
    connect(m_local, &QPushButton::clicked, this, &AgentCapabilitiesSection::installLocally);
    developer->addWidget(m_local, 0, Qt::AlignVCenter);
    panel->addWidget(m_developer);

    // Starts empty because redraw() fills it, either with this section's note or with the one from
    // the browser status.
    m_note = AgentTabLayout::note({}, m_panel);
    m_note->setObjectName(QStringLiteral("quillon.agent.extension.note"));
    // Lets the user select and copy the line, which may hold an error description from a failed
    // install.
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    panel->addWidget(m_note);
    rows->addWidget(m_panel);

    // Connected after the last widget exists, since redraw() dereferences all of the panel's
    // members without checking for null.
    connect(&m_s.browser, &BrowserExtensionStatus::changed, this, &AgentCapabilitiesSection::redraw);
    // These are the two keys redraw() reads; a change to another setting cannot alter the panel
    // and is ignored.
    connect(&m_s.settings, &Settings::changed, this, [this](const QString &key) {
        if (key == kAllowBrowserUseKey || key == kDebugVerboseKey)
            redraw();
    });
    // Neither signal need fire after construction, so the first state is drawn by hand.
    redraw();
}

// The profile count takes precedence over the version. With 2 clients and version "1.4" the result
// is "· 2 个 Chrome 配置"; with 1 client it is "· 扩展 1.4"; with no version and fewer than two clients
// it is empty, which makes redraw() hide the label.
QString AgentCapabilitiesSection::detail(int clientCount, const std::optional<QString> &version)
{
    if (clientCount >= 2)
        return QStringLiteral("· ") + QString::number(clientCount) + QStringLiteral(" 个 Chrome 配置");
    if (version)
        return QStringLiteral("· 扩展 ") + *version;
    return {};
}

// Without a released copy needsUpdate has no influence. With one, true gives "更新扩展" and false
// "重新安装".
QString AgentCapabilitiesSection::localInstallTitle(const std::optional<QString> &released, bool needsUpdate)
{
    if (!released)
        return QStringLiteral("本地安装…");
    return needsUpdate ? QStringLiteral("更新扩展") : QStringLiteral("重新安装");
}

void AgentCapabilitiesSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The released copy may have changed on disk while the tab was away.
    redraw();
}

// The one place that sets the panel's texts and visibility. It reads everything afresh from the
// services, so callers need not say what changed and may call it repeatedly.
void AgentCapabilitiesSection::redraw()
{
    const bool browserUse = m_s.settings.boolOr(kAllowBrowserUseKey, false);
    m_panel->setVisible(browserUse);
    // The hidden panel keeps its old texts. That does no harm, because switching browser use back
    // on changes the bound key and leads here again.
    if (!browserUse)
        return;
    const bool connected = m_s.browser.connected();
    m_dot->setOn(connected);
    m_status->setText(connected ? QStringLiteral("扩展已连接") : QStringLiteral("扩展未连接"));
    const QString detailText = detail(m_s.browser.clientCount(), m_s.browser.extensionVersion());
    m_detail->setText(detailText);
    // A hidden label takes no part in the layout, so an empty detail leaves no extra gap in the
    // row.
    m_detail->setVisible(!detailText.isEmpty());
    m_store->setVisible(!connected);

    const bool debug = m_s.settings.boolOr(kDebugVerboseKey, false);
    m_developer->setVisible(debug);
    // The released copy is looked up only while its row is shown; outside debug mode the hidden
    // labels keep what they had.
    if (debug) {
        const std::optional<QString> released = m_s.extension.releasedVersion();
        m_released->setText(released ? QStringLiteral("· 已释放 ") + *released : QString());
        m_released->setVisible(released.has_value());
        // needsUpdate is asked only once a released copy was found.
        m_local->setText(localInstallTitle(released, released && m_s.extension.needsUpdate()));
    }

    // A note from an install action wins over the browser status's own. Whether the line shows
    // depends on a note being present, not on its text being non-empty.
    const std::optional<QString> noteText = m_extNote ? m_extNote : m_s.browser.lastNote();
    m_note->setText(noteText.value_or(QString()));
    m_note->setVisible(noteText.has_value());
}

// The text is stored even while the panel is hidden, and then appears when browser use is next
// switched on.
void AgentCapabilitiesSection::setExtNote(const QString &text)
{
    m_extNote = text;
    redraw();
}

void AgentCapabilitiesSection::installFromStore()
{
    try {
        // Must succeed before Chrome is opened: on an exception the error becomes the note and the
        // store page stays closed, so the user is not led on to an install whose preparation
        // failed.
        m_s.extension.installHost();
    } catch (...) {
        setExtNote(QStringLiteral("安装准备失败: ") + describeError(std::current_exception()));
        return;
    }
    ChromeExtensionSetup::openInChrome(m_s.chrome);
    setExtNote(QStringLiteral("已在 Chrome 打开 Quillon 扩展的商店页：点「添加至 Chrome」完成安装，装好后这里会自动显示"
                              "「扩展已连接」。"));
}

void AgentCapabilitiesSection::installLocally()
{
    // Decided before anything is written.
    const bool releasedBefore = m_s.extension.releasedVersion().has_value();
    // One try covers both steps, so a failure in either leaves the clipboard, the file manager and
    // Chrome untouched. A host installed before prepareFolder() throws is not rolled back here.
    try {
        m_s.extension.installHost();
        m_s.extension.prepareFolder();
    } catch (...) {
        setExtNote(QStringLiteral("释放失败: ") + describeError(std::current_exception()));
        return;
    }
    const QString folder = m_s.extension.folder();
    // The path is copied before Chrome's page opens, so it is ready to paste when the note asks
    // for it.
    ChromeExtensionSetup::copyFolderPath(m_s.clipboard, folder);
    m_s.providers.desktop.reveal(folder);
    ChromeExtensionSetup::openExtensionsPage(m_s.chrome);
    // A copy that existed before this run calls for a reload of the extension, a first release for
    // loading the folder by hand. The redraw behind setExtNote() also looks up the released
    // version again, so in debug mode the button's title follows the install.
    setExtNote(releasedBefore
                   ? QStringLiteral("扩展文件已更新。请在 Chrome 扩展页点 Quillon 卡片上的「重新加载」按钮（或重启 "
                                    "Chrome），让旧版 service worker 退出。")
                   : QStringLiteral("已释放到剪贴板里的路径 —— 在 Chrome 的扩展页打开右上角「开发者模式」，点「加载"
                                    "已解压的扩展程序」，粘贴路径选中该目录。"));
}

#include "moc_AgentCapabilitiesSection.cpp"
