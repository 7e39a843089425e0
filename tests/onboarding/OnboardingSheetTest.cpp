#include "OnboardingFixture.h"

#include "ui/Palette.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/onboarding/OnboardingAccent.h"
#include "ui/onboarding/OnboardingHeading.h"
#include "ui/onboarding/OnboardingLightGuide.h"
#include "ui/onboarding/OnboardingNotice.h"
#include "ui/onboarding/OnboardingPermission.h"
#include "ui/onboarding/OnboardingPrimaryButton.h"
#include "ui/onboarding/OnboardingSheetParts.h"
#include "ui/onboarding/PrivacyPoints.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using Page = OnboardingPage;
using State = AppController::DictationState;

namespace {

// Adds sheet helpers to the shared fixture. The button lookups search the fixture's current sheet,
// so a sheet has to be made before they are called.
class OnboardingSheetTest : public OnboardingFixture {
protected:
    // Makes the sheet, shows it and lets pending events run, so that layout and visibility have
    // settled when a test reads them. Settings that choose the opening page must be written before
    // this call.
    OnboardingSheet &showSheet()
    {
        OnboardingSheet &s = makeSheet();
        s.show();
        drainEvents();
        return s;
    }
    // Looks the button up by object name on every call instead of keeping a pointer, so it stays
    // right after a test drops its sheet and shows another.
    QPushButton *next()
    {
        return WidgetTestKit::requireChild<QPushButton>(sheet.get(), QStringLiteral("onboarding.next"));
    }
    QPushButton *back()
    {
        return WidgetTestKit::requireChild<QPushButton>(sheet.get(), QStringLiteral("onboarding.back"));
    }
};

// The runs of painted pixels along one row of an image: (start, width, alpha at the run's middle).
struct PaintedRun {
    int start = 0;
    int width = 0;
    int alpha = 0;
};

// Scans columns 0 up to but not including untilX. Only fully clear pixels separate runs, so a
// faint antialiased edge counts towards the width. A row painted at 0 to 5, clear at 6 to 12 and
// painted at 13 to 32 gives (0, 6) and (13, 20). The caller must keep y and untilX within the
// image.
QList<PaintedRun> runsAlongRow(const QImage &image, int y, int untilX)
{
    QList<PaintedRun> runs;
    int x = 0;
    while (x < untilX) {
        if (image.pixelColor(x, y).alpha() == 0) {
            ++x;
            continue;
        }
        PaintedRun run{x, 0, 0};
        // Starts on a pixel known to be painted, so the width is at least 1 and the outer loop
        // always moves on. A run that reaches untilX is cut off there.
        while (x < untilX && image.pixelColor(x, y).alpha() > 0)
            ++x;
        run.width = x - run.start;
        // The middle is sampled because rounded ends are antialiased and would show a lower alpha
        // than the body of the shape.
        run.alpha = image.pixelColor(run.start + run.width / 2, y).alpha();
        runs << run;
    }
    return runs;
}

} // namespace

TEST_F(OnboardingSheetTest, FirstPresentationOpensOnWelcome)
{
    OnboardingSheet &s = showSheet();
    // The sheet keeps its designed size where the screen has room and shrinks to a smaller screen (the offscreen
    // one is 800 × 800), frame included, where the page area scrolls.
    const QSize available = s.screen()->availableGeometry().size().shrunkBy(s.windowHandle()->frameMargins());
    // boundedTo takes the smaller value of each dimension separately: an 800 × 800 area with no
    // frame margins gives 800 × 660, so only the width shrinks. The margins come from
    // windowHandle(), which needs the sheet to have been shown.
    EXPECT_EQ(s.size(), QSize(860, 660).boundedTo(available));
    EXPECT_EQ(s.minimumSize(), s.maximumSize()) << "fixed size";
    EXPECT_GE(s.pageArea()->height(), 410);
    EXPECT_EQ(s.pageContent()->objectName(), QStringLiteral("onboarding.page.welcome"));

    EXPECT_FALSE(back()->isEnabled());
    // An opacity effect leaves the widget visible as far as Qt is concerned, so isVisible() could
    // not prove this. Back keeps its place in the bar, and being disabled stops the unseen button
    // from taking clicks.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(back()->graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->opacity(), 0.0) << "Back is invisible on the first page";
    EXPECT_FALSE(next()->isVisible());
    // Where Continue is hidden, here and on the finish page, a placeholder is there in its stead.
    EXPECT_EQ(WidgetTestKit::requireChild<QWidget>(&s, "onboarding.next.placeholder")->size(), QSize(90, 36));

    auto *stage = WidgetTestKit::requireChild<OnboardingStageIndicator>(&s, "onboarding.stage");
    EXPECT_EQ(stage->accessibleName(), QStringLiteral("第 1 阶段，共八个阶段"));
    EXPECT_EQ(stage->stageText(), QStringLiteral("1 / 8"));
}

