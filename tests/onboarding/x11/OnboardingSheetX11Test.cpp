#include "../OnboardingFixture.h"

using namespace WidgetTestKit;

namespace {

class OnboardingSheetX11Test : public OnboardingFixture {};

} // namespace

// What a person checks by eye: the sheet's frame with the brand, the connection mark, the stages and the buttons,
// on the connect page, the privacy page and the finish page, drawn with real CJK glyphs.
TEST_F(OnboardingSheetX11Test, FrameOnConnectPrivacyAndFinish)
{
    ble.setConnected(true);
    ble.setDeviceName(QStringLiteral("Quillon E73"));
    coordinator.setNotice(QStringLiteral("按键已响应，跟着引导到体验页再开始说话。"));
    const QList<QPair<qint64, QString>> pages{{1, QStringLiteral("onboarding-connect")},
                                              {9, QStringLiteral("onboarding-privacy")},
                                              {10, QStringLiteral("onboarding-finish")}};
    for (const auto &[raw, name] : pages) {
        SCOPED_TRACE(name.toStdString());
        settings.setValue(OnboardingModel::kResumePageKey, raw);
        OnboardingSheet &s = makeSheet();
        EXPECT_TRUE(showAndShoot(&s, name));
        EXPECT_EQ(s.size(), QSize(860, 660));
        s.hide();
    }
}

// One picture per page of the guide, on both paths where they differ.
TEST_F(OnboardingSheetX11Test, EveryPage)
{
    storeChord(QStringLiteral("dictation"), QStringLiteral("leftControl+leftOption+key49"));
    ble.setPoweredOn(true);
    ble.setDiscovered({{QUuid::createUuid(), QStringLiteral("Quillon E73"), -48}});
    struct Shot {
        qint64 page;
        QString source;
        QString name;
    };
    const QList<Shot> shots{
        {0, "hardware", "onboarding-page-welcome"},          {1, "hardware", "onboarding-page-connect-hardware"},
        {1, "computer", "onboarding-page-connect-computer"}, {2, "hardware", "onboarding-page-login"},
        {3, "hardware", "onboarding-page-permissions"},      {4, "hardware", "onboarding-page-howto"},
        {5, "hardware", "onboarding-page-practice"},
    };
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.name.toStdString());
        settings.setValue(OnboardingModel::kResumePageKey, shot.page);
        settings.setValue(OnboardingModel::kResumeSourceKey, shot.source);
        settings.setValue(OnboardingModel::kResumeComputerConfiguredKey, true);
        OnboardingSheet &s = makeSheet();
        EXPECT_TRUE(showAndShoot(&s, shot.name));
        s.hide();
    }
}
