/*
 * Checks how Linux desktop entries turn into application names, identifiers and start commands.
 * The fixture points the XDG variables at a temporary tree; a test writes .desktop and
 * mimeapps.list files there, then asks the catalog, the desktop services or the window names about
 * them. The catalog reads the changed files at the next question, while DesktopEntryNames reads on
 * a worker, so its tests wait for that read before they expect new names. The tests about windows
 * feed made-up window lists, ordered front to back, through FakeWindowSystem.
 */
#include "FakeWindowSystem.h"
#include "TestUtil.h"

#include "platform/ApplicationAliases.h"
#include "platform/linux/DesktopEntryNames.h"
#include "platform/linux/LinuxAppCatalog.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "support/QueueFuture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Points every XDG folder into a temporary tree for the test's lifetime.
class LinuxAppCatalogTest : public ::testing::Test {
protected:
    // The members, catalog included, are built before this body redirects the variables. That
    // works because the catalog looks the folders up when it is asked, not when it is made.
    LinuxAppCatalogTest()
    {
        // An unset variable is saved as nullopt and an empty one as an empty value, so the
        // destructor can tell unsetting from restoring an empty string.
        for (const char *name : kVariables)
            m_saved.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/home-data")).toUtf8());
        qputenv("XDG_DATA_DIRS", (root.path() + QStringLiteral("/system-data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/home-config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root.path() + QStringLiteral("/system-config")).toUtf8());
        // The desktop's name can select desktop-specific mimeapps lists and entries, so without
        // this the results could depend on the session that runs the tests.
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    // This body runs before the members are destroyed, so the environment no longer points into
    // the temporary tree when that tree is removed.
    ~LinuxAppCatalogTest() override
    {
        for (qsizetype i = 0; i < m_saved.size(); ++i)
            if (m_saved[i])
                qputenv(kVariables[i], *m_saved[i]);
            else
                qunsetenv(kVariables[i]);
    }

    // The first path component picks the XDG folder: "home-data/applications/x.desktop" is the
    // user's entry, "system-data/applications/x.desktop" the system's.
    void write(const QString &relativePath, const QByteArray &bytes)
    {
        writeFileBytes(root.path() + u'/' + relativePath, bytes);
    }
    // The keys land inside the main group, between a leading comment and an action group. Both
    // surroundings are bait: a parser that ignores group borders would take "Wrong" as the name.
    static QByteArray entry(const QByteArray &keys)
    {
        return "# comment\n[Desktop Entry]\nType=Application\nExec=true\n" + keys +
               "\n[Desktop Action new]\nName=Wrong\n";
    }

    // The order matters: m_saved holds its values by the same index. A variable the fixture
    // changes has to be listed here to be restored.
    static constexpr const char *kVariables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                                 "XDG_CURRENT_DESKTOP"};
    // Declared ahead of the catalog so that the folder outlives it.
    QTemporaryDir root;
    FakeWindowSystem noWindows;
    LinuxAppCatalog catalog{noWindows};

private:
    // Runs parallel to kVariables; nullopt marks a variable that was not set.
    QList<std::optional<QByteArray>> m_saved;
};

// Flattens each application to "id=name", so one list comparison checks ids, names and order
// together.
QStringList namesOf(const QList<InstalledApplication> &apps)
{
    QStringList names;
    for (const InstalledApplication &app : apps)
        names.append(app.id + QStringLiteral("=") + app.name);
    return names;
}

} // namespace

TEST_F(LinuxAppCatalogTest, VisibleEntriesAndTheHttpsHandlerGiveTheNames)
{
    // The catalog's list is expected to carry the plain Name, "Firefox", although a zh_CN name is
    // present; the running applications further down use the translated one.
    write(QStringLiteral("home-data/applications/firefox.desktop"), entry("Name=Firefox\nName[zh_CN]=火狐浏览器"));
    // Three rules in one entry: the subfolder joins the id with a dash (graphics-gimp.desktop),
    // blanks around "=" and at the end are dropped, and the escape \s becomes a space.
    write(QStringLiteral("home-data/applications/graphics/gimp.desktop"), entry("Name = GNU\\sImage Editor "));
    write(QStringLiteral("home-data/applications/helper.desktop"), entry("Name=Helper\nNoDisplay=true"));

    EXPECT_EQ(namesOf(catalog.installedApplications()),
              (QStringList{"firefox.desktop=Firefox", "graphics-gimp.desktop=GNU Image Editor"}));
    EXPECT_EQ(catalog.defaultBrowserName(), std::nullopt) << "no mimeapps.list yet";

    // helper.desktop stands under Added Associations, which does not set a default, so it must not
    // be chosen. In the default list missing.desktop has no entry and is passed over, which leaves
    // firefox.desktop.
    write(QStringLiteral("home-config/mimeapps.list"),
          "[Added Associations]\nx-scheme-handler/https=helper.desktop;\n"
          "[Default Applications]\nx-scheme-handler/https=missing.desktop;firefox.desktop;\n");
    EXPECT_EQ(catalog.defaultBrowserName(), QStringLiteral("Firefox"));
}

TEST_F(LinuxAppCatalogTest, TheUsersEntriesHideTheSystemsOnes)
{
    // The same id exists in both trees with different names, so the result shows which copy was
    // read.
    write(QStringLiteral("system-data/applications/firefox.desktop"), entry("Name=系统的 Firefox"));
    write(QStringLiteral("system-data/applications/gone.desktop"), entry("Name=Gone"));
    write(QStringLiteral("system-data/applications/chromium.desktop"), entry("Name=Chromium"));
    // A link is no application, so this entry must not show up in the list although it has a name.
    write(QStringLiteral("system-data/applications/notes.desktop"), "[Desktop Entry]\nType=Link\nName=Notes\n");
    write(QStringLiteral("home-data/applications/firefox.desktop"), entry("Name=Firefox"));
    // Hidden=true in the user's folder counts as deleted: it removes the system's visible entry of
    // the same id as well, instead of letting it show through.
    write(QStringLiteral("home-data/applications/gone.desktop"), entry("Name=Gone\nHidden=true"));

    EXPECT_EQ(namesOf(catalog.installedApplications()),
              (QStringList{"chromium.desktop=Chromium", "firefox.desktop=Firefox"}));

    // The user's own choice wins over the system's; a deleted (Hidden) handler gives way to the next file's.
    write(QStringLiteral("system-data/applications/mimeapps.list"),
          "[Default Applications]\nx-scheme-handler/https=chromium.desktop\n");
    // gone.desktop is masked by the user's hidden copy, so this list yields no browser and the
    // search goes on to the system's list, which names Chromium.
    write(QStringLiteral("home-config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=gone.desktop\n");
    EXPECT_EQ(catalog.defaultBrowserName(), QStringLiteral("Chromium"));
    // The http line names another browser on purpose: the https handler alone decides, so the
    // answer is Firefox and not Chromium.
    write(QStringLiteral("home-config/mimeapps.list"),
          "[Default Applications]\nx-scheme-handler/http=chromium.desktop\nx-scheme-handler/https=firefox.desktop\n");
    EXPECT_EQ(catalog.defaultBrowserName(), QStringLiteral("Firefox"));
}

// execArguments splits the line itself, without a shell. Quotes keep blanks together, a backslash
// inside them frees the next character, and "%%" becomes "%", so 100%% gives "100%". An unclosed
// quote gives nullopt, and so does a line with no program left, such as "  %U " once its field
// code is dropped.
TEST(LinuxAppCatalogExecTest, ExecFollowsTheQuotingRulesAndDropsFieldCodes)
{
    const struct {
        const char *exec;
        std::optional<QStringList> expected;
    } cases[] = {
        {"firefox %u", QStringList{"firefox"}},
        {"gimp-2.10 %U --new %f %F %i %c %k", QStringList{"gimp-2.10", "--new"}},
        {"\"/opt/My App/run\" --title \"a \\\"b\\\" \\$c\" 100%%",
         QStringList{"/opt/My App/run", "--title", "a \"b\" $c", "100%"}},
        {"sh -c \"rm -rf ~; echo\"", QStringList{"sh", "-c", "rm -rf ~; echo"}},
        {"editor \"unterminated", std::nullopt},
        {"  %U ", std::nullopt},
        {"", std::nullopt},
    };
    // Each failure prints its Exec line, because the loop gives the cases no other label.
    for (const auto &c : cases)
        EXPECT_EQ(LinuxAppCatalog::execArguments(QString::fromUtf8(c.exec)), c.expected) << c.exec;
}

TEST_F(LinuxAppCatalogTest, InstalledAppsAreFoundByIdentifierAndByNameSystemFolderFirst)
{
    // Known under two identifiers below: its own desktop id and the macOS Finder's, which is
    // mapped to this file manager.
    write(QStringLiteral("system-data/applications/org.gnome.Nautilus.desktop"), entry("Name=Files"));
    write(QStringLiteral("system-data/applications/foobar.desktop"), entry("Name=Foo Bar"));
    write(QStringLiteral("home-data/applications/foo.desktop"), entry("Name=Foo"));
    write(QStringLiteral("home-data/applications/zed.desktop"), entry("Name=Zed Editor"));

    // Turns a missing application into "-", so found and not found compare as plain strings.
    const auto name = [](const std::optional<InstalledApplication> &app) {
        return app ? app->name : QStringLiteral("-");
    };
    EXPECT_EQ(name(catalog.installedByIdentifier(QStringLiteral("com.apple.finder"))), QStringLiteral("Files"));
    // The entry's file name has a capital N, so this lookup also shows that identifiers match
    // without regard to case.
    EXPECT_EQ(name(catalog.installedByIdentifier(QStringLiteral("org.gnome.nautilus"))), QStringLiteral("Files"));
    EXPECT_EQ(name(catalog.installedByIdentifier(QStringLiteral("com.example.none"))), QStringLiteral("-"));
    // The system folder's prefix match comes before the user's exact one.
    EXPECT_EQ(name(catalog.installedByName(QStringLiteral("FOO"))), QStringLiteral("Foo Bar"));
    // No name equals "zed"; the match is the beginning of "Zed Editor", again regardless of case.
    EXPECT_EQ(name(catalog.installedByName(QStringLiteral("zed"))), QStringLiteral("Zed Editor"));
    EXPECT_EQ(name(catalog.installedByName(QStringLiteral("nothing"))), QStringLiteral("-"));
    // The way back: the entry found as Files reports the mapped identifier, not
    // org.gnome.Nautilus, so both directions agree.
    EXPECT_EQ(AppCatalog::identifierOf(*catalog.installedByName(QStringLiteral("files"))),
              QStringLiteral("com.apple.finder"));
}

TEST_F(LinuxAppCatalogTest, RunningAppsAreOwnersOfOrdinaryWindowsInClientOrder)
{
    write(QStringLiteral("home-data/applications/org.example.Viewer.desktop"),
          entry("Name=Viewer\nName[zh_CN]=看图\nStartupWMClass=viewer-main"));
    write(QStringLiteral("home-data/applications/org.gnome.Nautilus.desktop"), entry("Name=Files"));
    // Builds a window from the fields that matter here; normal is false for panels and the like,
    // which do not count as running applications.
    const auto w = [](quint64 id, qint32 pid, const char *instance, const char *cls, bool normal = true) {
        DesktopWindow d;
        d.id = id;
        d.pid = pid;
        d.wmInstance = QString::fromLatin1(instance);
        d.wmClass = QString::fromLatin1(cls);
        d.normal = normal;
        return d;
    };
    FakeWindowSystem windows;
    DesktopWindow nautilus = w(3, 30, "org.gnome.Nautilus", "Org.gnome.Nautilus");
    // Front to back: the viewer's second window is on top of its first.
    windows.windowList = {w(12, 10, "viewer-main", "Viewer-main"), nautilus, w(5, 50, "panel", "Panel", false),
                          w(11, 10, "viewer-main", "Viewer-main"), w(7, 0, "tool", "Tool")};
    // This order, not the stacking, sorts the result: 11 puts the viewer first, 5 is dropped as a
    // panel, 3 is Files, 7 is Tool, and 12 belongs to the viewer already listed.
    windows.clients = {11, 5, 3, 7, 12};
    // The fixture's catalog was built on a window system without windows, so this test needs one
    // of its own.
    LinuxAppCatalog running(windows);

    // The viewer takes its place from client 11 but its window from the stacking, where 12 is in
    // front. Its name is the translated one, and its id is the file name without the suffix. Tool
    // has no desktop entry, so the window class serves as id and name and the path stays empty; a
    // pid of 0 does not exclude it.
    const QList<RunningApplication> expected{
        {QStringLiteral("org.example.Viewer"), QStringLiteral("看图"), 10,
         root.path() + QStringLiteral("/home-data/applications/org.example.Viewer.desktop"), 12},
        {QStringLiteral("com.apple.finder"), QStringLiteral("Files"), 30,
         root.path() + QStringLiteral("/home-data/applications/org.gnome.Nautilus.desktop"), 3},
        {QStringLiteral("Tool"), QStringLiteral("Tool"), 0, QString(), 7},
    };
    EXPECT_EQ(running.runningApplications(), expected);
    EXPECT_TRUE(catalog.runningApplications().isEmpty()) << "no window list, no running applications";
}

TEST_F(LinuxAppCatalogTest, ATextFileOpensInThePlainTextDefaultStartedWithoutAShell)
{
    const QString file = root.path() + QStringLiteral("/data/memory.md");
    writeFileBytes(file, "- 经验\n");
    // Asks afresh at each call, so the same check can be repeated after the files change.
    const auto command = [&] { return LinuxAppCatalog::openCommand(QStringLiteral("text/plain"), file); };
    EXPECT_EQ(command(), std::nullopt) << "nothing handles plain text yet";

    // Without a default: an application that lists the type, the first by id.
    write(QStringLiteral("system-data/applications/zed.desktop"),
          "[Desktop Entry]\nType=Application\nName=Zed\nExec=zed\nMimeType=text/plain;\n");
    // text/plain is second in this entry's list, so the whole list has to be searched. Both
    // entries handle the type, and mousepad.desktop sorts before zed.desktop although it was
    // written later.
    write(QStringLiteral("system-data/applications/mousepad.desktop"),
          "[Desktop Entry]\nType=Application\nName=Mousepad\nExec=mousepad %U\nMimeType=text/x-c;text/plain;\n");
    // %U asks for URLs, so the argument is the file's URL and not its path.
    EXPECT_EQ(command(), (QStringList{"mousepad", QUrl::fromLocalFile(file).toString()}));

    // The named default wins; one that is deleted or not installed gives way; an entry without a file code gets the
    // path last.
    write(QStringLiteral("home-data/applications/gone.desktop"),
          "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone %f\nHidden=true\n");
    // Tried from left to right: missing.desktop has no entry, gone.desktop is hidden, zed.desktop
    // remains. Its Exec has no field code, so the path is appended.
    write(QStringLiteral("home-config/mimeapps.list"),
          "[Default Applications]\ntext/plain=missing.desktop;gone.desktop;zed.desktop;\n");
    EXPECT_EQ(command(), (QStringList{"zed", file}));
    // With the sole default deleted, the choice falls back to the entries that list the type,
    // which brings mousepad back.
    write(QStringLiteral("home-config/mimeapps.list"), "[Default Applications]\ntext/plain=gone.desktop;\n");
    EXPECT_EQ(command(), (QStringList{"mousepad", QUrl::fromLocalFile(file).toString()}));

    // LinuxDesktopServices starts that command as it stands; a missing file starts nothing.
    QList<QStringList> started;
    // The injected starter records the program and its arguments instead of running them;
    // returning true reports a successful start.
    LinuxDesktopServices desktop({QString(), {}, [&started](const QString &program, const QStringList &args) {
                                      started.append(QStringList{program} + args);
                                      return true;
                                  }});
    EXPECT_TRUE(desktop.openTextFile(file));
    EXPECT_FALSE(desktop.openTextFile(root.path() + QStringLiteral("/data/none.md")));
    // A single entry shows both that the first call started exactly the command computed above and
    // that the missing file started nothing.
    EXPECT_EQ(started, (QList<QStringList>{{"mousepad", QUrl::fromLocalFile(file).toString()}}));
}

// With a file given, the first file code is replaced and later ones are dropped: "kate -b %f %F
// %u" gives kate, -b and the path once. %f takes the path and %U the URL; without a code the path
// goes last. A code in the program's place gives nullopt, since the file would otherwise be run as
// the program.
TEST(LinuxAppCatalogExecTest, TheFileTakesTheFirstFileCodeAndNeverThePrograms)
{
    // The blank in the name must not split the path into two arguments.
    const QString file = QStringLiteral("/home/u/a b.md");
    const QString url = QUrl::fromLocalFile(file).toString();
    const struct {
        const char *exec;
        std::optional<QStringList> expected;
    } cases[] = {
        {"gedit %U", QStringList{"gedit", url}},
        {"kate -b %f %F %u", QStringList{"kate", "-b", file}},
        {"\"/opt/Ed itor/run\" --new-window", QStringList{"/opt/Ed itor/run", "--new-window", file}},
        {"%f --flag", std::nullopt},
        {"editor \"unterminated %f", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LinuxAppCatalog::execArguments(QString::fromUtf8(c.exec), file), c.expected) << c.exec;
}

// The names the prompt and the history give applications: what the desktop's menus show a Chinese user, not the raw
// WM_CLASS ("kwrite", "libreoffice-writer", "gnome-text-editor").
TEST_F(LinuxAppCatalogTest, AWindowIsNamedAsTheDesktopsMenusNameIt)
{
    // Two Chinese names are offered; the zh_CN one has to be picked, not the zh_TW one.
    write(QStringLiteral("home-data/applications/org.gnome.TextEditor.desktop"),
          entry("Name=Text Editor\nName[zh_CN]=文本编辑器\nName[zh_TW]=文字編輯器"));
    write(QStringLiteral("system-data/applications/libreoffice-writer.desktop"),
          entry("Name=LibreOffice Writer\nStartupWMClass=libreoffice-writer"));
    // There is no translated name here, so the plain Name is the expected answer.
    write(QStringLiteral("system-data/applications/org.kde.kwrite.desktop"), entry("Name=KWrite"));
    write(QStringLiteral("system-data/applications/emacs.desktop"), entry("Name=Emacs (GUI)\nStartupWMClass=Emacs"));
    // Lies in a subfolder, so its id is kde-okular, and the window below is matched through an
    // instance of that name.
    write(QStringLiteral("system-data/applications/kde/okular.desktop"),
          entry("Name=Okular\nName[zh_CN]=Okular 文档查看器"));
    // The user's hidden copy takes the system's entry away.
    write(QStringLiteral("home-data/applications/gimp.desktop"), entry("Name=GIMP\nHidden=true"));
    // Its StartupWMClass fits the Gimp window below exactly, so nullopt there shows that the
    // hidden user copy removes this entry for class lookups too.
    write(QStringLiteral("system-data/applications/gimp.desktop"), entry("Name=GIMP\nStartupWMClass=Gimp-2.10"));
    write(QStringLiteral("system-data/applications/link.desktop"), "[Desktop Entry]\nType=Link\nName=A link\n");
    // An editor's byte order mark before the group.
    write(QStringLiteral("system-data/applications/marked.desktop"),
          "\xEF\xBB\xBF[Desktop Entry]\nType=Application\nName=Marked\nExec=marked\n");

    // Built after the entries are written, so the first read finds them all.
    DesktopEntryNames names;
    // The entries are read in the background; the names answer once that read has ended.
    names.refresh();
    ASSERT_TRUE(names.waitForRead(10000));
    // The cases cover the ways to an entry: a desktop id with or without its suffix,
    // StartupWMClass, and an entry id equal to the window's instance. The text editor needs its
    // desktop id, since gnome-text-editor matches neither the entry's id nor a StartupWMClass.
    // Hidden, link, unknown and empty ones give nullopt, which leaves the fallback to the caller.
    const struct {
        std::optional<QString> desktop;
        const char *instance;
        const char *wmClass;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("org.gnome.TextEditor"), "gnome-text-editor", "Gnome-text-editor",
         QStringLiteral("文本编辑器")},
        {QStringLiteral("org.gnome.TextEditor.desktop"), "x", "X", QStringLiteral("文本编辑器")},
        {std::nullopt, "libreoffice", "libreoffice-writer", QStringLiteral("LibreOffice Writer")},
        {QStringLiteral("org.kde.kwrite"), "kwrite", "kwrite", QStringLiteral("KWrite")},
        {std::nullopt, "emacs", "Emacs", QStringLiteral("Emacs (GUI)")},
        {std::nullopt, "kde-okular", "Okular", QStringLiteral("Okular 文档查看器")},
        {std::nullopt, "gimp-2.10", "Gimp-2.10", std::nullopt},
        {QStringLiteral("gimp"), "gimp", "Gimp", std::nullopt},
        {std::nullopt, "link", "Link", std::nullopt},
        {std::nullopt, "marked", "Marked", QStringLiteral("Marked")},
        {std::nullopt, "xterm", "XTerm", std::nullopt},
        {std::nullopt, "", "", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(names.nameFor(c.desktop, QString::fromUtf8(c.instance), QString::fromUtf8(c.wmClass)), c.expected)
            << c.wmClass;

    // An entry installed while Quillon runs names its windows once the entries are read again, which a question
    // starts when the folder has changed.
    ASSERT_TRUE(names.waitForRead(10000));
    // The id debian-xterm does not match the window; StartupWMClass=XTerm alone ties the two
    // together.
    write(QStringLiteral("home-data/applications/debian-xterm.desktop"),
          entry("Name=XTerm\nName[zh_CN]=XTerm 终端\nStartupWMClass=XTerm"));
    (void)names.nameFor(std::nullopt, QStringLiteral("xterm"), QStringLiteral("XTerm"));
    // The question just before noticed the changed folder and began a new read; its own answer may
    // still be the old one, so it is discarded.
    ASSERT_TRUE(names.waitForRead(10000));
    EXPECT_EQ(names.nameFor(std::nullopt, QStringLiteral("xterm"), QStringLiteral("XTerm")),
              QStringLiteral("XTerm 终端"));
}

// The application asks about windows through several readers (the active window's, the window list's, the
// accessibility reads'): one read of the entries serves them all, so a start reads the folders once, not once for each.
TEST_F(LinuxAppCatalogTest, ReadersOfTheSameFoldersShareOneRead)
{
    write(QStringLiteral("system-data/applications/emacs.desktop"), entry("Name=Emacs (GUI)\nStartupWMClass=Emacs"));
    // Readers can share because they look at the same folders. The temporary tree has a new path
    // in each test, so nothing read by another test answers here.
    DesktopEntryNames first;
    first.refresh();
    ASSERT_TRUE(first.waitForRead(10000));

    // Neither refreshed nor waited for: a correct name at the very first question can only come
    // from the read that the first reader finished.
    DesktopEntryNames second;
    EXPECT_EQ(second.nameFor(std::nullopt, QStringLiteral("emacs"), QStringLiteral("Emacs")),
              QStringLiteral("Emacs (GUI)"))
        << "the second reader started a read of its own";

    // Readers of other folders (another user's data folders) read their own.
    qputenv("XDG_DATA_DIRS", (root.path() + QStringLiteral("/other-data")).toUtf8());
    DesktopEntryNames other;
    // Nothing has been read for the new folders yet, so there is no name; the question itself
    // starts the read that the next line waits for.
    EXPECT_EQ(other.nameFor(std::nullopt, QStringLiteral("emacs"), QStringLiteral("Emacs")), std::nullopt);
    ASSERT_TRUE(other.waitForRead(10000));
    // Asked again after the read: the other folder has no Emacs entry, and the shared result of
    // the first folders must not leak in.
    EXPECT_EQ(other.nameFor(std::nullopt, QStringLiteral("emacs"), QStringLiteral("Emacs")), std::nullopt);
}

// The question comes at a chord, on the main thread: it never reads the entries itself. With every worker busy it
// answers at once from what was read before (nothing yet), and the name comes once a worker has read them.
TEST_F(LinuxAppCatalogTest, AQuestionNeverReadsTheEntriesItself)
{
    write(QStringLiteral("system-data/applications/emacs.desktop"), entry("Name=Emacs (GUI)\nStartupWMClass=Emacs"));
    // Every worker waits until it is let go, at the latest when the test ends; what they wait on outlives the test.
    struct Hold {
        // Guards release, which the workers test under the lock. busy is atomic because the main
        // thread polls it without the lock.
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        std::atomic<int> busy{0};
        void letGo()
        {
            {
                // The lock ends before notify_all, so the woken workers can take the mutex at
                // once.
                const std::lock_guard lock(mutex);
                release = true;
            }
            released.notify_all();
        }
    };
    // Each worker's closure holds a copy of this pointer, so the mutex and the condition stay
    // alive until the last worker has left them.
    const auto hold = std::make_shared<Hold>();
    // Frees nothing: its deleter calls letGo, so the workers are released even when an ASSERT
    // returns early. Calling it a second time after the explicit letGo does no harm.
    const std::unique_ptr<Hold, void (*)(Hold *)> letGoAtTheEnd(hold.get(), [](Hold *h) { h->letGo(); });
    // One blocking job for each thread the pool may have, so that a further job has to queue.
    const int count = workerPool().maxThreadCount();
    for (int i = 0; i < count; ++i)
        workerPool().start([hold] {
            ++hold->busy;
            std::unique_lock lock(hold->mutex);
            // The predicate covers spurious wakeups and a release that came before the wait began.
            hold->released.wait(lock, [&] { return hold->release; });
        });
    // Until all the workers are held, a free one could still run the read and spoil the checks
    // below.
    ASSERT_TRUE(pumpUntil([&] { return hold->busy.load() == count; })) << "the workers never all started";

    DesktopEntryNames names;
    const auto emacs = [&] { return names.nameFor(std::nullopt, QStringLiteral("emacs"), QStringLiteral("Emacs")); };
    EXPECT_EQ(emacs(), std::nullopt) << "answered from no read, without reading";
    // A timeout of 0 merely looks: the read is queued but cannot have ended.
    EXPECT_FALSE(names.waitForRead(0)) << "the read waits for a worker";
    hold->letGo();
    ASSERT_TRUE(names.waitForRead(10000));
    EXPECT_EQ(emacs(), QStringLiteral("Emacs (GUI)"));
}

TEST(ApplicationIdentityTest, AProcessIsNamedByItsFrontOrdinaryWindowAsTheFrontApplicationIs)
{
    // Builds a window from what identification uses; most cases carry no desktop file id, and
    // normal is false for tooltips and panels.
    const auto w = [](qint32 pid, const char *instance, const char *cls, std::optional<QString> desktopID = {},
                      bool normal = true) {
        DesktopWindow d;
        d.pid = pid;
        d.wmInstance = QString::fromLatin1(instance);
        d.wmClass = QString::fromLatin1(cls);
        d.desktopFileID = std::move(desktopID);
        d.normal = normal;
        return d;
    };
    FakeWindowSystem windows;
    // Front to back: process 7 has a tooltip in front of its browser window, so taking the first
    // window by pid would give the wrong name.
    windows.windowList = {w(7, "tooltip", "Tooltip", std::nullopt, false),
                          w(7, "chromium", "Chromium"),
                          w(8, "keepassxc", "KeePassXC"),
                          w(9, "xterm", "XTerm"),
                          w(10, "gedit", "Gedit", QStringLiteral("org.gnome.gedit")),
                          w(11, "panel", "Panel", {}, false)};
    // Known classes map to macOS identifiers (Chromium to com.google.Chrome, XTerm to
    // com.apple.Terminal), an unmapped class stays as it is (KeePassXC), and for gedit the desktop
    // file id is used rather than the class.
    const struct {
        qint32 pid;
        std::optional<QString> expected;
    } cases[] = {
        {7, QStringLiteral("com.google.Chrome")}, // the window in front of it is no ordinary one
        {8, QStringLiteral("KeePassXC")},
        {9, QStringLiteral("com.apple.Terminal")},
        {10, QStringLiteral("org.gnome.gedit")},
        {11, std::nullopt}, // only a panel
        {12, std::nullopt}, // no window
        {0, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<FrontApplication> app = ApplicationAliases::identifyProcess(windows, c.pid);
        EXPECT_EQ(app ? std::optional(app->bundleID) : std::nullopt, c.expected) << c.pid;
        // The last three cases expect no application, so there is no pid to compare.
        if (app) {
            EXPECT_EQ(app->pid, c.pid);
        }
    }
}
