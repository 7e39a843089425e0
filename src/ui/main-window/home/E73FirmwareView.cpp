/*
 * Shows what the connected microphone and the updater report about firmware, and passes the user's
 * clicks to the updater. The constructor builds every widget once; render() then only shows,
 * hides, enables and fills them. No result is handled at the click: the models' change signals run
 * render() again, and it reads everything afresh. Picking a file is a coroutine outside the class,
 * so it can finish after the view is gone.
 */
#include "ui/main-window/home/E73FirmwareView.h"

#include "device/BleDeviceModel.h"
#include "device/FirmwareUpdaterModel.h"
#include "platform/FileChooser.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

const QString kFirmwareName = QStringLiteral("quillon.firmware.");
constexpr int kProgressSteps = 1000;

// Waits for the user's pick without holding the view: the page may be rebuilt while the dialog is up.
QCoro::Task<void> runChooser(FileChooser &chooser, QPointer<FirmwareUpdaterModel> updater)
{
    FileChooser::Options options;
    options.title = QStringLiteral("选择 E73 固件包（.qle73）");
    // The updater checks size and content whatever the name, so every file stays one click away.
    options.filter = QStringLiteral("E73 固件包 (*.qle73);;所有文件 (*)");
    // Options are complete before this call; the coroutine then suspends until the dialog is
    // answered.
    QCoro::Task<std::optional<QList<QUrl>>> choosing = chooser.choose(options);
    const std::optional<QList<QUrl>> files = co_await std::move(choosing);
    // Tested after the wait, because the updater may have been destroyed while the dialog was
    // open. No answer and an empty list both leave the current package alone.
    if (!updater || !files || files->isEmpty())
        co_return;
    const QUrl &file = files->first();
    // toLocalFile is empty for a URL that is not a local file, so such a pick is passed on as its
    // full URL text instead.
    updater->chooseLocalPackage(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

} // namespace

// The three services are kept as references and must outlive the view. The signals are connected
// after the widgets exist, since render() uses nearly all of them without null checks.
E73FirmwareView::E73FirmwareView(BleDeviceModel &ble, FirmwareUpdaterModel &updater, FileChooser &chooser,
                                 QWidget *parent)
    : QWidget(parent)
    , m_ble(ble)
    , m_updater(updater)
    , m_chooser(chooser)
{
    setObjectName(kFirmwareName + QStringLiteral("view"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    m_divider = hairlineDivider(0.1, this);
    m_divider->setObjectName(kFirmwareName + QStringLiteral("divider"));
    outer->addWidget(m_divider);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    outer->addLayout(column);
    const QFont caption = textFont(TextStyle::caption);
    m_version = styledLabel(QString(), caption, primaryColor(this), this);
    m_version->setObjectName(kFirmwareName + QStringLiteral("version"));
    column->addWidget(m_version);
    m_bootloaderNote = styledLabel(QStringLiteral("此设备需要先安装 OTA 引导程序，才能无线升级。"), caption,
                                   secondaryColor(this), this);
    m_bootloaderNote->setObjectName(kFirmwareName + QStringLiteral("bootloaderNote"));
    m_bootloaderNote->setWordWrap(true);
    column->addWidget(m_bootloaderNote);

    m_buttons = new QWidget(this);
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    m_check = new QPushButton(QStringLiteral("检查更新"), m_buttons);
    m_check->setObjectName(kFirmwareName + QStringLiteral("check"));
    m_choose = new QPushButton(QStringLiteral("选择固件包…"), m_buttons);
    m_choose->setObjectName(kFirmwareName + QStringLiteral("choose"));
    m_install = new QPushButton(m_buttons);
    m_install->setObjectName(kFirmwareName + QStringLiteral("install"));
    row->addWidget(m_check);
    row->addWidget(m_choose);
    row->addWidget(m_install);
    row->addStretch(1);
    column->addWidget(m_buttons);

    m_compatibilityRow = new QWidget(this);
    auto *switchRow = new QHBoxLayout(m_compatibilityRow);
    switchRow->setContentsMargins(0, 0, 0, 0);
    const QString compatibilityText = QStringLiteral("兼容模式（升级失败时可开启，速度较慢）");
    auto *toggle = new ToggleSwitch(m_compatibilityRow);
    toggle->setObjectName(kFirmwareName + QStringLiteral("compatibility"));
    toggle->setText(compatibilityText);
    // Kept as the base class: render() needs only the checked state.
    m_compatibility = toggle;
    auto *toggleLabel = styledLabel(compatibilityText, caption, primaryColor(this), m_compatibilityRow);
    toggleLabel->setBuddy(toggle);
    switchRow->addWidget(toggle);
    switchRow->addWidget(toggleLabel);
    switchRow->addStretch(1);
    column->addWidget(m_compatibilityRow);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(kFirmwareName + QStringLiteral("progress"));
    // Integer steps: a tenth of a percent is finer than the bar can draw.
    m_progress->setRange(0, kProgressSteps);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);

    m_detail = styledLabel(QString(), monospacedFont(textStyleSize(TextStyle::caption)), secondaryColor(this), this);
    m_detail->setObjectName(kFirmwareName + QStringLiteral("detail"));
    // Transfer figures are shown literally; without this the label would guess whether the text is
    // rich text.
    m_detail->setTextFormat(Qt::PlainText);
    column->addWidget(m_detail);
    m_message = HistoryFormat::selectableLabel(QString(), caption, this);
    HistoryFormat::setInk(m_message, secondaryColor(this));
    m_message->setObjectName(kFirmwareName + QStringLiteral("message"));
    column->addWidget(m_message);
    m_recoveryHint = styledLabel(QStringLiteral("若设备无法连接，按住语音键和星芒键上电，再选择同一固件包恢复升级。"),
                                 caption, secondaryColor(this), this);
    m_recoveryHint->setObjectName(kFirmwareName + QStringLiteral("recoveryHint"));
    m_recoveryHint->setWordWrap(true);
    column->addWidget(m_recoveryHint);

    // The updater owns the check: the button only asks, and the outcome comes back through the published fields.
    connect(m_check, &QPushButton::clicked, &m_updater, &FirmwareUpdaterModel::checkOnline);
    connect(m_choose, &QPushButton::clicked, this, &E73FirmwareView::choosePackage);
    connect(m_install, &QPushButton::clicked, &m_updater, &FirmwareUpdaterModel::start);
    // clicked fires for the user's action and carries the new state, while setChecked does not
    // emit it. The refresh in render() therefore never writes the mode back to the updater.
    connect(toggle, &QAbstractButton::clicked, &m_updater, &FirmwareUpdaterModel::setCompatibilityMode);

    connect(&m_ble, &BleDeviceModel::changed, this, &E73FirmwareView::render);
    // Recording has its own signal; without it the install button would keep a stale enabled state
    // when recording starts or stops.
    connect(&m_ble.recorderTap(), &RecorderTap::activeChanged, this, &E73FirmwareView::render);
    connect(&m_updater, &FirmwareUpdaterModel::changed, this, &E73FirmwareView::render);
    render();
}

// Reads all state first, then decides on the whole section, then on each part. Safe to repeat at
// any time, as it changes only widgets and never the models.
void E73FirmwareView::render()
{
    const std::optional<E73DeviceInfo> &info = m_ble.e73Info();
    const bool connected = m_ble.connected();
    const bool busy = m_updater.busy();
    const bool checking = m_updater.checking();
    const bool recovery = m_updater.recoveryID().has_value();
    const std::optional<E73FirmwarePackage> package = m_updater.package();
    const bool recording = m_ble.recorderTap().isActive();

    // The section shows for a microphone that reported its information, during an update, or when
    // an interrupted update waits and nothing is connected. A connected device without information
    // is not enough, even with a recovery pending.
    setVisible(info || busy || (!connected && recovery));
    // isHidden tells only whether this widget itself was hidden. isVisible would also be false
    // while the surrounding page is not shown, and the contents would then go stale.
    if (isHidden())
        return;

    m_version->setVisible(info.has_value());
    if (info)
        m_version->setText(QStringLiteral("E73 固件 ") + info->version);
    m_bootloaderNote->setVisible(info && !info->ota);

    // A pending recovery keeps the controls even when no device information is there to prove OTA
    // support.
    const bool controls = (info && info->ota) || recovery;
    const bool idle = !busy && !checking;
    m_buttons->setVisible(controls);
    // Looking online needs a reporting device with OTA, so during a recovery without one only the
    // file choice and the install button can remain.
    m_check->setVisible(info && info->ota);
    m_check->setEnabled(idle);
    m_choose->setEnabled(idle);
    m_install->setVisible(package.has_value());
    if (package) {
        // The condition groups as (!recovery || connected). With a recovery pending, the retry
        // text shows only while disconnected; once connected, the button names the package version
        // again.
        m_install->setText(!recovery || connected ? QStringLiteral("升级至 ") + package->version
                                                  : QStringLiteral("重试 / 恢复升级"));
    }
    // A running recording blocks only the installation; checking and choosing a package stay
    // possible.
    m_install->setEnabled(idle && !recording);

    // The switch needs a package to apply to and disappears during the update, so the user cannot
    // change the mode halfway through.
    m_compatibilityRow->setVisible(controls && package && !busy);
    m_compatibilityRow->setEnabled(!checking);
    {
        // setChecked emits toggled when the state changes; blocking it keeps a refresh from
        // looking like a user's change.
        const QSignalBlocker quiet(m_compatibility);
        m_compatibility->setChecked(m_updater.compatibilityMode());
    }
    m_progress->setVisible(controls && busy);
    // Progress is a fraction of 1: 0.4567 becomes 457 steps. The clamp matters because
    // QProgressBar ignores a value outside its range and would keep the old one.
    m_progress->setValue(qBound(0, qRound(m_updater.progress() * kProgressSteps), kProgressSteps));
    const QString detail = m_updater.transferDetail();
    m_detail->setVisible(controls && !detail.isEmpty());
    m_detail->setText(detail);
    const QString message = m_updater.message();
    m_message->setVisible(controls && !message.isEmpty());
    m_message->setText(message);
    // The key combination is offered only when an interrupted update waits, none is running and
    // the device is not connected.
    m_recoveryHint->setVisible(controls && recovery && !busy && !connected);
}

void E73FirmwareView::choosePackage()
{
    // The coroutine starts at once and runs on after this local task object is gone. It gets the
    // updater through a QPointer and never sees this view.
    QCoro::Task<void> choosing = runChooser(m_chooser, QPointer<FirmwareUpdaterModel>(&m_updater));
    Q_UNUSED(choosing)
}

#include "moc_E73FirmwareView.cpp"
