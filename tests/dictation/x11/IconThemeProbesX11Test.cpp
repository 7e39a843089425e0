#include "DictationAppHarness.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "platform/linux/X11Connection.h"
#include "support/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file checks of this process under one folder, counted while asked: the calls with which Qt's icon loader looks
// for an icon file in a theme folder (stat, statx, access). Defined in the test program, they stand in front of the C
// library's for Qt's own calls too.
namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_probes{0};
char g_folder[1024] = {};

void note(const char *path)
{
    if (g_counting.load(std::memory_order_relaxed) && path && g_folder[0] && std::strstr(path, g_folder))
        g_probes.fetch_add(1, std::memory_order_relaxed);
}

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int statx(int dirfd, const char *__restrict path, int flags, unsigned int mask,
                                                 struct statx *__restrict buffer) __THROW
{
    static const auto next = real<int (*)(int, const char *, int, unsigned int, struct statx *)>("statx");
    note(path);
    return next(dirfd, path, flags, mask, buffer);
}

__attribute__((visibility("default"))) int stat64(const char *__restrict path, struct stat64 *__restrict buffer) __THROW
{
    static const auto next = real<int (*)(const char *, struct stat64 *)>("stat64");
    note(path);
    return next(path, buffer);
}

__attribute__((visibility("default"))) int lstat64(const char *__restrict path,
                                                   struct stat64 *__restrict buffer) __THROW
{
    static const auto next = real<int (*)(const char *, struct stat64 *)>("lstat64");
    note(path);
    return next(path, buffer);
}

__attribute__((visibility("default"))) int access(const char *path, int mode) __THROW
{
    static const auto next = real<int (*)(const char *, int)>("access");
    note(path);
    return next(path, mode);
}

} // extern "C"

// An icon theme as programs installed per user leave one: a folder of many size folders with no icon-theme.cache,
// the theme the desktop names. A dictation through the composed application (the main window opened once and hidden,
// so its home page and its cards exist) asks that folder nothing: the windows and the tray icon draw our own symbols,
// and nothing the user does not see is rebuilt while the dictation runs.
TEST(IconThemeProbesX11Test, ADictationLooksIntoNoIconFolder)
{
    QTemporaryDir icons;
    ASSERT_TRUE(icons.isValid());
    const QString theme = icons.filePath(QStringLiteral("quillon-probe-theme"));
    QStringList directories;
    for (int size : {8, 16, 22, 24, 32, 48, 64, 96, 128, 256})
        for (const char *context : {"actions", "apps", "devices", "emblems", "mimetypes", "places", "status"})
            directories.append(QStringLiteral("%1x%1/%2").arg(size).arg(QString::fromLatin1(context)));
    ASSERT_TRUE(QDir().mkpath(theme));
    QString index = QStringLiteral("[Icon Theme]\nName=Probe\nInherits=hicolor\nDirectories=") +
                    directories.join(QLatin1Char(',')) + QStringLiteral("\n");
    for (const QString &directory : directories) {
        ASSERT_TRUE(QDir(theme).mkpath(directory));
        index +=
            QStringLiteral("\n[%1]\nSize=%2\nType=Fixed\n").arg(directory, directory.section(QLatin1Char('x'), 0, 0));
    }
    QFile file(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(index.toUtf8());
    file.close();
    ASSERT_FALSE(QFile::exists(theme + QStringLiteral("/icon-theme.cache")));
    const QByteArray folder = QFile::encodeName(theme);
    ASSERT_LT(folder.size(), qsizetype(sizeof g_folder));
    std::memcpy(g_folder, folder.constData(), size_t(folder.size()) + 1);

    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths(QStringList{icons.path()} + searchPaths);
    QIcon::setThemeName(QStringLiteral("quillon-probe-theme"));
    // The counter sees Qt's own look-ups: one the test makes itself must count.
    g_counting = true;
    Q_UNUSED(QIcon::hasThemeIcon(QStringLiteral("quillon-no-such-icon")));
    g_counting = false;
    ASSERT_GT(g_probes.load(), 0) << "the counter does not see the icon loader's file checks";
    g_probes = 0;

    {
        DictationAppHarness h;
        if (const std::optional<QString> failure = h.start())
            FAIL() << failure->toStdString();
        // A user who finished the guide opened the window once and closed it; the target is in front again.
        h.app().settings().setValue(QStringLiteral("onboarding.shown"), true);
        h.app().showMainWindow();
        drainEvents();
        ASSERT_TRUE(pumpUntil([] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *w) { return w->isVisible(); });
        }));
        for (QWidget *window : QApplication::topLevelWidgets())
            window->hide();
        drainEvents();
        X11Connection x;
        ASSERT_TRUE(x11test::activateProcess(x, h.targetPid()));

        g_counting = true;
        for (int i = 0; i < 2; ++i) {
            if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kPolished)) {
                g_counting = false;
                FAIL() << failure->toStdString();
            }
        }
        g_counting = false;
        EXPECT_EQ(g_probes.load(), 0) << "file checks in the icon folder during two dictations";
    }
    QIcon::setThemeName(themeName);
    QIcon::setThemeSearchPaths(searchPaths);
}
