#include "TestUtil.h"

#include "TestClock.h"

#include "app/LaunchOptions.h"
#include "app/TrayFallback.h"
#include "app/SingleInstance.h"
#include "app/UrlSchemeRegistration.h"
#include "ui/main-window/components/BrandMark.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QStandardPaths>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(LaunchOptionsTest, OnlyADefaultLaunchOrAMissingTrayOpensTheWindow)
{
    struct Case {
        QStringList arguments;
        LaunchWindow withTray;
        LaunchWindow withoutTray;
    };
    const Case cases[] = {
        {{}, LaunchWindow::now, LaunchWindow::now},
        {{"--unknown"}, LaunchWindow::now, LaunchWindow::now},
        {{"--login-item"}, LaunchWindow::none, LaunchWindow::withoutTrayAfterGrace},
        {{"--login-item", "quillon://agent?goal=x"}, LaunchWindow::none, LaunchWindow::withoutTrayAfterGrace},
        {{"quillon://agent?goal=x"}, LaunchWindow::none, LaunchWindow::now},
    };
    for (const Case &c : cases) {
        const LaunchOptions options = LaunchOptions::parse(c.arguments);
        EXPECT_EQ(options.launchWindow(true), c.withTray) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(options.launchWindow(false), c.withoutTray) << c.arguments.join(' ').toStdString();
    }
    EXPECT_EQ(LaunchOptions::parse({"--login-item", "quillon://x", "-v"}).urls, QStringList{"quillon://x"});
}

