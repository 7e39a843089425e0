/*
 * Lays out a two-column page that leads from switching the microphone on to a working Bluetooth
 * connection. The constructor builds the fixed parts once: the key drawing, the power hint with
 * its light guide, and the foldable help. Everything that depends on Bluetooth goes through
 * refresh(), which runs on each change the model announces and swaps the top card of the right
 * column when its content differs. The buttons on that card call search() and connectDevice(),
 * which act on the Bluetooth model and leave the display to the next refresh().
 */
#include "ui/onboarding/pages/OnboardingDeviceConnectPage.h"

#include "device/BleDeviceModel.h"
#include "platform/PermissionManager.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeviceKeyDiagram.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/OnboardingHeading.h"
#include "ui/onboarding/OnboardingLightGuide.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingPrimaryButton.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/onboarding/pages/OnboardingPageRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using OnboardingPageRules::SearchState;

OnboardingDeviceConnectPage::OnboardingDeviceConnectPage(OnboardingModel &model, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_clock(clock)
{
    OnboardingWidgets::twoColumns(this, &m_left, 25, &m_right, 20);
    m_left->addWidget(new OnboardingHeading(QStringLiteral("连接你的 Quillon"), QString()));
    auto *device = new QHBoxLayout;
    device->setSpacing(26);
    // Starts without a highlight; the refresh() at the end of the constructor marks the power key
    // if no microphone is connected.
    m_diagram = new DeviceKeyDiagram(std::nullopt, this);
    device->addWidget(m_diagram, 0, Qt::AlignVCenter);
    // The hint and the light guide share one widget, so refresh() can hide both with a single call
    // once the microphone is connected.
    m_power = new QWidget(this);
    auto *power = new QVBoxLayout(m_power);
    power->setContentsMargins(0, 0, 0, 0);
    power->setSpacing(15);
    power->addWidget(
        styledLabel(QStringLiteral("点一下电源键开机"), textFont(14, QFont::DemiBold), primaryColor(this), m_power));
    auto *guide = new OnboardingLightGuide(m_clock, m_power);
    guide->setObjectName(QStringLiteral("onboarding.device.light"));
    power->addWidget(guide);
    device->addWidget(m_power, 1, Qt::AlignVCenter);
    m_left->addLayout(device);
    m_left->addStretch(1);

    // The troubleshooting text, folded until asked for.
    auto *help = new QWidget(this);
    auto *helpColumn = new QVBoxLayout(help);
    helpColumn->setContentsMargins(0, 0, 0, 0);
    helpColumn->setSpacing(8);
    auto *toggle = OnboardingWidgets::plainButton(QStringLiteral("没有亮灯或找不到设备？"), textFont(12),
                                                  primaryColor(this), help);
    toggle->setObjectName(QStringLiteral("onboarding.device.help"));
    toggle->setCheckable(true);
    // A disclosure: the arrow points right while folded and down while open.
    const auto showArrow = [this, toggle](bool open) {
        setSymbolIcon(toggle, open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                      secondaryColor(this));
    };
    setSymbolIconSize(toggle, 10);
    // A new button is unchecked and has not emitted toggled(), so the folded arrow has to be set
    // by hand.
    showArrow(false);
    connect(toggle, &QPushButton::toggled, toggle, showArrow);
    helpColumn->addWidget(toggle);
    auto *helpText =
        styledLabel(QStringLiteral("先用 USB-C 充电，再点一下电源键。若设备绑定了另一台电脑，双击电源键后重新搜"
                                   "索。\n\n充电时白灯显示电量；连接后的灭灯通常是在省电。"),
                    textFont(12), secondaryColor(this), help);
    helpText->setObjectName(QStringLiteral("onboarding.device.help.text"));
    helpText->setWordWrap(true);
    helpText->setVisible(false);
    helpColumn->addWidget(helpText);
    // The same toggled(bool) signal drives the arrow and the text. Both start in the folded state
    // and so stay in step.
    connect(toggle, &QPushButton::toggled, helpText, &QWidget::setVisible);
    m_right->addWidget(help);
    m_right->addStretch(1);

    // Connected only after the diagram, the power hint and both columns exist, because refresh()
    // uses them. The direct call below fills in the first card without waiting for a change.
    connect(&m_model, &OnboardingModel::changed, this, &OnboardingDeviceConnectPage::refresh);
    refresh();
}

// Brings the page in line with the Bluetooth model. The highlight and the power hint are set on
// every call, while the card is replaced only when its signature differs. Calling it again with
// unchanged state therefore leaves the buttons in place.
void OnboardingDeviceConnectPage::refresh()
{
    const BleDeviceModel &ble = m_model.services().ble;
    const bool connected = ble.connected();
    m_diagram->setHighlight(connected ? std::nullopt : std::optional(DeviceKeyDiagram::Highlight::power));
    if (m_power)
        m_power->setVisible(!connected);

    // Rebuilt only when what it shows changed; the old card goes once its click (if any) has returned.
    QString signature = connected ? QStringLiteral("connected|") + ble.deviceName() : QStringLiteral("search|");
    // The signature has to contain everything buildSearchCard() reads, or a change would not reach
    // the screen. An idle search gives "search|", the status text, the button title, "1" for
    // enabled, "0" for not connecting and the message, with bars between them. When a scan starts,
    // the text and title change and the "1" becomes "0", so the card is rebuilt.
    if (!connected) {
        const SearchState state = SearchState::of(ble);
        signature += OnboardingPageRules::searchStatusText(state) + QLatin1Char('|') +
                     OnboardingPageRules::searchButtonTitle(state) + QLatin1Char('|') +
                     QString::number(OnboardingPageRules::searchEnabled(state)) + QLatin1Char('|') +
                     QString::number(ble.connecting()) + QLatin1Char('|') + ble.statusMessage();
        // Both id and name count: a device that turns up, disappears, is renamed or changes its
        // place in the list gives a new signature.
        for (const BleDeviceModel::Discovered &entry : ble.discovered())
            signature += QLatin1Char('|') + entry.id.toString() + entry.name;
    }
    // The pointer is tested too, because on the first call there is no card yet whatever the
    // signature says.
    if (m_card && signature == m_cardSignature)
        return;
    m_cardSignature = signature;
    OnboardingWidgets::discard(m_card);
    m_card = connected ? buildConnectedCard() : buildSearchCard();
    // Index 0 keeps the card above the help text and the stretch that the constructor added. The
    // insertion also gives the card its parent, as it is built without one.
    m_right->insertWidget(0, m_card);
}

// Builds the card from a fresh reading of the model: a placeholder or the device rows, then the
// search button, then the message if it is not already on view. Any new state read here must also
// go into the signature in refresh().
QWidget *OnboardingDeviceConnectPage::buildSearchCard()
{
    const BleDeviceModel &ble = m_model.services().ble;
    const SearchState state = SearchState::of(ble);
    QVBoxLayout *column = nullptr;
    QWidget *card = OnboardingWidgets::makeCard(14, 22, 18, &column);
    card->setObjectName(QStringLiteral("onboarding.device.searchCard"));
    column->addWidget(
        styledLabel(QStringLiteral("附近的设备"), textFont(13, QFont::DemiBold), primaryColor(card), card));
    // The status text appears only in this branch. Once devices are listed, the rows take its
    // place.
    if (ble.discovered().isEmpty()) {
        auto *empty = new QWidget(card);
        empty->setMinimumHeight(90);
        auto *emptyColumn = new QVBoxLayout(empty);
        emptyColumn->setSpacing(12);
        emptyColumn->addStretch(1);
        emptyColumn->addWidget(
            symbolLabel(QStringLiteral("antenna.radiowaves.left.and.right"), secondaryColor(card), 24, empty), 0,
            Qt::AlignHCenter);
        auto *status =
            styledLabel(OnboardingPageRules::searchStatusText(state), textFont(12), secondaryColor(card), empty);
        status->setObjectName(QStringLiteral("onboarding.device.status"));
        status->setAlignment(Qt::AlignCenter);
        status->setWordWrap(true);
        OnboardingWidgets::keepAsideTogether(status);
        emptyColumn->addWidget(status);
        emptyColumn->addStretch(1);
        column->addWidget(empty);
    } else {
        for (const BleDeviceModel::Discovered &entry : ble.discovered()) {
            auto *row = new QHBoxLayout;
            row->setSpacing(12);
            row->addWidget(symbolLabel(QStringLiteral("mic"), secondaryColor(card), 14, card));
            auto *name = styledLabel(QString(), textFont(13), primaryColor(card), card);
            // Shortened to 170 pixels as measured in the label's own font, so a long name cannot
            // push the connect button out. The tooltip keeps the full name.
            name->setText(name->fontMetrics().elidedText(entry.name, Qt::ElideRight, 170));
            name->setToolTip(entry.name);
            row->addWidget(name, 1);
            row->addSpacing(5);
            // While a connection is being made, the buttons of all rows are disabled and show the
            // waiting text, not just the row that was clicked.
            auto *button = new QPushButton(ble.connecting() ? QStringLiteral("连接中…") : QStringLiteral("连接"), card);
            button->setObjectName(QStringLiteral("onboarding.device.connect"));
            button->setEnabled(!ble.connecting());
            button->setAccessibleName(QStringLiteral("连接 ") + entry.name);
            // Copied because the lambda outlives this loop, while entry refers to an element of
            // the device list.
            const QUuid id = entry.id;
            connect(button, &QPushButton::clicked, this, [this, id] { connectDevice(id); });
            row->addWidget(button);
            column->addLayout(row);
        }
    }
    auto *button = new OnboardingPrimaryButton(OnboardingPageRules::searchButtonTitle(state), card);
    button->setObjectName(QStringLiteral("onboarding.device.search"));
    button->setEnabled(OnboardingPageRules::searchEnabled(state));
    connect(button, &QPushButton::clicked, this, &OnboardingDeviceConnectPage::search);
    column->addWidget(button);
    // With an empty list the status label above may already show this same message; the rule
    // prevents it from appearing twice.
    if (OnboardingPageRules::showsMessageBelow(state, ble.discovered().isEmpty())) {
        auto *message = styledLabel(ble.statusMessage(), textFont(11), secondaryColor(card), card);
        message->setObjectName(QStringLiteral("onboarding.device.message"));
        message->setWordWrap(true);
        OnboardingWidgets::keepAsideTogether(message);
        column->addWidget(message);
    }
    return card;
}

QWidget *OnboardingDeviceConnectPage::buildConnectedCard()
{
    QVBoxLayout *column = nullptr;
    QWidget *card = OnboardingWidgets::makeCard(14, 24, 14, &column);
    card->setObjectName(QStringLiteral("onboarding.device.connectedCard"));
    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), primaryColor(card), 17, card));
    auto *name =
        styledLabel(m_model.services().ble.deviceName(), textFont(17, QFont::DemiBold), primaryColor(card), card);
    name->setObjectName(QStringLiteral("onboarding.device.name"));
    title->addWidget(name, 1);
    column->addLayout(title);
    column->addWidget(styledLabel(QStringLiteral("已连接"), textFont(12), secondaryColor(card), card));
    return card;
}

