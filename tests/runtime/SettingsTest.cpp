#include "LogCapture.h"
#include "TestUtil.h"

#include "support/Settings.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

TEST(SettingsTest, ValuesKeepTheirTypesAcrossAReload)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config/settings.json");
    {
        Settings s(path);
        s.setValue("flag", false);
        s.setValue("count", 5);
        s.setValue("text", QStringLiteral("5"));
        s.setValue("ratio", 0.035);
        s.setValue("list", QStringList{"a", "中文"});
        s.setValue("blob", QByteArray("\x00\xff", 2));
        s.setValue("dict", QVariantMap{{"k", QStringLiteral("v")}});
    }
    Settings s(path);
    EXPECT_EQ(s.boolValue("flag"), false) << "a stored false is not absent";
    EXPECT_FALSE(s.isOnUnlessFalse("flag"));
    EXPECT_EQ(s.intValue("count"), 5);
    EXPECT_EQ(s.intValue("text"), std::nullopt) << "the text \"5\" is not the integer 5";
    EXPECT_EQ(s.stringValue("text"), QStringLiteral("5"));
    EXPECT_EQ(s.doubleValue("ratio"), 0.035);
    EXPECT_EQ(s.doubleValue("count"), 5.0);
    EXPECT_EQ(s.intValue("ratio"), std::nullopt);
    EXPECT_EQ(s.stringListValue("list"), (QStringList{"a", "中文"}));
    EXPECT_EQ(s.bytesValue("blob"), QByteArray("\x00\xff", 2));
    EXPECT_EQ(s.dictionaryValue("dict")->value("k").toString(), "v");
    EXPECT_EQ(s.boolValue("text"), std::nullopt);
}

TEST(SettingsTest, SwitchesThatCountAsOnUnlessStoredFalse)
{
    QTemporaryDir dir;
    Settings s(dir.filePath("settings.json"));
    EXPECT_TRUE(s.isOnUnlessFalse("absent"));
    s.setValue("asString", QStringLiteral("false"));
    EXPECT_TRUE(s.isOnUnlessFalse("asString"));
    s.setValue("asInt", 0);
    EXPECT_TRUE(s.isOnUnlessFalse("asInt"));
    s.setValue("on", true);
    EXPECT_TRUE(s.isOnUnlessFalse("on"));
    EXPECT_FALSE(s.boolOr("absent", false));
}

TEST(SettingsTest, ChangedArrivesOnTheMainThreadAfterAWriteFromAnotherThread)
{
    QTemporaryDir dir;
    Settings s(dir.filePath("settings.json"));
    QThread *signalThread = nullptr;
    QString changedKey;
    QObject::connect(&s, &Settings::changed, [&](const QString &key) {
        signalThread = QThread::currentThread();
        changedKey = key;
    });
    std::thread writer([&] { s.setValue("mic.deviceUID", QStringLiteral("usb-1")); });
    writer.join();
    EXPECT_TRUE(changedKey.isEmpty()) << "delivered through the main thread's event loop";
    ASSERT_TRUE(pumpUntil([&] { return !changedKey.isEmpty(); }));
    EXPECT_EQ(changedKey, "mic.deviceUID");
    EXPECT_EQ(signalThread, QThread::currentThread());

    QSignalSpy spy(&s, &Settings::changed);
    s.setValue("mic.deviceUID", QStringLiteral("usb-1"));
    EXPECT_EQ(spy.count(), 0) << "storing the same value changes nothing";
    s.remove("mic.deviceUID");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(s.contains("mic.deviceUID"));
}

TEST(SettingsTest, DamagedFileIsMovedAsideNotOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    writeFileBytes(path, "{broken");
    LogCapture log;
    Settings s(path);
    EXPECT_TRUE(s.keys().isEmpty());
    const QStringList backups = QDir(dir.path()).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(readFileBytes(dir.filePath(backups.first())), "{broken");
    EXPECT_TRUE(log.text().contains("[Settings] settings.json 加载失败"));
    s.setValue("a", 1);
    EXPECT_EQ(Settings(path).intValue("a"), 1);
}
