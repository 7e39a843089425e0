/*
 * Drives Settings against JSON files in temporary folders. Several cases write through one
 * instance and read through a second one on the same path, so the checked values have passed
 * through the file. Others prepare a file by hand and check what loading reads, keeps untouched or
 * moves aside. LogCapture is created before the Settings object there, so that nothing logged
 * while loading is missed.
 */
#include "LogCapture.h"
#include "TestUtil.h"

#include "support/Json.h"
#include "support/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

TEST(SettingsTest, ValuesKeepTheirTypesAcrossAReload)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config/settings.json");
    {
        // The scope ends the first instance before the second one opens the path, so the values
        // below have to come from the file.
        Settings s(path);
        s.setValue("flag", false);
        s.setValue("count", 5);
        s.setValue("text", QStringLiteral("5"));
        s.setValue("ratio", 0.035);
        s.setValue("list", QStringList{"a", "中文"});
        // The explicit length keeps both bytes; without it the text would end at its leading zero
        // byte.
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
    // An integer may be read as a double, 5 giving 5.0, but 0.035 is not cut down to an integer.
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
    // Just a stored boolean false turns such a switch off. The text "false" and the integer 0 have
    // other types, so both leave it on.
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
    // Without a receiver object the lambda runs directly in the thread that emits, so signalThread
    // records where the signal was really emitted.
    QObject::connect(&s, &Settings::changed, [&](const QString &key) {
        signalThread = QThread::currentThread();
        changedKey = key;
    });
    std::thread writer([&] { s.setValue("mic.deviceUID", QStringLiteral("usb-1")); });
    // After the join the write is over, but the main thread has not run its event loop since, so
    // the key must still be empty.
    writer.join();
    EXPECT_TRUE(changedKey.isEmpty()) << "delivered through the main thread's event loop";
    ASSERT_TRUE(pumpUntil([&] { return !changedKey.isEmpty(); }));
    EXPECT_EQ(changedKey, "mic.deviceUID");
    EXPECT_EQ(signalThread, QThread::currentThread());

    // For changes made on the main thread the signal arrives within the call: remove raises the
    // count with no event loop in between, which is what makes the count of 0 before it
    // meaningful.
    QSignalSpy spy(&s, &Settings::changed);
    s.setValue("mic.deviceUID", QStringLiteral("usb-1"));
    EXPECT_EQ(spy.count(), 0) << "storing the same value changes nothing";
    s.remove("mic.deviceUID");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(s.contains("mic.deviceUID"));
}

TEST(SettingsTest, EntriesThisVersionCannotReadAreKeptAndWrittenBackUntouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    // The untagged values and the well-formed tagged integer can be read. Six entries cannot: an
    // unknown type, a text tagged as bool, a bytes value that is refused, 1.5 tagged as an
    // integer, a null, and a list mixing a number with a text.
    writeFileBytes(path, R"({
        "history.saveAudio": false,
        "count": 5, "ratio": 0.5, "name": "x", "list": ["a", "中文"], "dict": {"k": 1},
        "tagged": {"type": "integer", "value": 7},
        "future": {"type": "colour", "value": "#fff"},
        "mismatch": {"type": "bool", "value": "yes"},
        "badBytes": {"type": "bytes", "value": "!!"},
        "notInteger": {"type": "integer", "value": 1.5},
        "nothing": null,
        "mixedList": [1, "a"]
    })");
    LogCapture log;
    Settings s(path);
    EXPECT_EQ(s.boolValue("history.saveAudio"), false) << "an untagged value reads by its JSON type";
    EXPECT_FALSE(s.isOnUnlessFalse("history.saveAudio"));
    EXPECT_EQ(s.intValue("count"), 5);
    EXPECT_EQ(s.doubleValue("ratio"), 0.5);
    EXPECT_EQ(s.stringValue("name"), "x");
    EXPECT_EQ(s.stringListValue("list"), (QStringList{"a", "中文"}));
    EXPECT_EQ(s.dictionaryValue("dict")->value("k").toInt(), 1);
    EXPECT_EQ(s.intValue("tagged"), 7);
    // Alphabetical, because the one expected log line names the keys in this order.
    const QStringList unreadable{"badBytes", "future", "mismatch", "mixedList", "notInteger", "nothing"};
    for (const QString &key : unreadable)
        EXPECT_FALSE(s.contains(key)) << key.toStdString();
    EXPECT_EQ(log.lines(),
              QStringList{"[Settings] settings.json 中无法读取的设置已原样保留: " + unreadable.join(", ")});

    // The file is compared across three writes: an unrelated new key, a new value for an
    // unreadable entry and the removal of another. The four unreadable entries that none of them
    // names must come back equal.
    const QJsonObject before = Json::parse(readFileBytes(path), nullptr)->toObject();
    s.setValue("other", 1);
    s.setValue("future", "replaced");
    s.remove("mismatch");
    const QJsonObject after = Json::parse(readFileBytes(path), nullptr)->toObject();
    for (const char *key : {"badBytes", "mixedList", "nothing", "notInteger"})
        EXPECT_EQ(after.value(key), before.value(key)) << key;
    EXPECT_FALSE(after.contains("mismatch"));
    EXPECT_EQ(Settings(path).stringValue("future"), "replaced");
    EXPECT_EQ(Settings(path).boolValue("history.saveAudio"), false);
}

