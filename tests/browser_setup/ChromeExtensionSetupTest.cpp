/*
 * Checks how the carried extension is released into a user folder, when that copy counts as
 * outdated, and how the Chrome pages and the folder path are handed to the user. The fixture
 * builds a small resource root with a chosen version; prepare() releases it, and the tests then
 * alter one side and ask needsUpdate and manifestVersion again. Fakes record URLs and clipboard
 * contents, while one test runs the real Linux launcher against a shell script named
 * google-chrome. The last test leaves the fixture aside and inspects the resources the application
 * really carries.
 */
#include "browser/ChromeExtensionSetup.h"
#include "browser/BrowserIdentity.h"
#include "browser/NativeHostInstallError.h"
#include "browser/NativeHostInstaller.h"
#include "platform/linux/LinuxChromeLauncher.h"

#include "FakeChromeLauncher.h"
#include "FakeClipboard.h"
#include "FakeDesktopServices.h"
#include "TestUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

namespace Setup = ChromeExtensionSetup;

// Temporary data and config folders, a host executable and a resource root of our own making.
class ChromeExtensionSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        m_host = m_dir.filePath(QStringLiteral("QuillonBrowserHost"));
        // prepareFolder throws when the host executable is missing, so a stub has to exist before
        // any release.
        writeFileBytes(m_host, "#!/bin/sh\n");
        QFile::setPermissions(m_host, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_root = m_dir.filePath(QStringLiteral("bundle"));
        m_folder = m_dir.filePath(QStringLiteral("data/Quillon/extension"));
        for (const QString &name : Setup::files())
            writeFileBytes(m_root + u'/' + name, "carried " + name.toUtf8());
        // Must follow the loop, which has just filled manifest.json with plain text; this replaces
        // it with JSON that has a readable version.
        setCarriedVersion(QStringLiteral("1.2.0"));
    }

    // GoogleTest also runs this after a fatal assertion has ended the test body, so the temporary
    // folder does not leak into later tests.
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_savedConfig); }

    // Takes a QJsonValue and not a string so that a test can carry a version of the wrong type,
    // such as the number 7.
    void setCarriedVersion(const QJsonValue &version)
    {
        writeFileBytes(m_root + QStringLiteral("/manifest.json"),
                       QJsonDocument(QJsonObject{{"manifest_version", 3}, {"version", version}}).toJson());
    }

    QString prepare() { return Setup::prepareFolder(m_root, m_folder, m_host); }

    // Hidden files are listed too, so a leftover dot file in the released folder would break the
    // comparison with the expected names.
    QStringList releasedFiles() const { return QDir(m_folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir m_dir;
    QByteArray m_savedConfig;
    QString m_host;
    QString m_root;
    QString m_folder;
};

TEST_F(ChromeExtensionSetupTest, ReleasedCopyFollowsTheCarriedVersion)
{
    EXPECT_TRUE(Setup::needsUpdate(m_root, m_folder));
    // With no folder given, the version is read from the resource root. With a folder given, only
    // the released copy counts: the next line gets no version although the root holds 1.2.0.
    EXPECT_EQ(Setup::manifestVersion(std::nullopt, m_root), QStringLiteral("1.2.0"));
    EXPECT_EQ(Setup::manifestVersion(m_folder, m_root), std::nullopt);

    EXPECT_EQ(prepare(), m_folder);
    EXPECT_FALSE(Setup::needsUpdate(m_root, m_folder));
    EXPECT_EQ(Setup::manifestVersion(m_folder, m_root), QStringLiteral("1.2.0"));
    QStringList expected = Setup::files();
    expected.sort();
    EXPECT_EQ(releasedFiles(), expected);
    EXPECT_EQ(readFileBytes(m_folder + QStringLiteral("/sw.js")), QByteArray("carried sw.js"));
    // The release also installs the native messaging manifest for this host, so no separate
    // install call is needed.
    EXPECT_TRUE(NativeHostInstaller::isCurrent(m_host));

    // The released copy still says 1.2.0, so carrying 1.3.0 is enough to ask for an update.
    setCarriedVersion(QStringLiteral("1.3.0"));
    EXPECT_TRUE(Setup::needsUpdate(m_root, m_folder));

    // A second release rewrites the files in place and leaves other files alone.
    writeFileBytes(m_folder + QStringLiteral("/notes.txt"), "mine");
    writeFileBytes(m_folder + QStringLiteral("/sw.js"), "stale");
    prepare();
    EXPECT_FALSE(Setup::needsUpdate(m_root, m_folder));
    EXPECT_EQ(readFileBytes(m_folder + QStringLiteral("/sw.js")), QByteArray("carried sw.js"));
    EXPECT_EQ(readFileBytes(m_folder + QStringLiteral("/notes.txt")), QByteArray("mine"));
}

TEST_F(ChromeExtensionSetupTest, UnreadableVersionsNeedAnUpdate)
{
    prepare();
    const struct {
        QByteArray released;
        const char *why;
    } cases[] = {
        {R"({"version": 120})", "a numeric version"},
        {R"({"version": "1.2.0",)", "broken JSON"},
        {R"(["1.2.0"])", "no object"},
        {R"({"name": "x"})", "no version"},
    };
    // Each case breaks only the released manifest. An unreadable version is reported as none, and
    // none counts as outdated, so a damaged copy gets released again.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        writeFileBytes(m_folder + QStringLiteral("/manifest.json"), c.released);
        EXPECT_EQ(Setup::manifestVersion(m_folder, m_root), std::nullopt);
        EXPECT_TRUE(Setup::needsUpdate(m_root, m_folder));
    }
    // Releasing again repairs the folder first, so the update asked for below can only come from
    // the carried side, whose version is now a number.
    prepare();
    setCarriedVersion(7);
    EXPECT_TRUE(Setup::needsUpdate(m_root, m_folder));
}

