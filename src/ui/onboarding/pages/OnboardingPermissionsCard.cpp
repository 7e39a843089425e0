/*
 * Builds a card of permission rows and keeps their switches in step with the permission manager.
 * The constructor decides which rows exist from the chosen path and the state of the desktop's
 * assistive technologies, and hands each row its current flag, a way to open the matching settings
 * pane and a way to request the permission. The request actions here set no switch: the manager's
 * changed signal leads to refresh(), which writes the flags back into the rows. The Bluetooth and
 * screen recording requests branch on the current state, so they run through methods of the card.
 */
#include "ui/onboarding/pages/OnboardingPermissionsCard.h"

#include "device/BleDeviceModel.h"
#include "platform/PermissionManager.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingPermission.h"
#include "ui/onboarding/OnboardingWidgets.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    // A plain frame is drawn in the WindowText colour without light and dark edges, so the ink set
    // next is what colours the line.
    line->setFrameShadow(QFrame::Plain);
    setPaletteInk(line, QPalette::WindowText, withOpacity(secondaryColor(parent), 0.3));
    return line;
}

} // namespace

OnboardingPermissionsCard::OnboardingPermissionsCard(OnboardingModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(16);
    QWidget *cardWidget = nullptr;
    QVBoxLayout *card = OnboardingWidgets::card(outer, 14, 22, 14, &cardWidget);
    cardWidget->setObjectName(QStringLiteral("onboarding.permissions.card"));
    card->addWidget(
        styledLabel(QStringLiteral("系统权限"), textFont(12, QFont::DemiBold), primaryColor(this), cardWidget));

    PermissionManager &permissions = m_model.services().permissions;
    // The returned closure copies the anchor but only refers to the manager, so the manager has to
    // live as long as the rows do.
    auto pane = [&permissions](const QString &anchor) {
        return [&permissions, anchor] { permissions.openPrivacySettings(anchor); };
    };
    // The first row's kind is settled here once, while refresh() asks the source again to pick the
    // flag. The two agree only while the path stays the same, so a change of path needs a new
    // card.
    if (m_model.source() == OnboardingPractice::Source::computer) {
        m_first = new OnboardingPermission(
            QStringLiteral("麦克风"), QStringLiteral("用电脑或外接麦克风接收你的声音。"), QStringLiteral("mic"),
            permissions.micGranted(), pane(PermissionManager::kMicrophonePane),
            [&permissions] { permissions.requestMicrophone(); }, cardWidget);
        m_first->setObjectName(QStringLiteral("onboarding.permission.microphone"));
    } else {
        m_first = new OnboardingPermission(
            QStringLiteral("蓝牙"), QStringLiteral("连接设备，接收你的语音和按键操作。"),
            QStringLiteral("antenna.radiowaves.left.and.right"), permissions.bluetoothGranted(),
            pane(PermissionManager::kBluetoothPane), [this] { requestBluetooth(); }, cardWidget);
        m_first->setObjectName(QStringLiteral("onboarding.permission.bluetooth"));
    }
    card->addWidget(m_first);
    card->addWidget(divider(cardWidget));
    m_accessibility = new OnboardingPermission(
        QStringLiteral("辅助功能"), QStringLiteral("在聊天、邮件等应用里直接输入文字。"),
        QStringLiteral("accessibility"), permissions.axGranted(), pane(PermissionManager::kAccessibilityPane),
        [&permissions] { permissions.requestAccessibility(); }, cardWidget);
    m_accessibility->setObjectName(QStringLiteral("onboarding.permission.accessibility"));
    card->addWidget(m_accessibility);
    if (!permissions.assistiveTechnologiesOn()) {
        // Offered where the desktop's switch is off; once on, the row stays to show it on.
        card->addWidget(divider(cardWidget));
        // Starts as not granted because this branch is entered only with the switch off. Otherwise
        // the pointer stays null, which refresh() checks.
        m_assistiveTechnologies = new OnboardingPermission(
            QStringLiteral("桌面辅助技术 · 可选"), PermissionManager::kAssistiveTechnologiesOffer,
            QStringLiteral("accessibility"), false, pane(PermissionManager::kAssistiveTechnologiesPane),
            [&permissions] { permissions.enableAssistiveTechnologies(); }, cardWidget);
        m_assistiveTechnologies->setObjectName(QStringLiteral("onboarding.permission.assistiveTechnologies"));
        card->addWidget(m_assistiveTechnologies);
    }
    card->addWidget(divider(cardWidget));
    m_screen = new OnboardingPermission(
        QStringLiteral("屏幕录制 · 可选"), QStringLiteral("让 AI 看懂当前画面，帮你处理屏幕上的内容。"),
        QStringLiteral("rectangle.dashed.badge.record"), permissions.screenGranted(),
        pane(PermissionManager::kScreenPane), [this] { requestScreenRecording(); }, cardWidget);
    m_screen->setObjectName(QStringLiteral("onboarding.permission.screen"));
    card->addWidget(m_screen);

    auto *note =
        styledLabel(QStringLiteral("屏幕录制可等你使用进阶功能时再开启。"), textFont(11), secondaryColor(this), this);
    note->setWordWrap(true);
    outer->addWidget(note);

    // The rows were built with the current flags, so no first refresh is needed. With the card as
    // receiver, the connection ends when the card is destroyed.
    connect(&permissions, &PermissionManager::changed, this, &OnboardingPermissionsCard::refresh);
}

void OnboardingPermissionsCard::refresh()
{
    const PermissionManager &permissions = m_model.services().permissions;
    m_first->setGranted(m_model.source() == OnboardingPractice::Source::computer ? permissions.micGranted()
                                                                                 : permissions.bluetoothGranted());
    m_accessibility->setGranted(permissions.axGranted());
    if (m_assistiveTechnologies)
        m_assistiveTechnologies->setGranted(permissions.assistiveTechnologiesOn());
    m_screen->setGranted(permissions.screenGranted());
}

// Once access is denied, the settings pane is opened instead of starting the central. Polling
// starts on both branches, as neither waits here for the user's answer.
void OnboardingPermissionsCard::requestBluetooth()
{
    PermissionManager &permissions = m_model.services().permissions;
    BleDeviceModel &ble = m_model.services().ble;
    if (ble.authDenied())
        permissions.openPrivacySettings(PermissionManager::kBluetoothPane);
    else
        ble.ensureCentral();
    permissions.startPolling();
}

void OnboardingPermissionsCard::requestScreenRecording()
{
    PermissionManager &permissions = m_model.services().permissions;
    if (permissions.screenGranted()) {
        // With the permission already there, only the flags are read again; no settings open and
        // no polling starts.
        permissions.refresh();
        return;
    }
    // X11 has no capture prompt: checking again stands for asking, and the help explains what is missing.
    permissions.refresh();
    // The flag is read a second time on purpose: a grant that the refresh above has just picked up
    // must not send the user to the settings.
    if (!permissions.screenGranted())
        permissions.openPrivacySettings(PermissionManager::kScreenPane);
    permissions.startPolling();
    permissions.refresh();
}

#include "moc_OnboardingPermissionsCard.cpp"
