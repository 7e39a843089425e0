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
