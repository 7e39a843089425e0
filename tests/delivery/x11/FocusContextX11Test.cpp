#include "delivery/FocusContext.h"
#include "delivery/FocusContextSource.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "support/Clock.h"

#include "FakeAccessibilityTree.h" // printers of the accessibility values
#include "Gtk4NotesScript.h"
#include "GtkFixtureScript.h"
#include "GtkManyMenusScript.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

namespace {

const QString emojiText = QStringLiteral("hello 世界 😀 field");

// Focus events on the accessibility bus, heard as the backend hears them, on a connection of the test's own.
class FocusEvents {
public:
    FocusEvents()
    {
        const QDBusMessage address = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        m_bus = QDBusConnection::connectToBus(address.arguments().value(0).toString(), kName);
        QDBusMessage listen = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        listen << QStringLiteral("object:state-changed:focused") << QStringList() << QString();
        m_bus.call(listen);
        m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                      QStringLiteral("StateChanged"), &m_listener, SLOT(stateChanged(QDBusMessage)));
    }
    ~FocusEvents() { QDBusConnection::disconnectFromBus(kName); }

    // The AT-SPI role name of the element the last focus event named.
    QString lastRole()
    {
        const auto last = m_listener.last();
        if (!last)
            return QString();
        const QDBusMessage reply = m_bus.call(QDBusMessage::createMethodCall(
            last->first, last->second, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName")));
        return reply.arguments().value(0).toString();
    }

private:
    static inline const QString kName = QStringLiteral("focus-events-test");
    QDBusConnection m_bus{QString()};
    AtspiFocusListener m_listener;
};

class FocusContextX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_wm = new X11WindowManager;
        ASSERT_TRUE(s_wm->start()) << "openbox did not start";
    }
    static void TearDownTestSuite()
    {
        delete s_wm;
        s_wm = nullptr;
    }

    // Qt applications expose their tree only with the override (accessibility is off on a fresh bus).
    void startQt(ChildProcess &child, bool override = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (override)
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        child.process().setProcessEnvironment(env);
        child.start(testHelperPath("atspi_qt_window"), {});
        ASSERT_TRUE(child.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(x11test::activateProcess(testX, child.pid())) << x11test::describeDesktop(testX, s_wm);
    }
    void startGtk(ChildProcess &child)
    {
        ASSERT_TRUE(startGtkFixture(child, scripts)) << child.process().readAllStandardError().data();
        ASSERT_TRUE(x11test::activateProcess(testX, child.pid())) << x11test::describeDesktop(testX, s_wm);
    }
    static void command(ChildProcess &child, const QByteArray &line)
    {
        child.send(line);
        ASSERT_TRUE(child.waitExactLine(QString::fromUtf8("done " + line))) << line.constData();
    }
    static QByteArray base64(const QString &text) { return text.toUtf8().toBase64(); }

    // The focused element once its label or placeholder reads as expected (focus changes arrive asynchronously).
    std::optional<AxElement> waitFocused(const QString &name, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (const auto focused = FocusContext::focusedElement(ax)) {
                for (const QString &attribute : {AxAttribute::title, AxAttribute::placeholderValue})
                    if (FocusContext::stringAttribute(ax, focused->first, attribute) == name)
                        return focused->first;
            }
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        return std::nullopt;
    }

    std::optional<qint32> frontPid()
    {
        std::lock_guard lock(frontMutex);
        const std::optional<FrontApplication> app = front.frontmost();
        return app ? std::optional<qint32>(app->pid) : std::nullopt;
    }

    static inline X11WindowManager *s_wm = nullptr;
    QTemporaryDir scripts;
    X11Connection testX;
    std::mutex frontMutex;
    X11FrontmostApplication front;
    AtspiAccessibility ax{[] { return true; }, [this] { return frontPid(); }};
    SystemClock clock;
    QList<QRectF> screens = AtspiAccessibility::screenRectangles();
    AccessibilityFocusContextSource source{{ax, clock, [](qint32) { return std::optional<QString>(); },
                                            [this] {
                                                std::lock_guard lock(frontMutex);
                                                return front.activeWindowTitle();
                                            },
                                            [this] { return std::optional(screens); }, pauseThisThread,
                                            qint32(QCoreApplication::applicationPid())}};
};

// What both toolkits must give for the emoji field: offsets in UTF-16 units.
void expectEmojiOffsets(AccessibilityBackend &ax, const AxElement &field)
{
    EXPECT_EQ(FocusContext::valueText(ax, field), emojiText);
    EXPECT_EQ(ax.attribute(field, AxAttribute::numberOfCharacters, FocusContext::focusTimeout).value,
              AxValue(qint64(17)));
    EXPECT_EQ(FocusContext::selectedRange(ax, field), (AxRange{9, 2}));
    EXPECT_EQ(FocusContext::stringAttribute(ax, field, AxAttribute::selectedText), QStringLiteral("😀"));
    const AxReply tail =
        ax.parameterizedAttribute(field, AxAttribute::stringForRange, AxRange{12, 5}, FocusContext::focusTimeout);
    EXPECT_EQ(tail.value, AxValue(QStringLiteral("field")));
}

TEST_F(FocusContextX11Test, QtWidgetsFieldsAreFoundAndRead)
{
    ChildProcess qt;
    ASSERT_NO_FATAL_FAILURE(startQt(qt));
    ASSERT_NO_FATAL_FAILURE(command(qt, "focus field"));
    const std::optional<AxElement> field = waitFocused(QStringLiteral("Qt name field"));
    ASSERT_TRUE(field) << "the Qt line edit never showed as focused";
    EXPECT_EQ(ax.pid(*field), qt.pid());
    EXPECT_EQ(FocusContext::stringAttribute(ax, *field, AxAttribute::role), QStringLiteral("AXTextField"));

    ASSERT_NO_FATAL_FAILURE(command(qt, "set field " + base64(emojiText)));
    ASSERT_NO_FATAL_FAILURE(command(qt, "select field 9 2"));
    expectEmojiOffsets(ax, *field);
    ASSERT_NO_FATAL_FAILURE(command(qt, "select field 17 0"));
    const std::optional<FocusContext::EditTarget> target = source.editTargetNow();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->before, emojiText);
    EXPECT_EQ(target->selection, (AxRange{17, 0}));
    EXPECT_EQ(target->pid, qt.pid());