TEST_F(OnboardingSheetTest, StageCapsulesWidthsAndOpacities)
{
    OnboardingSheet &s = showSheet();
    auto *stage = WidgetTestKit::requireChild<OnboardingStageIndicator>(&s, "onboarding.stage");
    const QColor primary = primaryColor(stage);
    // The first, a middle and the last stage: at 1 no capsule lies behind the current one, at 8
    // none lies ahead.
    for (int current : {1, 4, 8}) {
        SCOPED_TRACE(current);
        stage->setStage(current);
        stage->resize(stage->sizeHint());
        const QImage image = WidgetTestKit::grabImage(stage);
        const int y = stage->height() / 2;
        // The scan ends just past the eighth capsule, so anything painted to its right is not
        // counted as a further run.
        const int capsulesEnd = int(stage->capsuleRect(7).right()) + 1;
        const QList<PaintedRun> runs = runsAlongRow(image, y, capsulesEnd);
        // Has to be an ASSERT, because the loop below indexes eight runs.
        ASSERT_EQ(runs.size(), 8);
        for (int i = 0; i < 8; ++i) {
            // Stages count from 1 and capsules from 0, so stage 4 is capsule 3.
            const bool isCurrent = i == current - 1;
            EXPECT_EQ(runs[i].width, isCurrent ? 20 : 6) << "capsule " << i;
            if (i > 0) {
                EXPECT_EQ(runs[i].start - (runs[i - 1].start + runs[i - 1].width), 7) << "gap before " << i;
            }
            // At stage 4, capsules 0 to 2 are passed and use 0.35, capsule 3 has the accent, and
            // capsules 4 to 7 are still to come and use 0.12.
            const QColor expected =
                isCurrent ? onboardingAccent() : withOpacity(primary, i < current - 1 ? 0.35 : 0.12);
            // At low opacity the ink's channels lose precision in the premultiplied image; the alpha is exact.
            const QColor found = image.pixelColor(runs[i].start + runs[i].width / 2, y);
            EXPECT_NEAR(found.alpha(), expected.alpha(), 2) << "capsule " << i;
            EXPECT_LE(WidgetTestKit::colorDistance(QColor(found.red(), found.green(), found.blue()),
                                                   QColor(expected.red(), expected.green(), expected.blue())),
                      isCurrent ? 2 : 8)
                << "capsule " << i;
        }
    }
}

TEST_F(OnboardingSheetTest, ContinueFollowsTheStateLive)
{
    OnboardingSheet &s = showSheet();
    s.model().step(+1);
    ASSERT_EQ(s.model().page(), Page::connect);
    EXPECT_TRUE(next()->isVisible());
    EXPECT_EQ(next()->text(), QStringLiteral("继续"));
    EXPECT_TRUE(back()->isEnabled());
    EXPECT_FALSE(next()->isEnabled()) << "no device yet";
    // From here the state changes without a page change or a run of the event loop before the
    // check, so the button must be updated during the setter's own call.
    ble.setConnected(true);
    EXPECT_TRUE(next()->isEnabled());
    coordinator.setState(State::streaming);
    EXPECT_FALSE(next()->isEnabled());
    // Dictation goes back to idle before the firmware update starts, so that each reason for
    // blocking Continue is tested alone while the device stays connected.
    coordinator.setState(State::idle);
    ble.setFirmwareUpdating(true);
    EXPECT_FALSE(next()->isEnabled());
    // The update has to end before the click: a disabled button ignores it and the page would stay
    // on connect.
    ble.setFirmwareUpdating(false);

    QTest::mouseClick(next(), Qt::LeftButton);
    EXPECT_EQ(s.model().page(), Page::login);
    s.model().step(+1);
    EXPECT_EQ(next()->text(), QStringLiteral("看看怎么用"));
    // Three moves from stage 1, namely a model step, the click and another model step, make stage
    // 4.
    EXPECT_EQ(WidgetTestKit::requireChild<OnboardingStageIndicator>(&s, "onboarding.stage")->stageText(),
              QStringLiteral("4 / 8"));
    s.model().step(+1);
    EXPECT_EQ(next()->text(), QStringLiteral("我来试试"));
}

