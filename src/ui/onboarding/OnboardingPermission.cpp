/*
 * Shows one permission as a row whose switch reports state rather than holding it. The real state
 * lives in m_granted, which changes through setGranted alone after construction. A flip throws the
 * switch away, builds a new one from m_granted and then runs the matching callback.
 */
#include "ui/onboarding/OnboardingPermission.h"

#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/onboarding/OnboardingAccent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

OnboardingPermission::OnboardingPermission(const QString &name, const QString &detail, const QString &icon,
                                           bool granted, std::function<void()> manage, std::function<void()> request,
                                           QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_granted(granted)
    , m_manage(std::move(manage))
    , m_request(std::move(request))
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(12);
    auto *symbol = symbolLabel(icon, secondaryColor(this), 16, this);
    fitToSymbol(symbol, 20, 16);
    symbol->setAccessibleName(QString());
    m_row->addWidget(symbol);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto *title = styledLabel(name, textFont(13, QFont::DemiBold), primaryColor(this), this);
    title->setObjectName(QStringLiteral("onboarding.permission.name"));
    texts->addWidget(title);
    auto *line = styledLabel(detail, textFont(11), secondaryColor(this), this);
    line->setWordWrap(true);
    texts->addWidget(line);
    m_row->addLayout(texts, 1);
    m_row->addSpacing(12);
    rebuildSwitch();
}

QString OnboardingPermission::helpText(bool granted)
{
    // Linux has no permission prompts or privacy panes: both directions end in the application's own help.
    return granted ? QStringLiteral("点击查看如何修改这项权限。") : QStringLiteral("点击后，按提示开启这项权限。");
}

void OnboardingPermission::setGranted(bool granted)
{
    if (granted == m_granted)
        return;
    m_granted = granted;
    rebuildSwitch();
}

// Replaces the switch with one built from m_granted; also makes the first one, when m_switch is
// still null.
void OnboardingPermission::rebuildSwitch()
{
    if (m_switch) {
        m_row->removeWidget(m_switch);
        m_switch->hide();
        m_switch->setParent(nullptr);
        // flipped gets here from inside the old switch's own clicked signal, so deleting it
        // directly would destroy the sender during its emission. Until the event loop deletes it,
        // it is out of the row and hidden.
        m_switch->deleteLater();
    }
    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("onboarding.permission.switch"));
    m_switch->setTint(onboardingAccent());
    m_switch->setChecked(m_granted);
    m_switch->setText(m_name);
    m_switch->setAccessibleName(m_name);
    m_switch->setAccessibleDescription(m_granted ? QStringLiteral("已开启") : QStringLiteral("未开启"));
    m_switch->setToolTip(helpText(m_granted));
    // Connected after setChecked, so giving the new switch its state cannot reach flipped.
    connect(m_switch, &ToggleSwitch::clicked, this, &OnboardingPermission::flipped);
    m_row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

// With m_granted false, a flip to on rebuilds the switch as off and calls m_request; a later
// setGranted(true) rebuilds it as on.
void OnboardingPermission::flipped(bool on)
{
    ++m_revision;
    // A fresh switch shows the real state again; the answer to the request arrives through setGranted.
    rebuildSwitch();
    // The callback runs last, so a setGranted made from within it is not overwritten by the
    // rebuild above. Either callback may be empty.
    if (on) {
        if (m_request)
            m_request();
    } else if (m_manage) {
        m_manage();
    }
}

#include "moc_OnboardingPermission.cpp"
