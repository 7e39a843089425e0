/*
 * Lays out the first onboarding page once, in the constructor: heading and two choices on the
 * left, the device drawing with its key legend on the right. Both buttons run the same lambda,
 * which writes the chosen source and then the next page into the model, so the page holds no
 * choice of its own.
 */
#include "ui/onboarding/pages/OnboardingWelcomePage.h"

#include "ui/main-window/components/DeviceKeyDiagram.h"
#include "ui/onboarding/OnboardingHeading.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingPrimaryButton.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/onboarding/pages/OnboardingKeyLegend.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

OnboardingWelcomePage::OnboardingWelcomePage(OnboardingModel &model, QWidget *parent)
    : QWidget(parent)
{
    QVBoxLayout *left = nullptr;
    QVBoxLayout *right = nullptr;
    OnboardingWidgets::twoColumns(this, &left, 23, &right, 0);
    left->addStretch(1);
    left->addWidget(new OnboardingHeading(QStringLiteral("认识你的 Quillon"),
                                          QStringLiteral("对着它说话，文字就会出现在输入框。")));
    // The page moves on after the path is chosen; the sheet saves and re-arms on those changes.
    auto choose = [&model](OnboardingPractice::Source source) {
        // The source has to be set before the page, so that whatever reacts to the page change
        // already finds the chosen microphone in the model.
        model.setSource(source);
        model.setPage(OnboardingPage::connect);
    };
    auto *hardware = new OnboardingPrimaryButton(QStringLiteral("连接我的 Quillon"), this);
    hardware->setObjectName(QStringLiteral("onboarding.start.hardware"));
    // The lambda is copied into the connection but still refers to the caller's model, which
    // therefore has to outlive this page.
    connect(hardware, &QPushButton::clicked, this, [choose] { choose(OnboardingPractice::Source::hardware); });
    left->addWidget(hardware);
    auto *computer = OnboardingWidgets::linkButton(QStringLiteral("先用电脑体验"), this);
    computer->setObjectName(QStringLiteral("onboarding.start.computer"));
    connect(computer, &QPushButton::clicked, this, [choose] { choose(OnboardingPractice::Source::computer); });
    left->addWidget(computer);
    // Together with the stretch at the top this centres the heading and buttons vertically.
    left->addStretch(1);

    auto *device = new QHBoxLayout;
    device->setSpacing(20);
    device->addWidget(new DeviceKeyDiagram(std::nullopt, this), 0, Qt::AlignVCenter);
    device->addWidget(new OnboardingKeyLegend(model.services().settings, this), 1, Qt::AlignVCenter);
    right->addLayout(device);
}

#include "moc_OnboardingWelcomePage.cpp"