TEST_F(OnboardingSheetTest, PracticeIsArmedOnceOnEnteringAndDisarmedByEveryStepCloseAndHide)
{
    makeEverythingReady();
    // The resume page is a stored number, and 4 opens howTo, the page just before practice.
    // Starting there makes a single click enter practice.
    settings.setValue(OnboardingModel::kResumePageKey, qint64(4));
    OnboardingSheet &s = showSheet();
    ASSERT_EQ(s.model().page(), Page::howTo);
    s.model().setShowcase(OnboardingShowcase::structure);
    // Drops what opening the sheet logged, so the checks below see only what the click caused.
    log.clear();
    QTest::mouseClick(next(), Qt::LeftButton);
    ASSERT_EQ(s.model().page(), Page::practice);
    // filter() matches substrings, so comparing the whole result with a one-entry list proves that
    // practice was armed exactly once.
    EXPECT_EQ(log.filter(QStringLiteral("begin")), QStringList{"begin hardware todo"});
    EXPECT_EQ(log.first(), QStringLiteral("reset")) << "the step disarms first";

    log.clear();
    QTest::mouseClick(back(), Qt::LeftButton);
    // Going back leaves practice, which disarms it, and the page returned to must not arm it
    // again.
    EXPECT_TRUE(log.contains(QStringLiteral("reset")));
    EXPECT_TRUE(log.filter(QStringLiteral("begin")).isEmpty());

    log.clear();
    QSignalSpy finished(&s, &QDialog::finished);
    QTest::mouseClick(WidgetTestKit::requireChild<QPushButton>(&s, "onboarding.close"), Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(s.isVisible());
    EXPECT_GE(log.count(QStringLiteral("reset")), 2)
        << "the close and the hide both disarm: " << log.join(", ").toStdString();
    // The last device operation must be the stop, so that no scan outlives the closed sheet.
    EXPECT_EQ(ble.operations.last(), QStringLiteral("stopScan"));
}

TEST_F(OnboardingSheetTest, NoticeAndConnectionMark)
{
    OnboardingSheet &s = showSheet();
    // The label is there from the start and is only hidden while the coordinator has no notice, so
    // one pointer serves the whole test. Setting nullopt hides it again.
    auto *notice = WidgetTestKit::requireChild<QLabel>(&s, "onboarding.preparation.notice");
    EXPECT_FALSE(notice->isVisible());
    coordinator.setNotice(QStringLiteral("按键已响应，先登录，再跟着引导试说。"));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("按键已响应，先登录，再跟着引导试说。"));
    coordinator.setNotice(std::nullopt);
    EXPECT_FALSE(notice->isVisible());

    auto *mark = WidgetTestKit::requireChild<OnboardingConnectionMark>(&s, "onboarding.connection.mark");
    EXPECT_EQ(mark->accessibleName(), QStringLiteral("设备待连接"));
    EXPECT_EQ(mark->accessibleDescription(), QStringLiteral("账号未登录"));
    EXPECT_EQ(mark->dotColor(), withOpacity(secondaryColor(mark), 0.4));
    ble.setDeviceName(QStringLiteral("Quillon E73"));
    ble.setConnected(true);
    EXPECT_EQ(mark->accessibleName(), QStringLiteral("设备已连接"));
    // The tooltip holds a device line with the name and an account line. Only the device has
    // changed here, so the account line still says signed out.
    EXPECT_EQ(mark->toolTip(), QStringLiteral("设备已连接 · Quillon E73\n账号未登录"));
    const QImage image = WidgetTestKit::grabImage(mark);
    EXPECT_PIXEL(image, mark->dotRect().center().toPoint(), onboardingAccent(), 40);
}