TEST_F(ChromeExtensionSetupTest, MissingResourceStopsTheReleaseAtThatFile)
{
    QFile::remove(m_root + QStringLiteral("/popup.css"));
    try {
        prepare();
        FAIL() << "no error";
    } catch (const Setup::MissingResourceError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("安装包里缺少扩展文件 popup.css"));
        EXPECT_EQ(error.code(), 1);
    }
    // Files are copied in the order of Setup::files() and nothing is rolled back, so the three
    // before popup.css stay. manifest.json is not among them, so the partial folder has no
    // readable version and still counts as needing an update.
    EXPECT_EQ(releasedFiles(), (QStringList{"popup.html", "sw.js", "url_policy.js"}));
}

TEST_F(ChromeExtensionSetupTest, HostManifestFailureComesFirst)
{
    const QString missingHost = m_dir.filePath(QStringLiteral("nowhere/QuillonBrowserHost"));
    try {
        Setup::prepareFolder(m_root, m_folder, missingHost);
        FAIL() << "no error";
    } catch (const NativeHostInstallError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("安装包里缺少浏览器 Helper：") + missingHost);
    }
    // The host manifest is installed before the folder is created, so a missing host leaves no
    // trace of a release.
    EXPECT_FALSE(QFileInfo::exists(m_folder));
}

TEST_F(ChromeExtensionSetupTest, StoreAndExtensionsPagesOpenInChromeWhenItIsThere)
{
    FakeChromeLauncher launcher;
    Setup::openInChrome(launcher);
    Setup::openExtensionsPage(launcher);
    EXPECT_EQ(launcher.inChrome, (QList<QUrl>{Setup::storeURL(), QUrl(QStringLiteral("chrome://extensions/"))}));
    EXPECT_TRUE(launcher.withDefault.isEmpty());

    FakeChromeLauncher without;
    without.installed = false;
    Setup::openInChrome(without);
    Setup::openExtensionsPage(without);
    EXPECT_TRUE(without.inChrome.isEmpty());
    EXPECT_EQ(without.withDefault, QList<QUrl>{Setup::storeURL()});
    EXPECT_EQ(Setup::storeURL().toString(), QStringLiteral("https://chromewebstore.google.com/detail/") +
                                                BrowserIdentity::allowedOrigins().value(1).section(u'/', 2, 2));
}

