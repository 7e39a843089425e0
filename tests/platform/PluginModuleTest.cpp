#include "LogCapture.h"
#include "SilenceWatch.h"
#include "TestUtil.h"

#include "platform/BleCentralPlugin.h"
#include "platform/MediaPlugin.h"
#include "platform/SecretStorePlugin.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "platform/linux/LoadedBleCentral.h"
#include "platform/linux/LoadedSecretStore.h"
#include "platform/linux/PluginModule.h"
#include "platform/linux/QtClipPlayer.h"

#include <QDataStream>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A complete WAV file of 16 kHz mono 16-bit silence.
QByteArray silentWav(int milliseconds)
{
    const QByteArray samples(16000 * 2 * milliseconds / 1000, '\0');
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + samples.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(16000) << quint32(32000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples.size());
    out.writeRawData(samples.constData(), int(samples.size()));
    return wav;
}

} // namespace

// Each module the application loads at first use lies beside the program as a Qt plugin offering its typed interface,
// and what the interface makes is the platform interface itself, signals included.
TEST(PluginModuleTest, EachModuleOffersItsInterfaceThroughTheRealPlugin)
{
    LogCapture log;
    const QString folder = PluginModule::executableFolder();
    {
        PluginModule module(folder, LoadedSecretStore::kModule);
        SecretStorePlugin *plugin = module.instance<SecretStorePlugin>();
        ASSERT_TRUE(plugin);
        EXPECT_EQ(module.instance<SecretStorePlugin>(), plugin) << "loaded once";
        const std::unique_ptr<SecretStore> store = plugin->createSecretStore();
        ASSERT_TRUE(store);
        // The module's store is libsecret's: it answers as the store linked into this test does.
        LibsecretSecretStore linked;
        EXPECT_EQ(store->isAvailable(), linked.isAvailable());
        EXPECT_EQ(store->missingLibrary(), std::nullopt);
        EXPECT_EQ(module.failure(), std::nullopt);
    }
    {
        PluginModule module(folder, PluginModule::kMedia);
        MediaPlugin *plugin = module.instance<MediaPlugin>();
        ASSERT_TRUE(plugin);
        const std::unique_ptr<ClipPlayer> clip = plugin->createClipPlayer();
        ASSERT_TRUE(clip);
        EXPECT_FALSE(clip->open(folder + QStringLiteral("/no-such-clip.wav")));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.wav"));
        writeFileBytes(path, silentWav(200));
        QSignalSpy finished(clip.get(), &ClipPlayer::finished);
        ASSERT_TRUE(clip->open(path));
        clip->play();
        // Played to its end, or found unplayable without a sound server: either way the interface's own signal says so.
        ASSERT_TRUE(pumpUntil([&] { return finished.count() > 0; }));
        EXPECT_FALSE(clip->isPlaying());
        const std::unique_ptr<CuePlayer> cue = plugin->createCuePlayer(16000, 1, QByteArray(3200, '\0'));
        ASSERT_TRUE(cue);
        cue->setVolume(0.5);
        cue->rewindAndPlay();
        cue->stop();
    }
    {
        // No system bus, whatever the machine has: the module's central reaches none, and knows it when made.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillon-test-system-bus");
        PluginModule module(folder, LoadedBlePlatform::kModule);
        BleCentralPlugin *plugin = module.instance<BleCentralPlugin>();
        ASSERT_TRUE(plugin);
        const std::unique_ptr<BleCentral> central = plugin->createCentral();
        ASSERT_TRUE(central);
        EXPECT_EQ(central->state(), BleCentralState::unsupported);
        EXPECT_EQ(central->missingLibrary(), std::nullopt);
        EXPECT_TRUE(central->retrievePeripherals({QUuid::createUuid()}).isEmpty());
    }
    EXPECT_TRUE(log.lines().filter(QStringLiteral("[Module]")).isEmpty()) << log.text().toStdString();
}