    // A focus change is followed; a long field gives the caret window.
    QString notes;
    for (int i = 0; i < 120; ++i)
        notes += QStringLiteral("line %1 of the notes\n").arg(i, 3, 10, QLatin1Char('0'));
    ASSERT_NO_FATAL_FAILURE(command(qt, "set notes " + base64(notes)));
    ASSERT_NO_FATAL_FAILURE(command(qt, "focus notes"));
    ASSERT_NO_FATAL_FAILURE(command(qt, "select notes 1000 0"));
    ASSERT_TRUE(waitFocused(QStringLiteral("Qt notes")));
    const FocusContext::Snapshot s = QCoro::waitFor(source.captureSnapshot());
    EXPECT_EQ(s.fieldText, notes.mid(600, 500));
    EXPECT_EQ(s.role, QStringLiteral("AXTextArea"));
    EXPECT_EQ(s.label, QStringLiteral("Qt notes"));
    EXPECT_EQ(s.windowTitle, QStringLiteral("Qt fixture window"));
    EXPECT_EQ(s.selectionLocation, 1000);
    EXPECT_EQ(s.targetPID, qt.pid());
    EXPECT_FALSE(s.isSecure);

    ASSERT_NO_FATAL_FAILURE(command(qt, "focus password"));
    ASSERT_TRUE(waitFocused(QStringLiteral("Qt secret")));
    const FocusContext::Snapshot secure = source.snapshotNow();
    EXPECT_TRUE(secure.isSecure);
    EXPECT_EQ(secure.role, QStringLiteral("AXSecureTextField"));
    EXPECT_FALSE(secure.fieldText || secure.screenText || secure.selectedText || secure.selectionLocation);
    EXPECT_EQ(secure.windowTitle, QStringLiteral("Qt fixture window"));
    EXPECT_FALSE(source.editTargetNow());
}

