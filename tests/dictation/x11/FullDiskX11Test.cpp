#include "DictationAppHarness.h"
#include "SmallFileSystem.h"
#include "TestUtil.h"

#include "app/SaveFailureNotice.h"
#include "dictation/AppController.h"
#include "stores/DictationRecord.h"
#include "stores/HistoryStore.h"
#include "support/Json.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

qsizetype countStarting(const QStringList &messages, const QString &start)
{
    return std::count_if(messages.cbegin(), messages.cend(), [&](const QString &m) { return m.startsWith(start); });
}

// The main window's warning above its pages; null when the window is not open.
QLabel *shownWarning()
{
    QWidget *window = DictationAppHarness::shownMainWindow();
    return window ? window->findChild<QLabel *>(QStringLiteral("quillon.main.warning")) : nullptr;
}

} // namespace

// The user's disk fills up while Quillon runs: the whole application, its data and settings folders on a small file
// system of the test's own. The first dictation that cannot be saved is said on the HUD once it is free, naming what
// is not saved; a second dictation and a setting changed meanwhile are not said again, but the main window shows all
// of it while it lasts. Once there is room the next dictation is saved and everything held with it, settings too, and
// the HUD says saving works again.
TEST(FullDiskX11Test, AFullDiskIsSaidOnceAndAgainWhenEverythingIsSaved)
{
    const QString home = QDir::homePath();
    SmallFileSystem disk(home + "/disk", 16 << 20);
    if (disk.failure())
        GTEST_SKIP() << disk.failure()->toStdString();
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + "/Quillon";
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quillon";
    for (const auto &[link, target] : {std::pair{data, home + "/disk/data"}, std::pair{config, home + "/disk/config"}}) {
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
    }

    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    h.setPolish(false);
    AppController &controller = h.app().controller();
    HUDMessages hud(controller);
    const QString failed = QStringLiteral("磁盘已满或不可写，");
    const auto hudHidden = [&] { return controller.hud() == AppController::HUDPhase::hidden(); };

    ASSERT_TRUE(disk.fill());
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return countStarting(hud.list, failed) > 0; })) << hud.list.join(" | ").toStdString();
    const QString told = hud.list.at(hud.list.indexOf(QRegularExpression("^" + failed)));
    EXPECT_TRUE(told.contains("历史记录") && told.contains("录音")) << told.toStdString();
    ASSERT_TRUE(pumpUntil(hudHidden));

    h.app().settings().setValue(QStringLiteral("test.fullDisk"), true);
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    EXPECT_EQ(h.app().history().records().size(), 2) << "the dictations are kept in memory";
    h.app().showMainWindow();
    QLabel *warning = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (warning = shownWarning()) && warning->isVisible(); }));
    EXPECT_TRUE(warning->text().contains("历史记录、录音") && warning->text().contains("设置"))
        << warning->text().toStdString();
    DictationAppHarness::shownMainWindow()->close();
    ASSERT_TRUE(pumpUntil([] { return !DictationAppHarness::shownMainWindow(); }));
    EXPECT_EQ(countStarting(hud.list, failed), 1) << hud.list.join(" | ").toStdString();

    disk.makeRoom();
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return hud.list.contains(SaveFailureNotice::recoveryText()); }))
        << hud.list.join(" | ").toStdString();
    EXPECT_EQ(countStarting(hud.list, failed), 1) << hud.list.join(" | ").toStdString();
    EXPECT_TRUE(warning->isHidden()) << "the window's warning goes with the failure";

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
