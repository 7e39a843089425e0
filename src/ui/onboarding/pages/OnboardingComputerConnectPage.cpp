/*
 * Builds the page for dictating with the computer's microphone once, in the constructor, and
 * afterwards only updates it. refresh() reads the chord, the conflict, the microphone grant and
 * the confirmation afresh from the model and its services, so the page keeps no copy that could go
 * stale. The buttons act on the model and leave the widgets alone; the model's changed signal is
 * what leads back to refresh().
 */
#include "ui/onboarding/pages/OnboardingComputerConnectPage.h"

#include "platform/PermissionManager.h"
#include "support/Settings.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/OnboardingHeading.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingNotice.h"
#include "ui/onboarding/OnboardingPermission.h"
#include "ui/onboarding/OnboardingPrimaryButton.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/onboarding/pages/OnboardingPageRules.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

OnboardingComputerConnectPage::OnboardingComputerConnectPage(
    OnboardingModel &model, const std::function<QWidget *(QWidget *parent)> &chordControl, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    QVBoxLayout *left = nullptr;
    QVBoxLayout *right = nullptr;
    OnboardingWidgets::twoColumns(this, &left, 25, &right, 0);
    left->addWidget(new OnboardingHeading(QStringLiteral("用电脑麦克风说话"),
                                          QStringLiteral("设一个快捷键，按一下说话，说完再按一下。")));
    auto *display = new LumoCard(10, this);
    auto *displayLayout = new QVBoxLayout(display);
    displayLayout->setContentsMargins(23, 15, 23, 15);
    // Starts empty; the refresh() at the end of the constructor fills it in.
    m_chord = styledLabel(QString(), textFont(20, QFont::Medium), primaryColor(this), display);
    m_chord->setObjectName(QStringLiteral("onboarding.shortcut.display"));
    displayLayout->addWidget(m_chord);
    left->addWidget(display, 0, Qt::AlignLeft);
    auto *back = OnboardingWidgets::linkButton(QStringLiteral("返回连接 Quillon"), this);
    back->setObjectName(QStringLiteral("onboarding.shortcut.back"));
    connect(back, &QPushButton::clicked, this, [this] {
        // The chord and its confirmation stay for a later return to this path.
        m_model.setSource(OnboardingPractice::Source::hardware);
        m_model.syncPractice();
    });
    left->addWidget(back);
    left->addStretch(1);

    QVBoxLayout *card = OnboardingWidgets::card(right, 14, 22, 24);
    right->addStretch(1);
    // Kept as a member because refresh() appends the conflict notice to it, directly below the
    // chord control. It has no parent until card->addLayout() takes it over.
    m_shortcutColumn = new QVBoxLayout;
    m_shortcutColumn->setSpacing(12);
    m_shortcutColumn->addWidget(
        styledLabel(QStringLiteral("语音快捷键"), textFont(13, QFont::DemiBold), primaryColor(this), this));
    // The function has to be set and has to return a widget, since the result is used at once. An
    // empty std::function would throw here.
    QWidget *control = chordControl(this);
    control->setObjectName(QStringLiteral("onboarding.shortcut.capture"));
    m_shortcutColumn->addWidget(control);
    card->addLayout(m_shortcutColumn);

    // The callbacks below capture this reference, so the permission manager has to outlive the
    // page.
    PermissionManager &permissions = m_model.services().permissions;
    m_microphone = new OnboardingPermission(
        QStringLiteral("电脑麦克风"), QStringLiteral("用电脑或外接麦克风接收你的声音。"), QStringLiteral("mic"),
        permissions.micGranted(),
        [&permissions] { permissions.openPrivacySettings(PermissionManager::kMicrophonePane); },
        [&permissions] { permissions.requestMicrophone(); }, this);
    m_microphone->setObjectName(QStringLiteral("onboarding.shortcut.microphone"));
    card->addWidget(m_microphone);

    m_confirm = new OnboardingPrimaryButton(QString(), this);
    m_confirm->setObjectName(QStringLiteral("onboarding.shortcut.confirm"));
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // The confirmation is set first, so that both saving the progress and syncing the practice
        // run with it in place.
        m_model.setComputerConfigured(true);
        m_model.saveProgress();
        m_model.syncPractice();
    });
    card->addWidget(m_confirm, 0, Qt::AlignLeft);

    connect(&m_model, &OnboardingModel::changed, this, &OnboardingComputerConnectPage::refresh);
    // The connection only reports later changes, so the first state has to be pulled in by hand.
    refresh();
}

void OnboardingComputerConnectPage::refresh()
{
    const Settings &settings = m_model.services().settings;
    m_chord->setText(OnboardingPageRules::chordDisplayText(settings, m_model.services().keys));
    const std::optional<QString> conflict = m_model.shortcutConflict();
    const QString conflictText =
        conflict ? QStringLiteral("这个组合也绑定了「") + *conflict + QStringLiteral("」，请换一个快捷键。")
                 : QString();
    // A notice is replaced, not edited. If the conflict moves from one action to another, the old
    // notice goes here and the next block adds a new one in the same pass; if the text is
    // unchanged, the notice stays, so repeated signals do not rebuild it.
    if (m_conflict && (!conflict || m_conflict->textLabel()->text() != conflictText)) {
        OnboardingWidgets::discard(m_conflict);
        // discard() deletes later, so the pointer has to be cleared now: it would dangle, and the
        // next block would take the notice as still present.
        m_conflict = nullptr;
    }
    if (conflict && !m_conflict) {
        m_conflict = new OnboardingNotice(conflictText, this);
        m_conflict->setObjectName(QStringLiteral("onboarding.shortcut.conflict"));
        m_shortcutColumn->addWidget(m_conflict);
    }
    // Read again on each pass, so a grant given meanwhile shows up with the model's next changed
    // signal.
    const bool micGranted = m_model.services().permissions.micGranted();
    m_microphone->setGranted(micGranted);
    const bool ready = m_model.shortcutReady();
    // Title and enabled state have separate sources: the title follows the confirmation, the
    // enabled state follows shortcutReady(). A confirmed chord can therefore show its confirmed
    // title on a disabled button.
    m_confirm->setText(m_model.computerConfigured() ? QStringLiteral("快捷键已选好")
                                                    : QStringLiteral("使用这个快捷键"));
    m_confirm->setEnabled(ready);
    // The two titles differ in length, so the layout is asked to measure the button again.
    m_confirm->updateGeometry();
}

#include "moc_OnboardingComputerConnectPage.cpp"