TEST_F(FocusContextX11Test, GtkFieldsAndVisibleTextAreRead)
{
    ChildProcess gtk;
    ASSERT_NO_FATAL_FAILURE(startGtk(gtk));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "focus field"));
    const std::optional<AxElement> field = waitFocused(QStringLiteral("Type a name"));
    ASSERT_TRUE(field) << "the GTK entry never showed as focused";

    ASSERT_NO_FATAL_FAILURE(command(gtk, "set field " + base64(emojiText)));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "select field 9 2"));
    expectEmojiOffsets(ax, *field);
    const std::optional<FocusContext::EditTarget> target = source.editTargetNow();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->before, emojiText);
    EXPECT_EQ(target->selection, (AxRange{9, 2}));

    // Each bounded read waits 40 ms; on a busy machine a first read can come back short, so look up to three times.
    FocusContext::Snapshot s;
    for (int attempt = 0; attempt < 3; ++attempt) {
        s = source.snapshotNow();
        if (s.screenText && s.screenText->contains(QStringLiteral("row 2 of the view")))
            break;
    }
    EXPECT_EQ(s.role, QStringLiteral("AXTextField"));
    EXPECT_EQ(s.placeholder, QStringLiteral("Type a name"));
    EXPECT_EQ(s.windowTitle, QStringLiteral("GTK fixture window"));
    EXPECT_EQ(s.fieldText, emojiText);
    ASSERT_TRUE(s.screenText);
    EXPECT_TRUE(s.screenText->contains(QStringLiteral("GTK label text"))) << s.screenText->toStdString();
    EXPECT_TRUE(s.screenText->contains(QStringLiteral("row 2 of the view"))) << s.screenText->toStdString();
    EXPECT_FALSE(s.screenText->contains(QStringLiteral("row 70 of the view"))) << s.screenText->toStdString();

    ASSERT_NO_FATAL_FAILURE(command(gtk, "focus password"));
    std::optional<std::pair<AxElement, qint32>> focused;
    for (int i = 0; i < 200 && !(focused && focused->first != *field); ++i) {
        QThread::msleep(20);
        focused = FocusContext::focusedElement(ax);
    }
    ASSERT_TRUE(focused && focused->first != *field) << "the focus never moved to the password entry";
    const FocusContext::Snapshot secure = FocusContext::snapshot(
        {ax, clock, {}, [this] { return std::optional(screens); }, {}}, focused->first, focused->second);
    EXPECT_TRUE(secure.isSecure);
    EXPECT_FALSE(secure.fieldText || secure.screenText || secure.selectedText || secure.selectionLocation);
    EXPECT_EQ(secure.windowTitle, QStringLiteral("GTK fixture window"));
}

// A word processor's paragraph (LibreOffice Writer's) is focused, editable and has the text and editable-text
// interfaces: the user types there, so it gives the dictation its text and a paste into it is watched for corrections.
TEST_F(FocusContextX11Test, AnEditableParagraphIsATextArea)
{
    ChildProcess gtk;
    ASSERT_NO_FATAL_FAILURE(startGtk(gtk));
    const QString text = QStringLiteral("第一段的文字 with words");
    ASSERT_NO_FATAL_FAILURE(command(gtk, "paragraph notes"));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "set notes " + base64(text)));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "focus notes"));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "select notes 6 0"));
    const std::optional<AxElement> paragraph = waitFocused(QStringLiteral("Writer paragraph"));
    ASSERT_TRUE(paragraph) << "the paragraph never showed as focused";

    const FocusContext::Snapshot s = source.snapshotNow();
    EXPECT_EQ(s.role, QStringLiteral("AXTextArea"));
    EXPECT_EQ(s.fieldText, text);
    EXPECT_EQ(s.selectionLocation, 6);
    const std::optional<FocusContext::EditTarget> target = source.editTargetNow();
    ASSERT_TRUE(target) << "a paste into the paragraph is watched";
    EXPECT_EQ(target->before, text);
    EXPECT_EQ(target->selection, (AxRange{6, 0}));
    EXPECT_EQ(target->pid, gtk.pid());
}

