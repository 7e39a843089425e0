/*
 * Drives the accessibility control against a Qt program in a process of its own, on an X11 desktop
 * with a window manager. Each test starts that program, brings it to the front and enters its
 * window in a fake catalogue under the name the operations use. A snapshot then yields references
 * such as "e3", which the actions take. Effects are mostly confirmed by the lines the program
 * prints, not just by the control's own answer. The test that kills the accessibility bus comes
 * last, since the others need the bus.
 */
#include "agent/tools/AXControl.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11MouseSynthesizer.h"
#include "platform/linux/X11WindowSystem.h"
#include "support/Clock.h"

#include "../ToolTestSupport.h"
#include "FakeAppCatalog.h"
#include "QtPrinters.h"
#include "X11TestDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

namespace {

using AXResult = AXControl::AXResult;

class AXControlX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void SetUp() override
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt exposes its accessibility tree only on demand; this variable switches it on in the
        // child. It has to be in the environment before the process starts, and the system's own
        // variables are kept so that the child still finds the display.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        fixture.process().setProcessEnvironment(env);
        fixture.start(testHelperPath("ax_qt_controls"), {});
        ASSERT_TRUE(fixture.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(x11test::activateProcess(testX, fixture.pid()))
            << x11test::describeDesktop(testX, X11WindowManager::shared());
        const std::optional<XID> window = x11test::clientWindowOf(testX, fixture.pid());
        ASSERT_TRUE(window);
        // Supplies the process and window behind the name "AX fixture"; the left-half test also
        // reads the window from here.
        catalog.running = {RunningApplication{QStringLiteral("ax_qt_controls"), QStringLiteral("AX fixture"),
                                              fixture.pid(), QString(), quint64(*window)}};
    }

    template <typename T> T await(QCoro::Task<T> task) { return finish(std::move(task), 20000); }

    // The snapshot once the fixture's tree lists its controls (the registry learns of a new application late).
    AXResult snapshotWhenReady()
    {
        // An answer that is ok may still lack the controls, so the loop waits for the "Increment"
        // button too. After 10 seconds the last answer is returned as it is, which is why callers
        // check ok and print the message. The limit is tested between snapshots, not during one.
        AXResult r;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            r = await(control.uiSnapshot(QStringLiteral("AX fixture"), std::nullopt));
            if (r.ok && r.message.contains(QStringLiteral("Increment")))
                break;
            QThread::msleep(100);
        }
        return r;
    }

    std::optional<qint32> frontPid()
    {
        // Calls may come from the worker thread, and the lock keeps two lookups from using this
        // object at the same time.
        std::lock_guard lock(frontMutex);
        const std::optional<FrontApplication> app = front.frontmost();
        return app ? std::optional<qint32>(app->pid) : std::nullopt;
    }

    X11Connection testX;
    ChildProcess fixture;
    // The focus lookup asks for the front process on the worker thread: on a connection of its own.
    std::mutex frontMutex;
    X11FrontmostApplication front;
    X11WindowSystem windows;
    FakeAppCatalog catalog;
    X11MouseSynthesizer mouse;
    SystemClock clock;
    // Declared after front and frontMutex, which its callback uses, so it is destroyed before
    // them.
    AtspiAccessibility ax{[] { return true; }, [this] { return frontPid(); }};
    AXControl control{
        {ax, clock, windows, catalog, mouse, pauseThisThread, qint32(QCoreApplication::applicationPid())}};
};