TEST_F(OnboardingSheetTest, PrivacyPageShowsThePointsAndOpensThePolicy)
{
    settings.setValue(OnboardingModel::kResumePageKey, qint64(9));
    // The stored server address ends in a slash, while the address expected at the end of the test
    // has a single slash before its path: joining the two must not double it.
    settings.setValue(AccountAPIClient::kServerURLKey, QStringLiteral("https://h/"));
    OnboardingSheet &s = showSheet();
    ASSERT_EQ(s.pageContent()->objectName(), QStringLiteral("onboarding.page.privacy"));
    QStringList titles;
    for (QWidget *row : s.pageContent()->findChildren<QWidget *>(QStringLiteral("onboarding.privacy.point")))
        titles << row->accessibleName();
    QStringList expected;
    for (const PrivacyPoints::Point &point : PrivacyPoints::points())
        expected << point.title;
    // Comparing the lists checks number, titles and order together, so the rows have to be created
    // in the order of PrivacyPoints::points().
    EXPECT_EQ(titles, expected);
    // Two equal columns 38 apart, whatever their texts would like.
    auto *card = WidgetTestKit::requireChild<QWidget>(&s, "onboarding.privacy.card");
    // The 38 between the columns is taken off before halving. The division is on integers, so a
    // content width of 781 gives 371 rather than 371.5, and the tolerance of 1 covers that.
    EXPECT_NEAR(card->width(), (s.pageContent()->width() - 38) / 2, 1);
    QTest::mouseClick(WidgetTestKit::requireChild<QPushButton>(&s, "onboarding.privacy.policy"), Qt::LeftButton);
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl("https://h/privacy")});
}