// GTK 4 marks only its windows as showing and what is inside them as visible: the focused field is still found by
// asking the bus.
TEST_F(FocusContextX11Test, TheFocusAGtk4WindowStartsWithIsFoundWithoutAnEvent)
{
    const QString script = scripts.filePath(QStringLiteral("gtk4_notes.py"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kGtk4NotesScript) > 0);
    file.close();
    const QString text = QStringLiteral("四月的笔记 first line");
    ChildProcess gtk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GSK_RENDERER"), QStringLiteral("cairo")); // Xvfb has no GL
    gtk.process().setProcessEnvironment(env);
    gtk.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral("-u"), script, text, QStringLiteral("GTK 4 notes window"), QStringLiteral("gtk4_notes")});
    ASSERT_TRUE(gtk.waitLine(QStringLiteral("ready "))) << gtk.process().readAllStandardError().data();
    ASSERT_TRUE(x11test::activateProcess(testX, gtk.pid())) << x11test::describeDesktop(testX, s_wm);

    // The registry lists a new application a moment late.
    FocusContext::Snapshot s;
    EXPECT_TRUE(pumpUntil([&] {
        s = source.snapshotNow();
        return s.fieldText.has_value();
    }));
    EXPECT_EQ(s.fieldText, text);
    EXPECT_EQ(s.role, QStringLiteral("AXTextArea"));
    EXPECT_EQ(s.windowTitle, QStringLiteral("GTK 4 notes window"));
    EXPECT_EQ(s.targetPID, gtk.pid());
    const std::optional<FocusContext::EditTarget> target = source.editTargetNow();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->before, text);
}

// Qt reports every widget whose focus proxy has the focus as focused too: the frames around the editor and the status
// bar's buttons, all nearer the window than the editor. What is read is the editor the user types into.
TEST_F(FocusContextX11Test, TheEditorIsReadAmongQtsFocusProxies)
{
    ChildProcess qt;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    qt.process().setProcessEnvironment(env);
    qt.start(testHelperPath("qt_focus_proxies"), {});
    ASSERT_TRUE(qt.waitLine(QStringLiteral("ready ")));
    ASSERT_TRUE(x11test::activateProcess(testX, qt.pid())) << x11test::describeDesktop(testX, s_wm);
    const QString text = QStringLiteral("Draft: proxies stand for the editor");
    ASSERT_NO_FATAL_FAILURE(command(qt, "set " + base64(text)));

    // The registry lists a new application a moment late.
    FocusContext::Snapshot s;
    pumpUntil([&] {
        s = source.snapshotNow();
        return s.fieldText.has_value();
    });
    EXPECT_EQ(s.fieldText, text);
    EXPECT_EQ(s.label, QStringLiteral("Proxy editor text"));
    EXPECT_EQ(s.role, QStringLiteral("AXTextArea"));
    EXPECT_EQ(s.selectionLocation, text.size());
    const std::optional<FocusContext::EditTarget> target = source.editTargetNow();
    ASSERT_TRUE(target) << "a paste into the editor is watched";
    EXPECT_EQ(target->before, text);
    EXPECT_EQ(target->selection, (AxRange{text.size(), 0}));

    // The editor's text changes and with it the list's current item, which Qt names in a focus event, as Kate's
    // lists name theirs while the user types: the editor is still what is read.
    FocusEvents events;
    const QString typed = text + QStringLiteral(" and more");
    ASSERT_NO_FATAL_FAILURE(command(qt, "set " + base64(typed)));
    ASSERT_TRUE(pumpUntil([&] { return events.lastRole() == QStringLiteral("list item"); }))
        << "no focus event named the list's item: " << events.lastRole().toStdString();
    const FocusContext::Snapshot after = source.snapshotNow();
    EXPECT_EQ(after.fieldText, typed);
    EXPECT_EQ(after.label, QStringLiteral("Proxy editor text"));
    const std::optional<FocusContext::EditTarget> watched = source.editTargetNow();
    EXPECT_TRUE(watched && watched->before == typed);
}

// Every backend has a connection of its own to the accessibility bus, which that connection's thread deletes some time
// after the backend has let go of it: backends that come and go leave that thread nothing of theirs to call into (a
// sanitizer's build saw it call into a backend's focus listener that was gone).
TEST_F(FocusContextX11Test, BackendsThatComeAndGoLeaveTheBusThreadNothingOfTheirs)
{
    for (int i = 0; i < 30; ++i) {
        AtspiAccessibility passing{[] { return true; }, [this] { return frontPid(); }};
        (void)passing.focusedElement(std::chrono::milliseconds(500));
        QCoreApplication::processEvents();
    }
    AtspiAccessibility last{[] { return true; }, [this] { return frontPid(); }};
    EXPECT_TRUE(last.isTrusted());
    (void)last.focusedElement(std::chrono::milliseconds(500));
}

