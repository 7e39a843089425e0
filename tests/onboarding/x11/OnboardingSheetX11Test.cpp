#include "../OnboardingFixture.h"

#include <QScrollArea>
#include <QScrollBar>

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
        EXPECT_TRUE(WidgetTestKit::showAndShoot(&s, name));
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
        EXPECT_TRUE(WidgetTestKit::showAndShoot(&s, shot.name));
        s.hide();
    }
}

// The practice page fits the guide's page area as it is designed (860 × 660) on both paths, with the footer that
// says what is missing, and with a take's result shown: nothing scrolls.
TEST_F(OnboardingSheetX11Test, ThePracticePageFitsWithoutScrolling)
{
    storeChord(QStringLiteral("dictation"), QStringLiteral("leftControl+leftOption+key49"));
    for (const QString &source : {QStringLiteral("hardware"), QStringLiteral("computer")}) {
        for (const bool withTake : {false, true}) {
            SCOPED_TRACE(QString(source + (withTake ? QStringLiteral(" with a take") : QString())).toStdString());
            OnboardingPractice practice;
            if (withTake) {
                practice.sessionID = QUuid::createUuid();
                practice.result = QStringLiteral("明天上午十点和产品组开会，讨论新版本的发布计划，会后把纪要发给大家。");
            }
            coordinator.setPractice(practice);
            settings.setValue(OnboardingModel::kResumePageKey, qint64(5));
            settings.setValue(OnboardingModel::kResumeSourceKey, source);
            settings.setValue(OnboardingModel::kResumeComputerConfiguredKey, true);
            OnboardingSheet &s = makeSheet();
            s.show();
            ASSERT_TRUE(pumpUntil([&] { return s.isVisible(); }));
            drainEvents();
            ASSERT_EQ(s.size(), QSize(860, 660));
            QString parts;
            for (const QWidget *w : s.pageContent()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                parts += QStringLiteral(" %1:%2").arg(w->objectName()).arg(w->height());
            for (const QWidget *w : s.pageContent()->findChildren<QWidget *>(QStringLiteral("onboarding.voice.text")))
                parts += QStringLiteral(" text:%1").arg(w->height());
            EXPECT_EQ(s.pageArea()->verticalScrollBar()->maximum(), 0) << parts.toStdString()
                << "the page is " << s.pageArea()->widget()->sizeHint().height() << " px for a "
                << s.pageArea()->viewport()->height() << " px area";
            s.hide();
        }
    }
}