TEST_F(ChromeExtensionSetupTest, LinuxLauncherStartsTheFirstChromeOnThePath)
{
    const QByteArray savedPath = qgetenv("PATH");
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    const QString record = m_dir.filePath(QStringLiteral("chrome-args"));
    QDir().mkpath(bin);
    // PATH holds nothing but this still empty folder, which hides any Chrome installed on the
    // machine from the launcher.
    qputenv("PATH", bin.toUtf8());
    FakeDesktopServices desktop;
    LinuxChromeLauncher launcher(desktop);

    Setup::openInChrome(launcher);
    Setup::openExtensionsPage(launcher);
    EXPECT_EQ(desktop.opened, QList<QUrl>{Setup::storeURL()});

    // The script appears after the launcher was constructed and is still found, so the launcher
    // must not settle the lookup in its constructor. It appends each argument on a line of its
    // own.
    writeFileBytes(bin + QStringLiteral("/google-chrome"),
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\n");
    QFile::setPermissions(bin + QStringLiteral("/google-chrome"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Setup::openInChrome(launcher);
    Setup::openExtensionsPage(launcher);
    // The script runs in a separate process, so its output has to be waited for. PATH is restored
    // before the assertion, so a timeout does not leave it changed.
    const bool written = pumpUntil([&] { return readFileBytes(record).count('\n') == 2; });
    qputenv("PATH", savedPath);
    ASSERT_TRUE(written);
    // With one line per argument, an exact match also shows that the URL is the only argument
    // passed on each call.
    EXPECT_EQ(readFileBytes(record), Setup::storeURL().toEncoded() + "\nchrome://extensions/\n");
    // Still the one URL from the fallback at the start: once the script exists, nothing more goes
    // to the desktop services.
    EXPECT_EQ(desktop.opened.size(), 1);
}

TEST_F(ChromeExtensionSetupTest, CopyFolderPathLeavesExactlyThePath)
{
    FakeClipboard clipboard;
    clipboard.writeText(QStringLiteral("earlier"));
    Setup::copyFolderPath(clipboard, m_folder);
    // One item means the earlier text was replaced, not added to; its single text entry must equal
    // the path byte for byte, without a trailing newline.
    ASSERT_EQ(clipboard.items().size(), 1);
    EXPECT_EQ(clipboard.items()[0].textData(), QList<QByteArray>{m_folder.toUtf8()});
}

// The extension the application carries: its ten files, a text version, and the key whose id is our first origin.
TEST(CarriedExtensionTest, ResourcesHoldAWorkingManifest)
{
    for (const QString &name : Setup::files()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QFile::exists(Setup::defaultResourceRoot + u'/' + name));
    }
    // Together with the loop above, equal counts mean the resource root holds no file that the
    // release would leave out.
    EXPECT_EQ(QDir(Setup::defaultResourceRoot).entryList(QDir::Files).size(), Setup::files().size());
    ASSERT_TRUE(Setup::manifestVersion(std::nullopt).has_value());

    QFile file(Setup::defaultResourceRoot + QStringLiteral("/manifest.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(manifest.value("manifest_version"), QJsonValue(3));
    EXPECT_EQ(manifest.value("background").toObject().value("service_worker"), QJsonValue("sw.js"));
    EXPECT_EQ(manifest.value("action").toObject().value("default_popup"), QJsonValue("popup.html"));
    const QByteArray key = QByteArray::fromBase64(manifest.value("key").toString().toLatin1());
    QString id;
    // Chromium's id is the first 16 bytes of the key's SHA-256 hash, with each hex digit 0 to f
    // written as a letter a to p: 0 becomes a, 9 becomes j and f becomes p.
    for (const char digit : QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32))
        id += QChar(u'a' + QByteArray(1, digit).toInt(nullptr, 16));
    EXPECT_EQ(QStringLiteral("chrome-extension://") + id + u'/', BrowserIdentity::allowedOrigins().value(0));
}

} // namespace