// Takes one of three ways, depending on the adapter: open the permission help, scan at once, or
// remember the request and start Bluetooth. Denial is tested first, as in searchButtonTitle(), so
// the click does what the button says.
void OnboardingDeviceConnectPage::search()
{
    BleDeviceModel &ble = m_model.services().ble;
    if (ble.authDenied()) {
        // No system pane to send the user to: the application's help says how to allow Bluetooth.
        m_model.services().permissions.openPrivacySettings(PermissionManager::kBluetoothPane);
        return;
    }
    if (ble.poweredOn()) {
        ble.startScan();
        return;
    }
    // No scan can start yet, so the wish to search is stored in the model. It is set before
    // ensureCentral(), so that a state change reported during that call already finds it.
    m_model.setPendingSearch(true);
    if (QWidget *top = window()) {
        top->raise();
        top->activateWindow();
    }
    ble.ensureCentral();
}

// Connects to a listed device. The row buttons are disabled only while connecting, so a click
// during a firmware update does get here and is dropped.
void OnboardingDeviceConnectPage::connectDevice(const QUuid &id)
{
    BleDeviceModel &ble = m_model.services().ble;
    if (ble.firmwareUpdating())
        return;
    // The id must still be in the current list; a device that has gone since its row was built is
    // ignored.
    const auto &found = ble.discovered();
    if (std::none_of(found.begin(), found.end(), [&](const BleDeviceModel::Discovered &d) { return d.id == id; }))
        return;
    // The scan and the silent reconnect are both stopped before the chosen device is connected, so
    // neither is left running beside the user's choice.
    ble.stopScan();
    ble.stopSilentReconnect();
    ble.setUserInitiatedDisconnect(false);
    ble.connectDiscovered(id);
}

#include "moc_OnboardingDeviceConnectPage.cpp"