// Office suites and IDEs put a thousand menu items before the editor (GTK reports a closed menu's items as visible):
// the editor is found without walking them, within the time of one read, by a reader that never heard of it.
TEST_F(FocusContextX11Test, AnEditorBehindAThousandMenuItemsIsFound)
{
    const QString script = scripts.filePath(QStringLiteral("many_menus.py"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kGtkManyMenusScript) > 0);
    file.close();
    ChildProcess gtk;
    gtk.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
    ASSERT_TRUE(gtk.waitLine(QStringLiteral("ready "))) << gtk.process().readAllStandardError().data();
    ASSERT_TRUE(x11test::activateProcess(testX, gtk.pid())) << x11test::describeDesktop(testX, s_wm);
    const QString text = QStringLiteral("Draft: a field behind the menus");
    ASSERT_NO_FATAL_FAILURE(command(gtk, "set " + base64(text)));

    FocusContext::Snapshot s;
    pumpUntil([&] {
        s = source.snapshotNow();
        return s.fieldText.has_value();
    });
    EXPECT_EQ(s.fieldText, text);
    EXPECT_EQ(s.label, QStringLiteral("Many menus editor"));

    // Nothing remembered and no focus event: the search itself finds the editor before its time is up.
    AtspiAccessibility fresh{[] { return true; }, [this] { return frontPid(); }};
    const auto focused = FocusContext::focusedElement(fresh);
    ASSERT_TRUE(focused) << "the search gave up";
    EXPECT_EQ(FocusContext::stringAttribute(fresh, focused->first, AxAttribute::title),
              QStringLiteral("Many menus editor"));
}

using x11test::accessibilityStatus;

TEST_F(FocusContextX11Test, QtWithoutAccessibilityOnGivesNothing)
{
    // The desktop may have switched accessibility on; the test switches it off for its own fixture and back.
    const QDBusMessage before = accessibilityStatus();
    ASSERT_EQ(before.type(), QDBusMessage::ReplyMessage) << before.errorMessage().toStdString();
    const bool wasEnabled = before.arguments().value(0).value<QDBusVariant>().variant().toBool();
    ASSERT_EQ(accessibilityStatus(false).type(), QDBusMessage::ReplyMessage);
    struct Restore {
        bool value;
        ~Restore() { accessibilityStatus(value); }
    } restore{wasEnabled};

    ChildProcess qt;
    ASSERT_NO_FATAL_FAILURE(startQt(qt, false));
    ASSERT_NO_FATAL_FAILURE(command(qt, "focus field"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(FocusContext::focusedElement(ax));
    // Only what the window manager shows: the window's title.
    FocusContext::Snapshot titleOnly;
    titleOnly.windowTitle = QStringLiteral("Qt fixture window");
    EXPECT_EQ(source.snapshotNow(), titleOnly);
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(FocusContextX11Test, WithTheBusGoneEveryReadIsAbsentQuickly)
{
    ChildProcess gtk;
    ASSERT_NO_FATAL_FAILURE(startGtk(gtk));
    ASSERT_NO_FATAL_FAILURE(command(gtk, "focus field"));
    const std::optional<AxElement> field = waitFocused(QStringLiteral("Type a name"));
    ASSERT_TRUE(field);

    const std::optional<qint64> daemon = x11test::accessibilityBusDaemon();
    ASSERT_TRUE(daemon) << "no accessibility bus daemon found";
    ASSERT_EQ(::kill(pid_t(*daemon), SIGKILL), 0);
    QThread::msleep(100);

    QElapsedTimer timer;
    timer.start();
    for (const QString &name : {AxAttribute::role, AxAttribute::value, AxAttribute::title, AxAttribute::window,
                                AxAttribute::selectedTextRange, AxAttribute::children})
        EXPECT_FALSE(ax.attribute(*field, name, FocusContext::focusTimeout).ok()) << name.toStdString();
    EXPECT_FALSE(
        ax.parameterizedAttribute(*field, AxAttribute::boundsForRange, AxRange{0, 1}, FocusContext::focusTimeout).ok());
    EXPECT_FALSE(FocusContext::focusedElement(ax));
    FocusContext::Snapshot titleOnly;
    titleOnly.windowTitle = QStringLiteral("GTK fixture window");
    EXPECT_EQ(source.snapshotNow(), titleOnly);
    EXPECT_FALSE(source.editTargetNow());
    EXPECT_LT(timer.elapsed(), 3000);
}

} // namespace