TEST_F(OnboardingSheetTest, FinishPageStartsUsing)
{
    settings.setValue(OnboardingModel::kResumePageKey, qint64(10));
    OnboardingSheet &s = showSheet();
    EXPECT_FALSE(next()->isVisible());
    EXPECT_TRUE(WidgetTestKit::requireChild<QWidget>(&s, "onboarding.next.placeholder")->isVisible());
    QSignalSpy finished(&s, &QDialog::finished);
    log.clear();
    QTest::mouseClick(WidgetTestKit::requireChild<QPushButton>(&s, "onboarding.finish"), Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
    // Finishing disarms practice first, then stores that the guide was shown and writes the resume
    // page, and only then goes to the home page. Comparing just the first four entries leaves room
    // for what hiding the sheet logs afterwards.
    EXPECT_EQ(log.mid(0, 4), (QStringList{"reset", "set onboarding.shown", "set onboarding.resume.page", "page home"}));
    EXPECT_EQ(settings.boolValue(OnboardingModel::kShownKey), true);
}

TEST_F(OnboardingSheetTest, EscapeDoesNotCloseTheSheet)
{
    OnboardingSheet &s = showSheet();
    // QDialog by default rejects and hides itself on Escape, so the sheet has to keep that key
    // from doing so.
    QTest::keyClick(&s, Qt::Key_Escape);
    EXPECT_TRUE(s.isVisible());
}

TEST(OnboardingBlocksTest, PrimaryStyleFill)
{
    WidgetTestKit::useTestLook();
    // The arguments are enabled, then pressed. Disabled wins over pressed, so both disabled cases
    // give 0.2.
    EXPECT_EQ(OnboardingPrimaryButton::fillOpacity(false, true), 0.2);
    EXPECT_EQ(OnboardingPrimaryButton::fillOpacity(false, false), 0.2);
    EXPECT_EQ(OnboardingPrimaryButton::fillOpacity(true, true), 0.8);
    EXPECT_EQ(OnboardingPrimaryButton::fillOpacity(true, false), 1.0);

    OnboardingPrimaryButton button(QStringLiteral("继续"));
    const QFontMetrics metrics(button.font());
    EXPECT_EQ(button.font().pixelSize(), 12);
    EXPECT_EQ(button.font().weight(), QFont::DemiBold);
    EXPECT_EQ(button.sizeHint(), QSize(metrics.horizontalAdvance(QStringLiteral("继续")) + 36, metrics.height() + 22));
    button.resize(button.sizeHint());
    // Three pixels in at mid-height lies in the padding left of the title and away from the
    // rounded corners, so the sample is pure fill.
    const QPoint fill(3, button.height() / 2);
    const QColor primary = primaryColor(&button);
    EXPECT_PIXEL(WidgetTestKit::grabImage(&button), fill, primary, 2);
    button.setDown(true);
    EXPECT_PIXEL(WidgetTestKit::grabImage(&button), fill, withOpacity(primary, 0.8), 2);
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_PIXEL(WidgetTestKit::grabImage(&button), fill, withOpacity(primary, 0.2), 2);
    button.setDown(true);
    EXPECT_PIXEL(WidgetTestKit::grabImage(&button), fill, withOpacity(primary, 0.2), 2)
        << "pressing a disabled button changes nothing";
    EXPECT_EQ(WidgetTestKit::grabImage(&button).pixelColor(0, 0).alpha(), 0) << "rounded corner";
}

// A disabled button (the device page's 继续 before a device is there) still reads as disabled, on its faint fill, but
// its title stays legible (3:1 against the fill, light and dark): the window colour on that fill was all but gone.
TEST(OnboardingBlocksTest, ADisabledButtonsTitleStaysLegible)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        WidgetTestKit::useTestLook(dark);
        // A desktop's disabled group, as Fusion and Breeze have it: its ink is a light grey in the light look.
        QPalette desktop = QApplication::palette();
        desktop.setColor(QPalette::Disabled, QPalette::WindowText,
                         dark ? QColor(0x6e, 0x6e, 0x6e) : QColor(0xbe, 0xbe, 0xbe));
        QApplication::setPalette(desktop);
        OnboardingPrimaryButton button(QStringLiteral("继续"));
        button.resize(button.sizeHint());
        button.setEnabled(false);
        // The button as the window shows it: its pixels over the window's ground.
        const QColor window = button.palette().color(QPalette::Active, QPalette::Window);
        // The Active group is named because the button is disabled: a lookup without a group would
        // use the disabled colours set above, and the test would measure against the wrong ink.
        const QColor ink = button.palette().color(QPalette::Active, QPalette::WindowText);
        const auto shown = [&](const QImage &image, int x, int y) {
            return compositeOver(window, image.pixelColor(x, y));
        };
        const QImage image = WidgetTestKit::grabImage(&button);
        const QPoint inside(3, button.height() / 2);
        EXPECT_PIXEL(image, inside, withOpacity(ink, 0.2), 2) << "the faint fill says it is disabled";
        const QColor fill = shown(image, inside.x(), inside.y());
        // 1 is the lowest contrast ratio there is. The search keeps the highest value because the
        // antialiased edges of the glyphs always read weaker than their full strokes. Fully clear
        // pixels are skipped, since outside the rounded corners they would compare the window, not
        // the title, with the fill.
        qreal strongest = 1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > 0)
                    strongest = std::max(strongest, WidgetTestKit::contrast(shown(image, x, y), fill));
        EXPECT_GE(strongest, 3.0) << "the title against its fill";
        // Still unlike the enabled button, whose solid fill stands out from the window far more.
        button.setEnabled(true);
        const QImage enabled = WidgetTestKit::grabImage(&button);
        // Contrast here is fill against window: if the disabled fill reaches 1.5, the enabled one
        // must exceed 3.5.
        EXPECT_GT(WidgetTestKit::contrast(shown(enabled, inside.x(), inside.y()), window),
                  WidgetTestKit::contrast(fill, window) + 2);
    }
    // Puts the ordinary light look back, as the palette set in the loop would otherwise carry over
    // into later tests.
    WidgetTestKit::useTestLook();
}