TEST_F(AXControlX11Test, SnapshotListsTheControlsWithStableReferences)
{
    const AXResult first = snapshotWhenReady();
    ASSERT_TRUE(first.ok) << first.message.toStdString();
    const QString text = first.message;
    EXPECT_TRUE(text.startsWith(QStringLiteral("窗口: AX fixture — AX fixture"))) << text.toStdString();
    for (const char *expected : {" Button Increment", " CheckBox Bold [未选]", " TextField Name field",
                                 " SecureTextField Secret [受保护，值不可读]", "· Count: 0", " MenuItem File"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // The fixture's password field holds this text; the snapshot may list the field but not its
    // content.
    EXPECT_FALSE(text.contains(QStringLiteral("secret123")));
    const QString secureRef = refOf(text, QStringLiteral("SecureTextField"));
    EXPECT_TRUE(control.isSecureRef(secureRef));

    // The text contains the references, so equality also means that unchanged controls keep theirs
    // from one snapshot to the next.
    const AXResult second = await(control.uiSnapshot(QStringLiteral("AX fixture"), std::nullopt));
    EXPECT_EQ(second.message, text);
}

TEST_F(AXControlX11Test, ActionsClickFillAndPressMenus)
{
    const AXResult snapshot = snapshotWhenReady();
    ASSERT_TRUE(snapshot.ok) << snapshot.message.toStdString();
    const QString increment = refOf(snapshot.message, QStringLiteral("Button Increment"));
    // The name is part of the search because "TextField" alone would match the SecureTextField
    // line as well.
    const QString field = refOf(snapshot.message, QStringLiteral("TextField Name field"));
    const QString bold = refOf(snapshot.message, QStringLiteral("CheckBox Bold"));
    ASSERT_FALSE(increment.isEmpty() || field.isEmpty() || bold.isEmpty()) << snapshot.message.toStdString();

    // The button's own title and value stay as they were: the answer carries the no-change warning.
    const AXResult click = await(control.uiAction(increment, QStringLiteral("click"), std::nullopt));
    // The space after the reference keeps "e1" from passing for "e12"; whatever follows it is left
    // open.
    EXPECT_TRUE(click.ok && click.message.startsWith(QStringLiteral("已点击 ") + increment + u' '))
        << click.message.toStdString();
    EXPECT_TRUE(fixture.waitExactLine(QStringLiteral("clicked 1")));
    // The whole answer is compared, so no warning may follow here: unlike the button, the box
    // changes its own value.
    EXPECT_EQ(await(control.uiAction(bold, QStringLiteral("toggle"), std::nullopt)),
              (AXResult{true, QStringLiteral("已点击 ") + bold}));
    fixture.send("checked");
    EXPECT_EQ(fixture.waitLine(QStringLiteral("checked ")), QStringLiteral("1"));

    EXPECT_EQ(await(control.uiAction(field, QStringLiteral("set_value"), QStringLiteral("hello 世界"))),
              (AXResult{true, QStringLiteral("已设置 ") + field + QStringLiteral("，请重新读取快照确认")}));
    // The program itself is asked for its text, in base64, which carries the non-ASCII characters
    // over a line-based pipe unchanged.
    fixture.send("text");
    EXPECT_EQ(fixture.waitLine(QStringLiteral("text ")),
              QString::fromLatin1(QStringLiteral("hello 世界").toUtf8().toBase64()));

    // The menu titles are "File" and "Quit…": a match must ignore case and accept three dots for
    // the ellipsis. The answer repeats the path as the caller wrote it.
    const AXResult menu =
        await(control.menuClick(QStringLiteral("AX fixture"), {QStringLiteral("file"), QStringLiteral("Quit...")}));
    EXPECT_EQ(menu, (AXResult{true, QStringLiteral("已点击菜单: file → Quit...")}));
    EXPECT_TRUE(fixture.waitExactLine(QStringLiteral("menu quit")));
}

TEST_F(AXControlX11Test, CoordinateClickLandsOnTheButtonCentre)
{
    const AXResult snapshot = snapshotWhenReady();
    ASSERT_TRUE(snapshot.ok) << snapshot.message.toStdString();
    const QString increment = refOf(snapshot.message, QStringLiteral("Button Increment"));
    const std::optional<AXControl::RefEntry> entry = control.refEntry(increment);
    ASSERT_TRUE(entry);
    // The size is read straight from the accessibility layer, so the expected centre does not
    // depend on the click code under test.
    const AxReply size = ax.attribute(entry->element, AxAttribute::size, AXControl::messageTimeout);
    ASSERT_TRUE(size.as<QSizeF>());

    // The value "xy" selects a click by mouse coordinates, which the different answer text
    // confirms.
    EXPECT_EQ(await(control.uiAction(increment, QStringLiteral("click"), QStringLiteral("xy"))),
              (AXResult{true, QStringLiteral("已通过坐标点击 ") + increment}));
    const std::optional<QString> pressed = fixture.waitLine(QStringLiteral("pressed "));
    ASSERT_TRUE(pressed);
    const QStringList xy = pressed->split(u' ');
    // The fixture reports the point relative to the button, so the window's position plays no
    // part. The tolerance covers whole pixels: a width of 75 has its centre at 37.5, while 37 or
    // 38 is reported.
    EXPECT_NEAR(xy.value(0).toDouble(), size.as<QSizeF>()->width() / 2, 1.0);
    EXPECT_NEAR(xy.value(1).toDouble(), size.as<QSizeF>()->height() / 2, 1.0);
    EXPECT_TRUE(fixture.waitExactLine(QStringLiteral("clicked 1")));
}

TEST_F(AXControlX11Test, LeftHalfGivesHalfTheWorkArea)
{
    EXPECT_EQ(await(control.windowAction(QStringLiteral("AX fixture"), QStringLiteral("left_half"))),
              (AXResult{true, QStringLiteral("窗口已left_half")}));
    const quint64 window = catalog.running.first().window;
    const QRect screen = windows.screens().value(0);
    // The work area is clipped to the first screen, and the whole screen stands in when none is
    // known. Halving is integer division: a width of 1281 gives 640.
    const QRect area = windows.workArea().value_or(screen).intersected(screen);
    const QRect expected(area.x(), area.y(), area.width() / 2, area.height());
    QElapsedTimer timer;
    timer.start();
    std::optional<QRect> frame;
    // The window manager moves the window in its own time, so the frame is polled for up to 5
    // seconds. The comparison after the loop shows the last frame seen if it never fits.
    while (timer.elapsed() < 5000) {
        frame = windows.frameGeometry(window);
        if (frame == expected)
            break;
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
    EXPECT_EQ(frame, expected);
}

TEST_F(AXControlX11Test, WithTheBusGoneEveryOperationAnswersInTime)
{
    // The reference is taken while the bus still works, so the later action fails for the lost bus
    // and not for an unknown reference.
    const AXResult snapshot = snapshotWhenReady();
    ASSERT_TRUE(snapshot.ok) << snapshot.message.toStdString();
    const QString increment = refOf(snapshot.message, QStringLiteral("Button Increment"));
    const std::optional<qint64> daemon = x11test::accessibilityBusDaemon();
    ASSERT_TRUE(daemon) << "no accessibility bus daemon found";
    ASSERT_EQ(::kill(pid_t(*daemon), SIGKILL), 0);
    QThread::msleep(100);

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(await(control.uiSnapshot(QStringLiteral("AX fixture"), std::nullopt)).ok);
    EXPECT_FALSE(await(control.uiAction(increment, QStringLiteral("focus"), std::nullopt)).ok);
    EXPECT_FALSE(await(control.menuClick(QStringLiteral("AX fixture"), {QStringLiteral("File")})).ok);
    EXPECT_FALSE(await(control.checkClearable()).ok);
    // The limit covers all four operations together, while await() alone would allow 20 seconds
    // for each. One that hangs is therefore caught here even if its default result looks like a
    // refusal.
    EXPECT_LT(timer.elapsed(), 10000);
}

} // namespace
