#include "DictationAppHarness.h"
#include "SmallFileSystem.h"
#include "TestUtil.h"

#include "app/SaveFailureNotice.h"
#include "dictation/AppController.h"
#include "stores/DictationRecord.h"
#include "stores/HistoryStore.h"
#include "support/Json.h"
#include "support/Settings.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <optional>

#include <gtest/gtest.h>

namespace {

qsizetype countStarting(const QStringList &messages, const QString &start)
{
    return std::count_if(messages.cbegin(), messages.cend(), [&](const QString &m) { return m.startsWith(start); });
}

// The messages the HUD's panel showed on screen, each time one appeared, sampled while the event loop turns (the
// harness's dictation turns it too).
struct OnScreenHUD {
    OnScreenHUD()
    {
        QObject::connect(&sampler, &QTimer::timeout, [this] {
            QString now;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("voiceHUDPanel") && w->isVisible())
                    if (auto *label = w->findChild<QLabel *>(QStringLiteral("voiceHUDMessage")); label && label->isVisible())
                        now = label->text();
            if (!now.isEmpty() && now != last)
                list.append(now);
            last = now;
        });
        sampler.start(10);
    }
    QTimer sampler;
    QString last;
    QStringList list;
};

// The data and settings folders of the application on the small file system; a failure says why not.
std::optional<QString> linkFoldersTo(const QString &disk)
{
    const QString home = QDir::homePath();
    const std::pair<QString, QString> links[] = {
        {qEnvironmentVariable("XDG_DATA_HOME") + "/Quillon", disk + "/data"},
        {qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillon", disk + "/config"}};
    for (const auto &[link, target] : links)
        if (!QDir().mkpath(target) || !QDir().mkpath(QFileInfo(link).absolutePath()) || !QFile::link(target, link))
            return "cannot link " + link + " to " + target;
    return std::nullopt;
}

// The main window's warning above its pages; null when the window is not open.
QLabel *shownWarning()
{
    QWidget *window = DictationAppHarness::shownMainWindow();
    return window ? window->findChild<QLabel *>(QStringLiteral("quillon.main.warning")) : nullptr;
}

// Quillon started with its data and settings folders on a small file system of the test's own.
class FullDiskX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (disk.failure())
            GTEST_SKIP() << disk.failure()->toStdString();
        if (const std::optional<QString> failure = linkFoldersTo(QDir::homePath() + "/disk"))
            FAIL() << failure->toStdString();
        harness.emplace();
        if (const std::optional<QString> failure = harness->start())
            FAIL() << failure->toStdString();
        harness->setPolish(false);
    }

    SmallFileSystem disk{QDir::homePath() + "/disk", 16 << 20};
    std::optional<DictationAppHarness> harness;
};

} // namespace

// The user's disk fills up while Quillon runs: the whole application, its data and settings folders on a small file
// system of the test's own. The first dictation that cannot be saved is said on the HUD once it is free, naming what
// is not saved; a second dictation and a setting changed meanwhile are not said again, but the main window shows all
// of it while it lasts. Once there is room the next dictation is saved and everything held with it, settings too, and
// the HUD says saving works again.
TEST_F(FullDiskX11Test, AFullDiskIsSaidOnceAndAgainWhenEverythingIsSaved)
{
    DictationAppHarness &h = *harness;
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + "/Quillon";
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillon";
    // A user who has been through the guide: the window opens without its sheet.
    h.app().settings().setValue(QStringLiteral("onboarding.shown"), true);
    AppController &controller = h.app().controller();
    HUDMessages hud(controller);
    OnScreenHUD shown;
    const QString failed = QStringLiteral("磁盘已满或不可写，");
    const auto hudHidden = [&] { return controller.hud() == AppController::HUDPhase::hidden(); };

    ASSERT_TRUE(disk.fill());
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return countStarting(hud.list, failed) > 0; })) << hud.list.join(" | ").toStdString();
    const QString told =
        *std::find_if(hud.list.cbegin(), hud.list.cend(), [&](const QString &m) { return m.startsWith(failed); });
    EXPECT_TRUE(told.contains("历史记录") && told.contains("录音")) << told.toStdString();
    ASSERT_TRUE(pumpUntil(hudHidden));

    // What the application freed meanwhile (a temporary of its own) is taken too.
    ASSERT_TRUE(disk.fill());
    h.app().settings().setValue(QStringLiteral("test.fullDisk"), true);
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    EXPECT_EQ(h.app().history().records().size(), 2) << "the dictations are kept in memory";
    h.app().showMainWindow();
    QLabel *warning = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (warning = shownWarning()) && warning->isVisible(); }));
    EXPECT_TRUE(warning->text().contains("历史记录、录音") && warning->text().contains("设置"))
        << warning->text().toStdString();
    // The user goes back to the window to dictate into; ours stays open behind it.
    QWidget *window = DictationAppHarness::shownMainWindow();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
    if (const std::optional<QString> failure = h.turnBackToTarget(window))
        FAIL() << failure->toStdString();
    EXPECT_EQ(countStarting(hud.list, failed), 1) << hud.list.join(" | ").toStdString();

    disk.makeRoom();
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return hud.list.contains(SaveFailureNotice::recoveryText()); }))
        << hud.list.join(" | ").toStdString();
    EXPECT_TRUE(pumpUntil([&] { return shown.list.contains(SaveFailureNotice::recoveryText()); }))
        << "on screen: " << shown.list.join(" | ").toStdString();
    EXPECT_EQ(countStarting(hud.list, failed), 1) << hud.list.join(" | ").toStdString();
    EXPECT_FALSE(warning->isVisible()) << "the window's warning goes with the failure";

    const auto value = Json::parse(readFileBytes(data + "/history.json"), nullptr);
    const auto onDisk = value ? Json::decodeList<DictationRecord>(*value, nullptr) : std::nullopt;
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->size(), 3);
    for (const DictationRecord &r : *onDisk) {
        ASSERT_TRUE(r.audioFile.has_value());
        EXPECT_TRUE(QFileInfo(data + "/audio/" + *r.audioFile).size() > 44) << r.audioFile->toStdString();
    }
    EXPECT_EQ(Settings(config + "/settings.json").boolValue("test.fullDisk"), true);
}

// Room comes back while the user dictates nothing: the retry writes what was held, and the HUD, hidden since it said
// the failure, shows on screen that everything is saved.
TEST_F(FullDiskX11Test, TheAllClearShowsWhenARetryWritesWhatWasHeld)
{
    DictationAppHarness &h = *harness;
    AppController &controller = h.app().controller();
    HUDMessages hud(controller);
    OnScreenHUD shown;

    ASSERT_TRUE(disk.fill());
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !shown.list.filter(QRegularExpression("^磁盘已满或不可写，")).isEmpty(); }))
        << hud.list.join(" | ").toStdString();
    ASSERT_TRUE(pumpUntil([&] { return controller.hud() == AppController::HUDPhase::hidden(); }));

    disk.makeRoom();
    // The next retry comes within its interval.
    const int bound = int(std::chrono::milliseconds(SaveFailures::kRetryInterval).count()) + 20000;
    EXPECT_TRUE(pumpUntil([&] { return shown.list.contains(SaveFailureNotice::recoveryText()); }, bound))
        << "said: " << hud.list.join(" | ").toStdString() << "; on screen: " << shown.list.join(" | ").toStdString();
    EXPECT_EQ(h.app().history().records().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/Quillon/history.json"));
}