TEST(OnboardingBlocksTest, HeadingLines)
{
    WidgetTestKit::useTestLook();
    OnboardingHeading bare(QStringLiteral("开启使用权限"), QString());
    EXPECT_FALSE(bare.eyebrowLabel());
    EXPECT_FALSE(bare.detailLabel());
    EXPECT_EQ(bare.titleLabel()->font().pixelSize(), 26);
    EXPECT_TRUE(bare.titleLabel()->wordWrap());
    // The third argument is the eyebrow. Passing an empty one still creates its label, unlike
    // leaving it out as above, whereas an empty detail creates none.
    OnboardingHeading full(QStringLiteral("标题"), QStringLiteral("说明"), QString());
    ASSERT_TRUE(full.eyebrowLabel()) << "an empty eyebrow still takes its line";
    ASSERT_TRUE(full.detailLabel());
    EXPECT_EQ(full.detailLabel()->font().pixelSize(), 13);
    EXPECT_EQ(full.layout()->spacing(), 13);
}

TEST(OnboardingBlocksTest, NoticeWrapsAtFullWidth)
{
    WidgetTestKit::useTestLook();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    // Seven characters repeated 20 times make 140, far more than fits on one line of a 300 pixel
    // wide host. The host owns the notice through its parent.
    auto *notice = new OnboardingNotice(QString(QStringLiteral("很长的提示文字")).repeated(20), &host);
    layout->addWidget(notice);
    host.resize(300, 400);
    host.show();
    drainEvents();
    EXPECT_EQ(notice->width(), 300 - layout->contentsMargins().left() - layout->contentsMargins().right());
    EXPECT_TRUE(notice->textLabel()->wordWrap());
    EXPECT_GT(notice->textLabel()->height(), notice->textLabel()->fontMetrics().height() * 3) << "wrapped, not cut";
}

TEST(OnboardingBlocksTest, LightGuideBlinksTheMiddleDot)
{
    WidgetTestKit::useTestLook();
    // The guide reads the time from this clock, so the test picks the moment instead of waiting.
    // It is declared first so that it outlives the guide.
    TestClock clock;
    OnboardingLightGuide guide(clock);
    guide.resize(guide.sizeHint().expandedTo(QSize(200, 20)));
    EXPECT_EQ(guide.accessibleName(), QStringLiteral("中间白灯慢闪，等待连接"));
    // A whole second as the base, so that offsets up to 999 ms stay within it and equal the
    // fraction being tested.
    const QDateTime second = QDateTime(QDate(2026, 3, 1), QTime(9, 0, 7), Qt::UTC);
    const QColor dim = WidgetTestKit::blend(QColor::fromRgbF(0.17f, 0.17f, 0.17f), Qt::white, 0.16);
    struct Case {
        int ms;
        bool lit;
    };
    // The middle dot is lit in the first half of each second: 490 ms is still lit and 500 ms is
    // already dark. The outer dots stay dim throughout.
    for (const Case &c :
         {Case{0, true}, Case{250, true}, Case{490, true}, Case{500, false}, Case{750, false}, Case{999, false}}) {
        SCOPED_TRACE(c.ms);
        clock.setNow(second.addMSecs(c.ms));
        EXPECT_EQ(OnboardingLightGuide::middleLit(clock.now()), c.lit);
        const QImage image = WidgetTestKit::grabImage(&guide);
        EXPECT_PIXEL(image, guide.dotCentre(1).toPoint(), c.lit ? QColor(Qt::white) : dim, 12);
        EXPECT_PIXEL(image, guide.dotCentre(0).toPoint(), dim, 12);
        EXPECT_PIXEL(image, guide.dotCentre(2).toPoint(), dim, 12);
    }
    // A plain remainder of -250 by 1000 is -250, which is below 500 and would count as lit.
    // Counted forwards from the second before, the fraction is 750, so the dot is dark.
    EXPECT_FALSE(OnboardingLightGuide::middleLit(QDateTime::fromMSecsSinceEpoch(-250, Qt::UTC)))
        << "before 1970 the fraction still counts forwards";

    EXPECT_FALSE(guide.ticking());
    guide.show();
    EXPECT_TRUE(guide.ticking());
    guide.hide();
    EXPECT_FALSE(guide.ticking()) << "no timer while hidden";
}