TEST(SettingsTest, FolderIsCreatedOwnerOnly)
{
    QTemporaryDir dir;
    // With a umask of 0 the process strips no permission bits, so 0700 can come only from how the
    // folders are made. The mask is process-wide, hence it is put back straight after the write.
    const mode_t old = ::umask(0);
    Settings(dir.filePath("config/Quillon/settings.json")).setValue("a", 1);
    ::umask(old);
    for (const QString &folder : {dir.filePath("config"), dir.filePath("config/Quillon")}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder.toStdString();
    }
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
    // The damaged file is out of the way by now, so this write creates a new one under the old
    // name.
    s.setValue("a", 1);
    EXPECT_EQ(Settings(path).intValue("a"), 1);
}

// Something that is not a regular file of bounded size under the settings' name is moved aside unread (the entry
// itself: a FIFO stays a FIFO, a link keeps its target), and the settings start empty and writable.
TEST(SettingsTest, WhatIsNoRegularFileWithinTheBoundIsMovedAsideUnread)
{
    // A plain read would go wrong on each kind: opening a FIFO without a writer blocks, /dev/zero
    // never ends, and the third file is one byte longer than kMaxFileBytes.
    for (const char *kind : {"fifo", "/dev/zero", "oversized"}) {
        SCOPED_TRACE(kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        const QByteArray name = QFile::encodeName(path);
        if (kind == std::string("fifo")) {
            ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        } else if (kind == std::string("/dev/zero")) {
            ASSERT_TRUE(QFile::link("/dev/zero", path));
        } else {
            // Sparse: past the bound without using the disk.
            writeFileBytes(path, "{}");
            ASSERT_EQ(::truncate(name.constData(), Settings::kMaxFileBytes + 1), 0);
        }
        LogCapture log;
        Settings s(path);
        EXPECT_TRUE(s.keys().isEmpty());
        // QDir::System is needed to list a FIFO or a link to a device, which Qt does not count as
        // ordinary files.
        const QStringList backups = QDir(dir.path()).entryList({"settings.json.corrupt-*"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(backups.size(), 1);
        const QFileInfo backup(dir.filePath(backups.first()));
        if (kind == std::string("/dev/zero")) {
            EXPECT_EQ(backup.symLinkTarget(), "/dev/zero");
        }
        struct stat info {};
        // lstat describes the entry itself, where stat would follow the link to the device.
        ASSERT_EQ(::lstat(QFile::encodeName(backup.filePath()).constData(), &info), 0);
        EXPECT_EQ(S_ISFIFO(info.st_mode), kind == std::string("fifo"));
        EXPECT_TRUE(log.text().contains("[Settings] settings.json 加载失败, 旧文件已备份为 " + backups.first()))
            << log.text().toStdString();
        s.setValue("a", 1);
        EXPECT_EQ(Settings(path).intValue("a"), 1);
    }
}
