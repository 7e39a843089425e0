/*
 * Checks how the native messaging manifests are written, recognised as current and repaired for
 * two browsers, and how the allowed extension ids are formed. The fixture points XDG_CONFIG_HOME
 * into a temporary folder, so the manifest paths land there, and creates a small executable as the
 * host. Tests install, damage or edit the files on disk, then ask isCurrent or install again. Both
 * manifests count together: one wrong copy makes the installation not current.
 */
#include "browser/NativeHostInstaller.h"
#include "browser/BrowserIdentity.h"
#include "browser/NativeHostInstallError.h"

#include "TestUtil.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

// Keeps the user's real browser configuration out of reach: the variable is changed before any
// installer call and put back after each test.
class NativeHostInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        m_config = m_dir.filePath(QStringLiteral("config"));
        qputenv("XDG_CONFIG_HOME", m_config.toUtf8());
        m_host = makeHost(QStringLiteral("app/QuillonBrowserHost"));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_savedConfig); }

    // Gives the file an execute bit, since install and isCurrent accept only a host that can be
    // run.
    QString makeHost(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        writeFileBytes(path, "#!/bin/sh\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    static QJsonObject read(const QString &path) { return QJsonDocument::fromJson(readFileBytes(path)).object(); }
    static void write(const QString &path, const QJsonObject &object)
    {
        writeFileBytes(path, QJsonDocument(object).toJson());
    }

    QTemporaryDir m_dir;
    QByteArray m_savedConfig;
    QString m_config;
    QString m_host;
};

TEST_F(NativeHostInstallerTest, InstallWritesBothPrivateManifests)
{
    // The order is fixed, Chrome first and Chromium second; other tests pick the copies by index.
    EXPECT_EQ(
        NativeHostInstaller::manifestURLs(),
        (QStringList{m_config + QStringLiteral("/google-chrome/NativeMessagingHosts/cn.torvek.quillon3.browser.json"),
                     m_config + QStringLiteral("/chromium/NativeMessagingHosts/cn.torvek.quillon3.browser.json")}));
    EXPECT_FALSE(NativeHostInstaller::isCurrent(m_host));
    NativeHostInstaller::install(m_host);
    for (const QString &path : NativeHostInstaller::manifestURLs()) {
        SCOPED_TRACE(path.toStdString());
        // The mask covers the read, write and execute bits of owner, user, group and other, one
        // hex digit each. "User" is the current user, here also the owner, so the expected value
        // is 0x6600 and group and other have no access.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QByteArray bytes = readFileBytes(path);
        EXPECT_EQ(QJsonDocument::fromJson(bytes).toJson(QJsonDocument::Indented), bytes); // pretty, keys sorted
        const QJsonObject expected{
            {QStringLiteral("allowed_origins"), QJsonArray::fromStringList(BrowserIdentity::allowedOrigins())},
            {QStringLiteral("description"), QStringLiteral("Quillon browser native messaging host")},
            {QStringLiteral("name"), QStringLiteral("cn.torvek.quillon3.browser")},
            {QStringLiteral("path"), m_host},
            {QStringLiteral("type"), QStringLiteral("stdio")},
        };
        // Compares whole objects, so an additional key would fail as much as a missing one.
        EXPECT_EQ(read(path), expected);
    }
    EXPECT_TRUE(NativeHostInstaller::isCurrent(m_host));
}

// isCurrent is looser than install: a changed description or an extra key still counts as current,
// while install rewrites a file that differs in any byte.
TEST_F(NativeHostInstallerTest, IsCurrentComparesNameHostAndOriginsOnly)
{
    using Edit = std::function<void(QJsonObject &)>;
    struct Case {
        const char *name;
        Edit edit;
        bool current;
    };
    const QStringList origins = BrowserIdentity::allowedOrigins();
    const std::vector<Case> cases = {
        {"extra key", [](QJsonObject &o) { o.insert(QStringLiteral("extra"), 1); }, true},
        {"other description", [](QJsonObject &o) { o.insert(QStringLiteral("description"), QStringLiteral("x")); },
         true},
        {"swapped origins",
         [&](QJsonObject &o) {
             // The same two origins in the other order are not current: they are compared as a
             // list, not as a set.
             o.insert(QStringLiteral("allowed_origins"), QJsonArray{origins[1], origins[0]});
         },
         false},
        {"one origin", [&](QJsonObject &o) { o.insert(QStringLiteral("allowed_origins"), QJsonArray{origins[0]}); },
         false},
        {"origin not a string",
         [&](QJsonObject &o) {
             o.insert(QStringLiteral("allowed_origins"), QJsonArray{origins[0], 7});
         },
         false},
        {"other name", [](QJsonObject &o) { o.insert(QStringLiteral("name"), QStringLiteral("other.host")); }, false},
        {"path not a string", [](QJsonObject &o) { o.insert(QStringLiteral("path"), 3); }, false},
        {"moved application", [](QJsonObject &o) { o.insert(QStringLiteral("path"), QStringLiteral("/old/Host")); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Installing anew undoes the previous row's edit, so each row starts from correct files.
        NativeHostInstaller::install(m_host);
        // Only Chromium's copy is edited: both must be current.
        const QString path = NativeHostInstaller::manifestURLs().at(1);
        QJsonObject object = read(path);
        c.edit(object);
        write(path, object);
        EXPECT_EQ(NativeHostInstaller::isCurrent(m_host), c.current);
    }
}

TEST_F(NativeHostInstallerTest, DamagedOrStaleManifestsAreReplaced)
{
    NativeHostInstaller::install(m_host);
    const QString chrome = NativeHostInstaller::manifestURL();
    // Three kinds of damage: JSON cut off in the middle, valid JSON that is no object, and an
    // empty file. In each case isCurrent must answer false without throwing, and install must
    // repair the file.
    for (const QByteArray &bytes : {QByteArray("{\"name\": "), QByteArray("[1, 2]"), QByteArray()}) {
        writeFileBytes(chrome, bytes);
        EXPECT_FALSE(NativeHostInstaller::isCurrent(m_host)) << bytes.constData();
        NativeHostInstaller::install(m_host);
        EXPECT_TRUE(NativeHostInstaller::isCurrent(m_host));
    }
    // The application moved: the manifests name the old host until install runs from the new place.
    const QString moved = makeHost(QStringLiteral("moved/QuillonBrowserHost"));
    // The files are intact but name the old host, so the answer depends on the host that is asked
    // about.
    EXPECT_FALSE(NativeHostInstaller::isCurrent(moved));
    NativeHostInstaller::install(moved);
    EXPECT_TRUE(NativeHostInstaller::isCurrent(moved));
    // A host that lost its execute bit is not current either.
    QFile::setPermissions(moved, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(NativeHostInstaller::isCurrent(moved));
}

// Manifests that are already right are left as they are (a start waits for no disk); one that differs in a byte
// or in who may read it is written again.
TEST_F(NativeHostInstallerTest, RightManifestsAreLeftAlone)
{
    // The inode number identifies the file itself: a manifest replaced by a new file would show
    // another number even with equal contents. A failed stat gives 0.
    const auto inode = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    NativeHostInstaller::install(m_host);
    const QString chrome = NativeHostInstaller::manifestURLs().at(0);
    const QString chromium = NativeHostInstaller::manifestURLs().at(1);
    const QByteArray right = readFileBytes(chrome);
    const ino_t chromeFile = inode(chrome);
    const ino_t chromiumFile = inode(chromium);
    NativeHostInstaller::install(m_host);
    EXPECT_EQ(inode(chrome), chromeFile);
    EXPECT_EQ(inode(chromium), chromiumFile);

    QByteArray changed = right;
    // Turns "stdio" into "Stdio": the length stays the same and the JSON remains valid, so only a
    // comparison of the bytes can notice it.
    changed[changed.indexOf("stdio")] = 'S';
    writeFileBytes(chromium, changed);
    // The other copy keeps its correct bytes and only becomes readable for others, so the two
    // reasons for rewriting are tested on separate files.
    QFile::setPermissions(chrome, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    NativeHostInstaller::install(m_host);
    // Both copies are compared with bytes taken from Chrome's, so the two manifests must also be
    // identical to each other.
    for (const QString &path : {chrome, chromium}) {
        EXPECT_EQ(readFileBytes(path), right) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
            << path.toStdString();
    }
}

TEST_F(NativeHostInstallerTest, MissingHostWritesNothing)
{
    const QString notExecutable = m_dir.filePath(QStringLiteral("plain"));
    writeFileBytes(notExecutable, "data");
    // One host does not exist and the other exists without an execute bit; both count as missing.
    for (const QString &host : {m_dir.filePath(QStringLiteral("absent/QuillonBrowserHost")), notExecutable}) {
        try {
            NativeHostInstaller::install(host);
            FAIL() << "no error";
        } catch (const NativeHostInstallError &error) {
            EXPECT_EQ(error.kind(), NativeHostInstallError::Kind::helperMissing);
            EXPECT_EQ(error.message(), QStringLiteral("安装包里缺少浏览器 Helper：") + host);
        }
    }
    // The host is checked before anything is created, so not even the configuration folder may
    // appear.
    EXPECT_FALSE(QFileInfo::exists(m_config));
}

TEST_F(NativeHostInstallerTest, UnwritableFolderIsThrownAfterTheOtherManifestIsWritten)
{
    // A plain file takes the place of the first browser's folder, so creating its manifest must
    // fail. The second must be written all the same, and the error thrown only after that.
    writeFileBytes(m_config + QStringLiteral("/google-chrome"), "a file where the folder belongs");
    EXPECT_THROW(NativeHostInstaller::install(m_host), NativeHostInstallError);
    EXPECT_TRUE(QFileInfo::exists(NativeHostInstaller::manifestURLs().at(1)));
    EXPECT_FALSE(NativeHostInstaller::isCurrent(m_host));
}

TEST(BrowserIdentityTest, FirstExtensionIdIsDerivedFromTheKeptPublicKey)
{
    const QByteArray key = QByteArray::fromBase64(BrowserIdentity::extensionPublicKey().toLatin1());
    // fromBase64 skips characters it cannot decode instead of failing, so the length check catches
    // an empty or badly cut key.
    ASSERT_GT(key.size(), 200);
    // An extension id comes from the first 16 bytes of the key's SHA-256, which are 32 hex digits.
    QByteArray id = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
    // Shifts the hex digits 0 to f onto the letters a to p: "0" becomes "a", "9" becomes "j", "a"
    // becomes "k" and "f" becomes "p".
    for (char &c : id)
        c = char('a' + (c <= '9' ? c - '0' : c - 'a' + 10));
    const QStringList origins = BrowserIdentity::allowedOrigins();
    ASSERT_EQ(origins.size(), 2);
    EXPECT_EQ(origins[0], QStringLiteral("chrome-extension://") + QString::fromLatin1(id) + QLatin1Char('/'));
    // The second origin has no key here to derive it from, so only its form is checked: 32 letters
    // from a to p and the closing slash.
    const QRegularExpression shape(QStringLiteral("^chrome-extension://[a-p]{32}/$"));
    EXPECT_TRUE(shape.match(origins[1]).hasMatch()) << origins[1].toStdString();
    EXPECT_NE(origins[0], origins[1]);
}

} // namespace