// At login the panel starts alongside Quillon: the window waits out the grace for a tray, on the clock.
TEST(TrayFallbackTest, ALoginStartWithoutATrayOpensTheWindowAfterTheGraceUnlessATrayComes)
{
    using std::chrono::milliseconds;
    const milliseconds grace = TrayFallback::kLoginGrace;
    struct Case {
        const char *name;
        QStringList arguments;
        bool trayAtStart;
        std::optional<milliseconds> trayComesAfter;
        int openedAtStart;
        int openedInTheEnd;
    };
    const Case cases[] = {
        {"plain start with a tray", {}, true, std::nullopt, 1, 1},
        {"plain start without a tray", {}, false, std::nullopt, 1, 1},
        {"login with a tray", {"--login-item"}, true, std::nullopt, 0, 0},
        {"login, no tray ever", {"--login-item"}, false, std::nullopt, 0, 1},
        {"login, the tray comes within the grace", {"--login-item"}, false, grace - milliseconds(1), 0, 0},
        {"login, the tray comes after the grace", {"--login-item"}, false, grace + milliseconds(1), 0, 1},
        {"a link without a tray", {"quillon://agent?goal=x"}, false, std::nullopt, 1, 1},
        {"a link with a tray", {"quillon://agent?goal=x"}, true, std::nullopt, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        int opened = 0;
        TrayFallback fallback(clock, [&] { ++opened; });
        fallback.launch(LaunchOptions::parse(c.arguments), c.trayAtStart);
        EXPECT_EQ(opened, c.openedAtStart);
        if (c.trayComesAfter) {
            clock.advance(*c.trayComesAfter);
            fallback.trayPresenceChanged(true);
        } else {
            clock.advance(grace - milliseconds(1));
            EXPECT_EQ(opened, c.openedAtStart) << "opened before the panel had its grace";
        }
        clock.advance(std::chrono::hours(1));
        EXPECT_EQ(opened, c.openedInTheEnd);
    }
}

TEST(LaunchOptionsTest, RoutesOnTheRawScheme)
{
    const std::pair<const char *, UrlRoute> cases[] = {
        {"quillon://agent?goal=x", UrlRoute::agent},
        {"quillon://user@agent:80/?goal=x", UrlRoute::agent},
        {"quillon://auth/callback?code=1&state=2", UrlRoute::account},
        {"quillon:", UrlRoute::account},
        {"quillon://AGENT?goal=x", UrlRoute::account},
        {"quillon://agentx", UrlRoute::account},
        {"QUILLON://agent?goal=x", UrlRoute::ignore},
        {"https://agent?goal=x", UrlRoute::ignore},
        {"agent?goal=x", UrlRoute::ignore},
        {"", UrlRoute::ignore},
    };
    for (const auto &[url, route] : cases)
        EXPECT_EQ(routeURL(url), route) << url;
}

TEST(SingleInstanceTest, MalformedFramesAreRejectedWithAReason)
{
    const QByteArray good = RelayFrame::encode({"quillon://agent?goal=好", ""});
    EXPECT_EQ(RelayFrame::decode(good).arguments, (QStringList{"quillon://agent?goal=好", ""}));

    const auto framed = [](const QByteArray &payload) -> QByteArray {
        QByteArray frame(4, '\0');
        qToBigEndian<quint32>(quint32(payload.size()), frame.data());
        return frame + payload;
    };
    QByteArray oversized(4, '\0');
    qToBigEndian<quint32>(quint32(RelayFrame::kMaxPayload + 1), oversized.data());
    struct Case {
        const char *name;
        QByteArray bytes;
        RelayFrame::Status status;
    };
    const Case cases[] = {
        {"empty", {}, RelayFrame::Status::incomplete},
        {"half a header", QByteArray(2, '\0'), RelayFrame::Status::incomplete},
        {"truncated payload", good.left(good.size() - 1), RelayFrame::Status::incomplete},
        {"oversized", oversized, RelayFrame::Status::bad},
        {"trailing bytes", good + "x", RelayFrame::Status::bad},
        {"not JSON", framed("quillon://x"), RelayFrame::Status::bad},
        {"an object", framed("{\"a\":1}"), RelayFrame::Status::bad},
        {"a number inside", framed("[\"a\",1]"), RelayFrame::Status::bad},
        {"empty list", framed("[]"), RelayFrame::Status::ok},
    };
    for (const Case &c : cases) {
        const RelayFrame frame = RelayFrame::decode(c.bytes);
        EXPECT_EQ(frame.status, c.status) << c.name;
        EXPECT_EQ(frame.status == RelayFrame::Status::bad, !frame.error.isEmpty()) << c.name;
    }
}

TEST(SingleInstanceTest, SecondStartHandsOverItsArgumentsAndBadPeersRelayNothing)
{
    EXPECT_EQ(SingleInstance::relay({"x"}, 200), SingleInstance::RelayResult::noInstance);
    // A socket left by a crashed instance is replaced.
    QDir().mkpath(QFileInfo(SingleInstance::socketPath()).path());
    writeFileBytes(SingleInstance::socketPath(), "stale");

    SingleInstance instance;
    ASSERT_TRUE(instance.listen());
    instance.serve();
    EXPECT_EQ(QFile::permissions(QFileInfo(SingleInstance::socketPath()).path()),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ExeUser);
    QSignalSpy received(&instance, &SingleInstance::argumentsReceived);

    QLocalSocket bad;
    bad.connectToServer(SingleInstance::socketPath());
    ASSERT_TRUE(bad.waitForConnected(2000));
    bad.write(QByteArray("\0\0\0\x05[1,2]", 9));
    bad.flush();
    ASSERT_TRUE(pumpUntil([&] { return bad.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(received.count(), 0);

    // The relaying side blocks, so it runs in a thread of its own here as it runs in its own process in life.
    SingleInstance::RelayResult result = SingleInstance::RelayResult::failed;
    std::unique_ptr<QThread> client(QThread::create([&] { result = SingleInstance::relay({}); }));
    client->start();
    ASSERT_TRUE(pumpUntil([&] { return client->isFinished(); }));
    EXPECT_EQ(result, SingleInstance::RelayResult::relayed);
    // The receipt comes from the socket's own thread; the arguments reach the main thread's turn after it.
    ASSERT_TRUE(pumpUntil([&] { return received.count() > 0; }));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{});
}

TEST(SingleInstanceTest, ALongLinkIsHandedOverWholeAndAFailureIsWorded)
{
    SingleInstance instance;
    ASSERT_TRUE(instance.listen());
    instance.serve();
    QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
    // Far beyond the old 64 KiB: a goal at its limit and 2 MB of other query items, which the handler ignores (more
    // than one argument can carry; a debug build may need more than the usual 3 s to encode and parse it).
    const QString link = "quillon://agent?goal=" + QString(16384, u'a') + "&pad=" + QString(2'000'000, u'b');
    SingleInstance::RelayResult result = SingleInstance::RelayResult::failed;
    std::unique_ptr<QThread> client(
        QThread::create([&] { result = SingleInstance::relay({link, "\"\x01"}, 20000); }));
    client->start();
    ASSERT_TRUE(pumpUntil([&] { return client->isFinished(); }, 10000));
    EXPECT_EQ(result, SingleInstance::RelayResult::relayed);
    // The receipt comes from the socket's own thread; the arguments reach the main thread's turn after it.
    ASSERT_TRUE(pumpUntil([&] { return received.count() > 0; }));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), (QStringList{link, "\"\x01"}));

    using Result = SingleInstance::RelayResult;
    EXPECT_EQ(SingleInstance::relayFailureMessage({"quillon://agent?goal=x"}, Result::failed),
              "Quillon 已在运行，但没有接收这个链接，链接未能打开。请稍后再打开一次。");
    EXPECT_EQ(SingleInstance::relayFailureMessage({}, Result::failed), "Quillon 已在运行，但没有回应。请稍后再试。");
    const QString folder = SingleInstance::guardPath();
    EXPECT_EQ(SingleInstance::relayFailureMessage({"quillon://agent?goal=x"}, Result::unreachable),
              "Quillon 已在运行，但无法联系到它，链接未能打开：它没能在运行时目录（" + folder +
                  "）里建立套接字，这个目录可能已满。请腾出空间后退出 Quillon 再启动。");
    EXPECT_EQ(SingleInstance::relayFailureMessage({}, Result::unreachable),
              "Quillon 已在运行，但无法联系到它：它没能在运行时目录（" + folder +
                  "）里建立套接字，这个目录可能已满。请腾出空间后退出 Quillon 再启动。");
}

// The program is quoted only where a reserved character of desktop entries needs it: openers that take the first word
// as it stands (xdg-open on a desktop it does not know) run a plain path, and a path with spaces or shell characters
// stays one word for those that unquote. A literal % is doubled either way; a line break or a tab is escaped.
TEST(UrlSchemeRegistrationTest, TheProgramIsQuotedOnlyWhereItsPathNeedsIt)
{
    struct Case {
        QString path;
        QString exec;
    };
    const QList<Case> cases{
        {"/usr/bin/Quillon3", "/usr/bin/Quillon3 %u"},
        {"/opt/Quillon-3.0_x+y=z,@:/Quillon3", "/opt/Quillon-3.0_x+y=z,@:/Quillon3 %u"},
        {"/home/张三/应用/Quillon3", "/home/张三/应用/Quillon3 %u"},
        {"/opt/100%/Quillon3", "/opt/100%%/Quillon3 %u"},
        {"/opt/Quillon 3/bin/Quillon3", "\"/opt/Quillon 3/bin/Quillon3\" %u"},
        {"/a\"b$c`d\\e%f", "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\" %u"},
        {"/a\nb\tc", "\"/a\\nb\\tc\" %u"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UrlSchemeRegistration::execLine(c.path), c.exec) << c.path.toStdString();
    // Each reserved character alone makes the path quoted.
    for (const QChar reserved : QStringLiteral("'><~|&;*?#()"))
        EXPECT_EQ(UrlSchemeRegistration::execLine(QStringLiteral("/opt/a%1b/Quillon3").arg(reserved)),
                  QStringLiteral("\"/opt/a%1b/Quillon3\" %u").arg(reserved));
}

TEST(UrlSchemeRegistrationTest, DesktopEntryNamesTheProgramAndKeepsOtherHandlers)
{
    EXPECT_EQ(UrlSchemeRegistration::withDefaultHandler(""),
              "[Default Applications]\nx-scheme-handler/quillon=quillon.desktop\n");
    const QString existing = "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n"
                             "x-scheme-handler/quillon=old.desktop\nx-scheme-handler/http=firefox.desktop\n";
    EXPECT_EQ(UrlSchemeRegistration::withDefaultHandler(existing),
              "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n"
              "x-scheme-handler/quillon=quillon.desktop\nx-scheme-handler/http=firefox.desktop\n");

    QString error;
    ASSERT_TRUE(UrlSchemeRegistration::install("/usr/bin/Quillon3", BrandMark::applicationIconPng(), &error)) << error.toStdString();
    const QString entry = QString::fromUtf8(readFileBytes(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications/quillon.desktop"));
    EXPECT_TRUE(entry.contains("Exec=/usr/bin/Quillon3 %u\n"));
    EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/quillon;\n"));

    // Each start installs again: an entry that is already right is left alone, one that is not is rewritten.
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications/quillon.desktop";
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t first = inode();
    ASSERT_TRUE(UrlSchemeRegistration::install("/usr/bin/Quillon3", BrandMark::applicationIconPng(), &error)) << error.toStdString();
    EXPECT_EQ(inode(), first) << "an entry that is already right is not written again";
    ASSERT_TRUE(UrlSchemeRegistration::install("/opt/Quillon3", BrandMark::applicationIconPng(), &error)) << error.toStdString();
    EXPECT_TRUE(QString::fromUtf8(readFileBytes(path)).contains("Exec=/opt/Quillon3 %u\n"));
}

// Browsers hand an unknown scheme to xdg-open, which on a desktop it does not know (none named, LXQt's, UKUI's, a bare
// window manager's) runs the entry's Exec itself, taking its first word as the program: the registered handler gets
// the link whole there. The program is a stand-in at a plain path that writes the link it got to a file.
TEST(UrlSchemeRegistrationTest, XdgOpenOnADesktopItDoesNotKnowHandsTheLinkToTheProgram)
{
    const QString xdgOpen = QStandardPaths::findExecutable("xdg-open");
    if (xdgOpen.isEmpty())
        GTEST_SKIP() << "xdg-open is missing (xdg-utils, scripts/setup --tests)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath("bin/Quillon3");
    const QString received = dir.filePath("received");
    writeFileBytes(program, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n")
                                .arg(received)
                                .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        // The registration writes where the desktop looks: this test's own data and configuration folders.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
        QString error;
        const bool installed = UrlSchemeRegistration::install(program, BrandMark::applicationIconPng(), &error);
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_CONFIG_HOME", configHome);
        ASSERT_TRUE(installed) << error.toStdString();
    }
    const QString link = QStringLiteral("quillon://auth/callback?code=a%20b&state=7");
    for (const char *desktop : {"", "LXQt", "UKUI"}) {
        SCOPED_TRACE(desktop);
        QFile::remove(received);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *hint : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "BROWSER",
                                 "WAYLAND_DISPLAY"})
            env.remove(hint);
        if (*desktop)
            env.insert("XDG_CURRENT_DESKTOP", desktop);
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        // No other handler of the machine's can answer in its place.
        env.insert("XDG_DATA_DIRS", dir.filePath("none"));
        env.insert("XDG_CONFIG_DIRS", dir.filePath("none"));
        // xdg-open looks for a handler only where it sees a display; the name is all it looks at.
        if (env.value("DISPLAY").isEmpty())
            env.insert("DISPLAY", ":0");
        QProcess open;
        open.setProcessEnvironment(env);
        open.setProcessChannelMode(QProcess::MergedChannels);
        open.start(xdgOpen, {link});
        ASSERT_TRUE(open.waitForFinished(60000)) << "xdg-open did not end";
        EXPECT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
        EXPECT_EQ(QString::fromUtf8(readFileBytes(received)), link) << open.readAll().toStdString();
    }
}

// The entry is the one every window names as its application's: task bars show a window under the entry's name and
// icon, and UKUI's shows no button at all for a window whose entry is hidden. So the entry is shown, names Quillon,
// its icon (a file beside it that loads) and the windows' class; a changed icon is written again.
TEST(UrlSchemeRegistrationTest, TheEntryGivesTaskBarsQuillonsNameAndIcon)
{
    QString error;
    const QByteArray png = BrandMark::applicationIconPng();
    ASSERT_TRUE(UrlSchemeRegistration::install("/usr/bin/Quillon3", png, &error)) << error.toStdString();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications/" +
                         UrlSchemeRegistration::kDesktopFileName;
    QHash<QString, QString> keys;
    bool inEntry = false;
    for (const QString &line : QString::fromUtf8(readFileBytes(path)).split(u'\n')) {
        if (line.startsWith(u'['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.contains(u'='))
            keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    }
    EXPECT_EQ(keys.value("Type"), "Application");
    EXPECT_EQ(keys.value("Name"), "Quillon");
    EXPECT_NE(keys.value("NoDisplay", "false"), "true") << "a hidden entry gets no task-bar button on UKUI";
    EXPECT_NE(keys.value("Hidden", "false"), "true");
    EXPECT_EQ(keys.value("StartupWMClass"), UrlSchemeRegistration::kWindowClass);
    const QString icon = keys.value("Icon");
    ASSERT_FALSE(icon.isEmpty()) << "the entry names no icon";
    EXPECT_TRUE(QDir::isAbsolutePath(icon)) << icon.toStdString();
    EXPECT_EQ(icon, UrlSchemeRegistration::iconPath());
    EXPECT_EQ(readFileBytes(icon), png);
    // The file is the icon the windows carry, as drawn at its largest size.
    const QImage image(icon);
    const QImage drawn = BrandMark::applicationIcon().pixmap(QSize(128, 128)).toImage();
    ASSERT_EQ(drawn.size(), QSize(128, 128));
    EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), drawn.convertToFormat(QImage::Format_ARGB32))
        << "the icon file is not Quillon's icon as drawn";

    // Another icon (a new version's) replaces the file.
    QImage other(16, 16, QImage::Format_ARGB32);
    other.fill(Qt::red);
    QByteArray otherPng;
    QBuffer buffer(&otherPng);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(other.save(&buffer, "PNG"));
    ASSERT_TRUE(UrlSchemeRegistration::install("/usr/bin/Quillon3", otherPng, &error)) << error.toStdString();
    EXPECT_EQ(readFileBytes(icon), otherPng);
}