TEST(OnboardingBlocksTest, PermissionSwitchAlwaysShowsTheGrant)
{
    WidgetTestKit::useTestLook();
    int requests = 0;
    int manages = 0;
    // The first callback is for managing a permission already granted, the second for requesting
    // one. The false before them is the initial grant.
    OnboardingPermission row(
        QStringLiteral("辅助功能"), QStringLiteral("用来把文字输入到当前应用。"), QStringLiteral("keyboard"), false,
        [&] { ++manages; }, [&] { ++requests; });
    row.show();
    // Used only up to the first click. Clicks raise switchRevision, and the test then asks the row
    // for its switch again instead of relying on this pointer.
    auto *toggle = row.toggle();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("辅助功能"));
    EXPECT_EQ(toggle->accessibleDescription(), QStringLiteral("未开启"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("点击后，按提示开启这项权限。"));
    EXPECT_EQ(toggle->palette().color(QPalette::Highlight), onboardingAccent());

    // A click on a checkable switch turns it on by itself, so the row has to undo that: the switch
    // shows the grant, not the click.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(manages, 0);
    EXPECT_EQ(row.switchRevision(), 1);
    EXPECT_FALSE(row.toggle()->isChecked()) << "off again until the grant arrives";
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(row.switchRevision(), 2);
    EXPECT_FALSE(row.toggle()->isChecked());

    // Only the reported grant turns the switch on. From then on a click calls manage instead of
    // request, and the row turns the switch back on afterwards.
    row.setGranted(true);
    EXPECT_TRUE(row.toggle()->isChecked());
    EXPECT_EQ(row.toggle()->accessibleDescription(), QStringLiteral("已开启"));
    EXPECT_EQ(row.toggle()->toolTip(), QStringLiteral("点击查看如何修改这项权限。"));
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    EXPECT_EQ(manages, 1);
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(row.toggle()->isChecked()) << "on again: the permission is still granted";
}

// The guide's first page with its step count ("1 / 8"), its device page and the rest of its bar, under the light look,
// GNOME's Adwaita dark and KDE's Breeze Dark: every text keeps at least 3:1 against its ground.
TEST_F(OnboardingSheetTest, EveryTextIsLegibleInLightAdwaitaDarkAndBreezeDark)
{
    // The palette is application-wide, so it is kept here and restored after the loop.
    const QPalette before = QApplication::palette();
    for (const auto &[name, palette] : {std::pair{"light", WidgetTestKit::testPalette(false)},
                                        std::pair{"adwaita-dark", WidgetTestKit::adwaitaDarkPalette()},
                                        std::pair{"breeze-dark", WidgetTestKit::breezeDarkPalette()}}) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        OnboardingSheet &s = showSheet();
        QStringList low = WidgetTestKit::lowContrastTexts(&s, 3.0);
        EXPECT_TRUE(low.isEmpty()) << low.join(QStringLiteral("\n")).toStdString();
        WidgetTestKit::saveArtifact(s.grab().toImage(),
                                    QStringLiteral("theme-contrast-guide-") + QString::fromLatin1(name));
        // Continue is hidden on the welcome page. click() needs an enabled button but not a
        // visible one, unlike a simulated mouse click.
        next()->click();
        drainEvents();
        low = WidgetTestKit::lowContrastTexts(&s, 3.0);
        EXPECT_TRUE(low.isEmpty()) << low.join(QStringLiteral("\n")).toStdString();
        WidgetTestKit::saveArtifact(s.grab().toImage(),
                                    QStringLiteral("theme-contrast-guide-2-") + QString::fromLatin1(name));
        // Each palette gets a newly built sheet. The reference s dangles after this line, so
        // nothing may use it before the next round binds a new one.
        sheet.reset();
    }
    QApplication::setPalette(before);
}
