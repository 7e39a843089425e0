/*
 * Shows the Bluetooth microphone's state in a card and passes the user's clicks on to the device
 * model. The constructor builds the fixed widgets once; the device rows are rebuilt while the list
 * shows, and the rename popover is made at its first opening. Signals of the model, the recorder
 * tap and the preferred-ID setting lead to render(), which reads the state afresh and lets
 * DeviceCardRules decide what to show. Clicks go the other way: the handlers call the model and
 * leave the redrawing to its signals. The name being edited is kept in m_editName, apart from the
 * name the model reports.
 */
#include "ui/main-window/home/DeviceCard.h"

#include "device/BleDeviceModel.h"
#include "support/Settings.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/history/HistoryFormat.h"
#include "ui/main-window/home/DeviceCardRules.h"
#include "ui/main-window/home/E73FirmwareView.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <stdexcept>

using HistoryFormat::setInk;

namespace {

// Prefix of the object names of the card's parts, not a name of the device.
const QString kDeviceName = QStringLiteral("quillon.device.");
// The constructor watches this key and rebuildList() reads it; both must use the same spelling, or
// a new binding would not redraw the rows.
const QString kPreferredIDKey = QStringLiteral("ble.preferredID");
constexpr int kPadding = 14;
constexpr int kDeviceSpacing = 10;
// Shared by the field and the hint below it, so the hint wraps at the field's width.
constexpr int kPopoverFieldWidth = 230;

// Sets picture and accessible name together, so that they cannot drift apart when render() changes
// the symbol. The accessible name is the symbol's identifier itself.
void showSymbol(QLabel *label, const QString &symbol, const QColor &color, int size)
{
    setSymbolPixmap(label, symbol, color, size);
    label->setAccessibleName(symbol);
}

// The "已绑定" capsule of the bound device's row.
class BoundBadge final : public QLabel {
public:
    explicit BoundBadge(QWidget *parent)
        : QLabel(QStringLiteral("已绑定"), parent)
    {
        setObjectName(kDeviceName + QStringLiteral("row.badge"));
        setFont(textFont(TextStyle::caption2));
        setInk(this, secondaryColor(parent));
        // Room for the rounded ends: the label's size hint includes these margins, and the capsule
        // is painted over the full size.
        setContentsMargins(5, 1, 5, 1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // Paints the capsule first and lets QLabel draw the text on top; the other order would tint
    // the text.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The quaternary fill: the primary ink faintly.
        painter.setBrush(withOpacity(primaryColor(this), 0.1));
        // Half the height makes each end a semicircle: a badge 18 high gets a radius of 9.
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // Ended before the base class opens its own painter, as a widget takes one active painter
        // at a time.
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

DeviceCard::DeviceCard(DeviceCardServices services, QWidget *parent)
    : LumoCard(14, parent)
    , m_services(std::move(services))
{
    // Checked once here, before any child exists, because runControl() calls it without a test.
    if (!m_services.openBluetoothSettings)
        throw std::invalid_argument("DeviceCard needs openBluetoothSettings");
    setObjectName(QStringLiteral("quillon.home.deviceCard"));
    // The model is a QObject and cannot be moved along with the services, so this is a reference
    // to a shared one; it has to stay alive as long as the card uses it.
    BleDeviceModel &ble = m_services.ble;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kDeviceSpacing);

    auto *header = new QHBoxLayout;
    header->setSpacing(kDeviceSpacing);
    column->addLayout(header);
    m_statusIcon = new QLabel(this);
    m_statusIcon->setObjectName(kDeviceName + QStringLiteral("statusIcon"));
    // A fixed width keeps the title in place when render() swaps between the two symbols of
    // different shape.
    m_statusIcon->setFixedWidth(26);
    m_statusIcon->setAlignment(Qt::AlignCenter);
    header->addWidget(m_statusIcon);
    // Title and status stay together, centred in the row, however tall the row's controls are.
    auto *textBlock = new QWidget(this);
    textBlock->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *texts = new QVBoxLayout(textBlock);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    QFont titleFont = textFont(TextStyle::subheadline);
    titleFont.setWeight(QFont::DemiBold);
    m_title = styledLabel(QString(), titleFont, primaryColor(this), this);
    m_title->setObjectName(kDeviceName + QStringLiteral("title"));
    m_subtitle = styledLabel(QString(), textFont(TextStyle::caption), secondaryColor(this), this);
    m_subtitle->setObjectName(kDeviceName + QStringLiteral("subtitle"));
    // The text includes the model's status message; plain text shows characters such as <
    // literally instead of taking them as markup.
    m_subtitle->setTextFormat(Qt::PlainText);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    header->addWidget(textBlock, 0, Qt::AlignVCenter);
    // Takes the spare width, so the battery, the pencil and the action sit at the right end.
    header->addStretch(1);

    m_battery = new QWidget(this);
    m_battery->setObjectName(kDeviceName + QStringLiteral("battery"));
    auto *battery = new QHBoxLayout(m_battery);
    battery->setContentsMargins(0, 0, 0, 0);
    battery->setSpacing(3);
    m_batteryIcon = new QLabel(m_battery);
    m_batteryText = new QLabel(m_battery);
    m_batteryText->setFont(textFont(TextStyle::caption));
    battery->addWidget(m_batteryIcon);
    battery->addWidget(m_batteryText);
    header->addWidget(m_battery);

    m_rename = new QToolButton(this);
    m_rename->setObjectName(kDeviceName + QStringLiteral("rename"));
    m_rename->setAutoRaise(true);
    setSymbolIcon(m_rename, QStringLiteral("pencil"), secondaryColor(this));
    setSymbolIconSize(m_rename, 13);
    m_rename->setAccessibleName(QStringLiteral("重命名蓝牙麦克风"));
    const QString renameHint = QStringLiteral("打开设备名称编辑框；确认后同步修改设备广播名称。");
    m_rename->setAccessibleDescription(renameHint);
    m_rename->setToolTip(renameHint);
    header->addWidget(m_rename);

    // Button and progress bar share this container: render() shows one of the two and can disable
    // both at once through their parent.
    m_action = new QWidget(this);
    m_action->setObjectName(kDeviceName + QStringLiteral("action"));
    auto *action = new QHBoxLayout(m_action);
    action->setContentsMargins(0, 0, 0, 0);
    m_actionButton = new QPushButton(m_action);
    m_actionButton->setObjectName(kDeviceName + QStringLiteral("actionButton"));
    m_actionProgress = new QProgressBar(m_action);
    m_actionProgress->setObjectName(kDeviceName + QStringLiteral("actionProgress"));
    // Equal limits of 0 make the bar a busy indicator, as there is no percentage to show while
    // connecting.
    m_actionProgress->setRange(0, 0);
    m_actionProgress->setTextVisible(false);
    m_actionProgress->setFixedSize(48, 8);
    action->addWidget(m_actionButton);
    action->addWidget(m_actionProgress);
    header->addWidget(m_action);

    m_firmware = new E73FirmwareView(ble, m_services.updater, m_services.fileChooser, this);
    column->addWidget(m_firmware);

    m_list = new QWidget(this);
    m_list->setObjectName(kDeviceName + QStringLiteral("list"));
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(kDeviceSpacing);
    // The rows get a layout of their own, so rebuildList() can empty it completely without
    // touching the search line below.
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(kDeviceSpacing);
    list->addLayout(m_rows);
    // A child of the list, so it can appear only while the list does; the text for an empty result
    // hangs on the card itself and does not depend on the list.
    m_searching =
        styledLabel(QStringLiteral("正在搜索附近的设备…"), textFont(TextStyle::caption), secondaryColor(this), m_list);
    m_searching->setObjectName(kDeviceName + QStringLiteral("searching"));
    list->addWidget(m_searching);
    column->addWidget(m_list);
    m_nothingFound = styledLabel(
        QStringLiteral("未找到设备。设备待机超过 10 分钟会停止广播省电 —— 按一下设备上任意按键唤醒，再重新搜索。"),
        textFont(TextStyle::caption), secondaryColor(this), this);
    m_nothingFound->setObjectName(kDeviceName + QStringLiteral("nothingFound"));
    m_nothingFound->setWordWrap(true);
    column->addWidget(m_nothingFound);
    // Height the card is given beyond its content stays below it instead of pulling the sections apart.
    column->addStretch(1);

    m_editName = ble.deviceName();
    connect(m_rename, &QToolButton::clicked, this, &DeviceCard::openRename);
    connect(m_actionButton, &QPushButton::clicked, this, &DeviceCard::runControl);
    // A name reported by the model replaces whatever was being typed. m_editName is set directly
    // because the field does not exist before the first opening.
    connect(&ble, &BleDeviceModel::deviceNameChanged, this, [this] {
        m_editName = m_services.ble.deviceName();
        if (m_renameField)
            m_renameField->setText(m_editName);
        // Needed even after setText(): the field emits no textChanged when its text stays the
        // same, yet the comparison with the new device name may now come out differently.
        updateRenameConfirm();
    });
    // Together with the next connection this tells whether the status message arrived during the
    // present connection. A message from the time before, such as one set while connecting, leaves
    // the flag false, and render() passes it to the subtitle rule.
    connect(&ble, &BleDeviceModel::connectedChanged, this, [this] { m_statusSinceConnected = false; });
    connect(&ble, &BleDeviceModel::statusMessageChanged, this,
            [this] { m_statusSinceConnected = m_services.ble.connected(); });
    connect(&ble, &BleDeviceModel::changed, this, &DeviceCard::render);
    // The tap matters because render() locks the disconnect button while a recording is active.
    connect(&ble.recorderTap(), &RecorderTap::activeChanged, this, &DeviceCard::render);
    // The signal comes for other settings too; the test avoids rebuilding the rows for them.
    connect(&m_services.settings, &Settings::changed, this, [this](const QString &key) {
        if (key == kPreferredIDKey)
            render();
    });
    // Fills the card from the present state, since no signal need come before it is first shown.
    render();
}

DeviceCard::~DeviceCard() = default;

// Brings every changing part in line with the model. It keeps nothing from the previous call, so
// it may run at any time and repeatedly; a part changed elsewhere would be overwritten at the next
// signal.
void DeviceCard::render()
{
    BleDeviceModel &ble = m_services.ble;
    // Taken once and handed to all the rules below, so that title, button and list agree on one
    // state.
    const DeviceCardRules::Flags flags = DeviceCardRules::flagsOf(ble);
    const int iconSize = textStyleSize(TextStyle::title2);
    if (flags.poweredOn)
        showSymbol(m_statusIcon, QStringLiteral("dot.radiowaves.left.and.right"), primaryColor(this), iconSize);
    else
        showSymbol(m_statusIcon, QStringLiteral("antenna.radiowaves.left.and.right.slash"), secondaryColor(this),
                   iconSize);
    // The model's name counts only while connected; a name still known after a disconnect gives
    // way to the general title.
    m_title->setText(flags.connected && !ble.deviceName().isEmpty() ? ble.deviceName()
                                                                    : QStringLiteral("蓝牙麦克风设备"));
    m_subtitle->setText(DeviceCardRules::subtitle(flags, ble.statusMessage(), m_statusSinceConnected));

    const std::optional<int> level = ble.batteryLevel();
    m_battery->setVisible(flags.connected && level.has_value());
    if (flags.connected && level) {
        // Stays empty when the device has reported no power status; the battery rule then decides
        // from the level alone.
        std::optional<E73PowerStatus::Supply> supply;
        if (ble.e73PowerStatus())
            supply = ble.e73PowerStatus()->supply;
        const DeviceCardRules::Battery shown = DeviceCardRules::battery(*level, supply);
        const QColor ink = shown.primaryInk ? primaryColor(this) : secondaryColor(this);
        showSymbol(m_batteryIcon, shown.symbol, ink, textStyleSize(TextStyle::caption) + 4);
        m_batteryText->setText(shown.text);
        setInk(m_batteryText, ink);
        m_battery->setToolTip(shown.help);
        m_battery->setAccessibleDescription(shown.help);
        m_battery->setProperty("symbol", shown.symbol);
        m_battery->setProperty("primaryInk", shown.primaryInk);
    }
    m_rename->setVisible(flags.connected);
    // The popover belongs to the pencil, which has just been hidden, and a rename needs a
    // connected device.
    if (!flags.connected && m_popover)
        m_popover->hide();

    const DeviceCardRules::Control shownControl = DeviceCardRules::control(flags);
    // Disables the whole container during a firmware update. The button's own setEnabled(true)
    // further down cannot undo this, as a child of a disabled widget stays disabled.
    m_action->setEnabled(!ble.firmwareUpdating());
    m_actionProgress->setVisible(shownControl == DeviceCardRules::Control::connecting);
    m_actionButton->setVisible(shownControl != DeviceCardRules::Control::connecting);
    m_actionButton->setText(DeviceCardRules::controlTitle(shownControl));
    // Starts from the card's palette each time, so the error colour vanishes once the button no
    // longer means disconnect.
    QPalette buttonInk = palette();
    if (shownControl == DeviceCardRules::Control::disconnect)
        buttonInk.setColor(QPalette::ButtonText, errorColor());
    m_actionButton->setPalette(buttonInk);
    // Only disconnecting is blocked by a recording; the other controls stay usable. The tooltip
    // gives the reason and is emptied again afterwards.
    const bool recording = shownControl == DeviceCardRules::Control::disconnect && ble.recorderTap().isActive();
    m_actionButton->setEnabled(!recording);
    m_actionButton->setToolTip(recording ? QStringLiteral("演讲录音进行中，请先退出演讲者模式") : QString());

    m_list->setVisible(DeviceCardRules::showsList(flags));
    // Asks whether the list would show if the card did. isVisible() would be false in the
    // constructor's call, before the card is on screen, and the rows would be missing at first. A
    // hidden list keeps its old rows until it is shown again.
    if (m_list->isVisibleTo(this))
        rebuildList();
    m_searching->setVisible(DeviceCardRules::emptySearch(flags));
    m_nothingFound->setVisible(DeviceCardRules::showsNothingFound(flags));
}

// Replaces all rows instead of updating them, so order, badge, signal and button state come from
// one reading of the model.
void DeviceCard::rebuildList()
{
    BleDeviceModel &ble = m_services.ble;
    // The old rows go later: one of them may be running its click.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            // Detached at once, so the list no longer counts the old row among its children; the
            // object itself lives on until the event loop runs again.
            row->setParent(nullptr);
            row->deleteLater();
        }
        // takeAt() hands the item over to the caller, and deleting it does not delete the widget
        // it held.
        delete item;
    }
    // Without a bound ID no row gets the badge and each button reads 绑定.
    const std::optional<QUuid> bound = DeviceCardRules::boundID(m_services.settings.stringValue(kPreferredIDKey));
    // While a connection is being set up, the buttons of all rows are disabled together, so no
    // second attempt can be started from the list.
    const bool rowsEnabled = !(ble.poweredOn() && !ble.connected() && ble.connecting());
    for (const BleDeviceModel::Discovered &device : DeviceCardRules::listOrder(ble.discovered(), bound)) {
        const bool isBound = bound && *bound == device.id;
        auto *row = new QWidget(m_list);
        row->setObjectName(kDeviceName + QStringLiteral("row"));
        row->setProperty("deviceID", device.id);
        auto *stack = new QVBoxLayout(row);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(kDeviceSpacing);
        // The divider is part of the row, above its content, and so disappears with it.
        stack->addWidget(hairlineDivider(0.1, row));
        auto *line = new QHBoxLayout;
        stack->addLayout(line);
        auto *name = new QLabel(device.name, row);
        name->setObjectName(kDeviceName + QStringLiteral("row.name"));
        name->setTextFormat(Qt::PlainText);
        line->addWidget(name);
        if (isBound)
            line->addWidget(new BoundBadge(row));
        line->addStretch(1);
        auto *signal = styledLabel(DeviceCardRules::signalText(device.rssi), textFont(TextStyle::caption),
                                   secondaryColor(this), row);
        signal->setObjectName(kDeviceName + QStringLiteral("row.signal"));
        line->addWidget(signal);
        // Only the wording differs: both buttons lead to connectDevice() with the row's ID.
        auto *connectButton = new QPushButton(isBound ? QStringLiteral("连接") : QStringLiteral("绑定"), row);
        connectButton->setObjectName(kDeviceName + QStringLiteral("row.connect"));
        connectButton->setEnabled(rowsEnabled);
        // Copied for the click handler, which runs long after the loop variable is gone.
        const QUuid id = device.id;
        connect(connectButton, &QPushButton::clicked, this, [this, id] { connectDevice(id); });
        line->addWidget(connectButton);
        m_rows->addWidget(row);
    }
}

// Works out the control again from the model instead of trusting the button's text, so a click
// acts on the state of this moment.
void DeviceCard::runControl()
{
    BleDeviceModel &ble = m_services.ble;
    switch (DeviceCardRules::control(DeviceCardRules::flagsOf(ble))) {
    case DeviceCardRules::Control::disconnect:
        ble.forget();
        break;
    // The button is hidden in this state; the case covers a connection that began between the last
    // drawing and the click.
    case DeviceCardRules::Control::connecting:
        break;
    case DeviceCardRules::Control::stop:
        ble.stopScan();
        break;
    case DeviceCardRules::Control::search:
    case DeviceCardRules::Control::searchAgain:
        ble.startScan();
        break;
    case DeviceCardRules::Control::openPrivacy:
    case DeviceCardRules::Control::bluetoothSettings:
        m_services.openBluetoothSettings();
        break;
    case DeviceCardRules::Control::requestAccess:
        // The access question belongs in front of the user, so the window comes forward first.
        window()->raise();
        window()->activateWindow();
        ble.ensureCentral();
        break;
    }
}

// Starts a connection to a listed device, bound or not. The calls before connectDiscovered() clear
// away the other activities first.
void DeviceCard::connectDevice(const QUuid &id)
{
    BleDeviceModel &ble = m_services.ble;
    // The row may be older than the model's state: an update may have begun or the device may have
    // dropped out of the discovered ones since it was drawn.
    if (ble.firmwareUpdating() || !ble.hasDiscoveredPeripheral(id))
        return;
    // Scan and silent reconnect end before the new attempt, so that neither runs alongside it.
    ble.stopScan();
    ble.stopSilentReconnect();
    // This click asks for a connection, so the mark of a disconnect by the user no longer holds.
    ble.setUserInitiatedDisconnect(false);
    ble.connectDiscovered(id);
}

// Builds the popover on first use and keeps it for later openings; every opening refills the
// field, sizes the popover and places it anew.
void DeviceCard::openRename()
{
    if (!m_popover) {
        // As a popup it is a window of its own that closes on a click outside, but the card
        // remains its parent and deletes it.
        m_popover = new QFrame(this, Qt::Popup);
        m_popover->setObjectName(kDeviceName + QStringLiteral("renamePopover"));
        m_popover->setFrameShape(QFrame::StyledPanel);
        auto *stack = new QVBoxLayout(m_popover);
        stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
        stack->setSpacing(kDeviceSpacing);
        stack->addWidget(
            styledLabel(QStringLiteral("重命名设备"), textFont(13, QFont::DemiBold), primaryColor(this), m_popover));
        m_renameField = new QLineEdit(m_popover);
        m_renameField->setObjectName(kDeviceName + QStringLiteral("renameField"));
        m_renameField->setPlaceholderText(QStringLiteral("设备名称"));
        m_renameField->setFixedWidth(kPopoverFieldWidth);
        stack->addWidget(m_renameField);
        auto *hint = styledLabel(QStringLiteral("按键功能（点按 / 长按）在「设置 › 快捷键」页设置。重命名立即生效，别人"
                                                "搜索时看到的就是这个名字。"),
                                 textFont(TextStyle::caption), secondaryColor(this), m_popover);
        hint->setWordWrap(true);
        hint->setFixedWidth(kPopoverFieldWidth);
        stack->addWidget(hint);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancel = new QPushButton(QStringLiteral("取消"), m_popover);
        cancel->setObjectName(kDeviceName + QStringLiteral("renameCancel"));
        cancel->setAutoDefault(false);
        m_renameConfirm = new QPushButton(QStringLiteral("重命名"), m_popover);
        m_renameConfirm->setObjectName(kDeviceName + QStringLiteral("renameConfirm"));
        // In a QFrame this only highlights the button; pressing it on Return is a service of
        // QDialog, hence the returnPressed connection below.
        m_renameConfirm->setDefault(true);
        buttons->addWidget(cancel);
        buttons->addWidget(m_renameConfirm);
        stack->addLayout(buttons);

        // Fires for setText() as well as for typing, so m_editName follows the field either way.
        connect(m_renameField, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_editName = text;
            updateRenameConfirm();
        });
        // Return is the popover's default action, as the highlighted button says.
        connect(m_renameField, &QLineEdit::returnPressed, this, [this] {
            // Return arrives whatever the button's state, so the rename rule is honoured here too.
            if (m_renameConfirm->isEnabled())
                confirmRename();
        });
        connect(m_renameConfirm, &QPushButton::clicked, this, &DeviceCard::confirmRename);
        connect(cancel, &QPushButton::clicked, m_popover, &QWidget::hide);
    }
    // m_editName outlives the popover's hiding: text typed before a cancel comes back here, unless
    // the model has reported a new name since.
    m_renameField->setText(m_editName);
    updateRenameConfirm();
    // The size has to be settled before the width is used for centring. With a pencil 24 wide and
    // a popover 260 wide, the left edge lies 12 - 130 = -118 from the pencil's.
    m_popover->adjustSize();
    const QPoint below = m_rename->mapToGlobal(QPoint(m_rename->width() / 2, m_rename->height()));
    m_popover->move(below.x() - m_popover->width() / 2, below.y());
    m_popover->show();
    // Comes after show(), so that typing goes straight into the field.
    m_renameField->setFocus();
}

void DeviceCard::updateRenameConfirm()
{
    // The button is missing until the first opening, while a name change may call this earlier.
    if (m_renameConfirm)
        m_renameConfirm->setEnabled(DeviceCardRules::renameEnabled(m_editName, m_services.ble.deviceName()));
}

void DeviceCard::confirmRename()
{
    // Passes the text as typed. The title is not touched here; it follows when the model signals
    // the change.
    m_services.ble.rename(m_editName);
    if (m_popover)
        m_popover->hide();
}

#include "moc_DeviceCard.cpp"