// The first clip loads the media module, Qt Multimedia and its backend on the sound thread: open and play answer at
// once, the play is starting until the module's player has the clip, and the main thread keeps turning meanwhile (its
// longest silence is printed; on the main thread the load took seconds on a busy machine). Then the clip sounds, or
// without a sound server ends, as any clip does; a second clip needs no wait.
TEST(PluginModuleTest, TheFirstClipLoadsTheMediaModuleWithoutHoldingTheMainThread)
{
    LogCapture log;
    PluginModule media(PluginModule::executableFolder(), PluginModule::kMedia);
    QtClipPlayer clip(media);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.wav"));
    writeFileBytes(path, silentWav(300));
    QSignalSpy started(&clip, &ClipPlayer::started);
    QSignalSpy finished(&clip, &ClipPlayer::finished);

    SilenceWatch watch;
    ASSERT_TRUE(clip.open(path));
    ASSERT_TRUE(clip.play());
    EXPECT_TRUE(clip.isStarting());
    EXPECT_FALSE(clip.isPlaying());
    EXPECT_EQ(started.count() + finished.count(), 0) << "never from inside open or play";
    ASSERT_TRUE(pumpUntil([&] { return started.count() > 0 || finished.count() > 0; }, 60000));
    const double longest = watch.longestMs();
    std::printf("longest silence of the main thread while the media module loaded: %.1f ms\n", longest);
    // Generous for a loaded machine: on the main thread the load took a second here (GStreamer reads its registry).
    EXPECT_LT(longest, 500);
    EXPECT_FALSE(clip.isStarting());
    EXPECT_EQ(clip.missingLibrary(), std::nullopt);

    // Loaded: the next clip plays at once.
    ASSERT_TRUE(clip.open(path));
    EXPECT_TRUE(clip.play() || finished.count() > 0);
    EXPECT_FALSE(clip.isStarting());
    clip.stop();

    EXPECT_TRUE(log.lines().filter(QStringLiteral("[Module]")).isEmpty()) << log.text().toStdString();
}

// A module that cannot be used (not there, not a plugin, or a plugin of another interface) gives no interface: the
// log says why in the loader's own words, once, and the user's text names the Debian package to install.
TEST(PluginModuleTest, AModuleThatCannotBeUsedSaysWhyAndNamesThePackage)
{
    QTemporaryDir folder;
    writeFileBytes(folder.filePath(QStringLiteral("libquillon-bluetooth.so")), "not a library");
    ASSERT_TRUE(QFile::copy(PluginModule::executableFolder() + QStringLiteral("/libquillon-multimedia.so"),
                            folder.filePath(QStringLiteral("libquillon-secrets.so"))));
    const QString notPlugin = folder.filePath(QStringLiteral("libquillon-bluetooth.so"));
    struct Case {
        const char *name;
        PluginModule::Description description;
        std::function<bool(PluginModule &)> offers;
        QString reason; // the loader's own words, after the path
        QString message;
    };
    const Case cases[] = {
        {"missing", PluginModule::kMedia, [](PluginModule &m) { return m.instance<MediaPlugin>(); },
         QStringLiteral("cannot be loaded: The shared library was not found."),
         QStringLiteral("无法加载声音播放模块 libquillon-multimedia.so（需要 Debian 软件包 libqt6multimedia6）")},
        {"not a plugin", LoadedBlePlatform::kModule, [](PluginModule &m) { return m.instance<BleCentralPlugin>(); },
         QStringLiteral("cannot be loaded: Failed to extract plugin meta data from '%1': '%1' is not a valid ELF "
                        "object (file too small)")
             .arg(notPlugin),
         QStringLiteral("无法加载蓝牙模块 libquillon-bluetooth.so（需要 Debian 软件包 libqt6bluetooth6）")},
        {"another interface", LoadedSecretStore::kModule,
         [](PluginModule &m) { return m.instance<SecretStorePlugin>(); },
         QStringLiteral("does not offer cn.torvek.quillon.SecretStorePlugin/1"),
         QStringLiteral("无法加载系统钥匙环模块 libquillon-secrets.so（需要 Debian 软件包 libsecret-1-0）")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PluginModule module(folder.path(), c.description);
        EXPECT_EQ(module.failure(), std::nullopt) << "nothing is known before the first use";
        EXPECT_FALSE(c.offers(module));
        EXPECT_FALSE(c.offers(module));
        EXPECT_EQ(module.failure(), c.message);
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[Module] ") + module.path() + QLatin1Char(' ') + c.reason});
    }
}

// Without its module no keyring answers: every call fails with a reason, the credential store keeps its file, and
// the store says which library is missing once it has tried.
TEST(PluginModuleTest, WithoutItsModuleTheKeyringIsUnavailableAndSaysWhy)
{
    QTemporaryDir empty;
    LogCapture log;
    LoadedSecretStore store(empty.path());
    EXPECT_EQ(store.missingLibrary(), std::nullopt);
    EXPECT_FALSE(store.isAvailable());
    QString error;
    EXPECT_EQ(store.readAll(&error), std::nullopt);
    EXPECT_EQ(error, "the keyring module cannot be loaded");
    std::optional<QString> value;
    error.clear();
    EXPECT_FALSE(store.read("k", &value, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(store.write("k", "v", &error));
    EXPECT_FALSE(store.remove("k", &error));
    EXPECT_EQ(store.missingLibrary(),
              QStringLiteral("无法加载系统钥匙环模块 libquillon-secrets.so（需要 Debian 软件包 libsecret-1-0）"));
    ASSERT_EQ(log.lines().size(), 1) << "logged once: " << log.text().toStdString();
    EXPECT_TRUE(log.lines()[0].startsWith("[Module] " + empty.path() + "/libquillon-secrets.so cannot be loaded: "));
}
