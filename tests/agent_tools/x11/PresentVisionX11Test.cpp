/*
 * Runs the slide control and screen vision tools against a slides fixture on a live X server, with
 * real keys, mouse, window capture and accessibility; only the chat model is a fake server with
 * scripted answers. Slide commands ask the accessibility side whether a text field has the focus,
 * then send keys that the fixture prints with a running number. Vision grabs the window, sends the
 * picture to the server and turns the reply into text or a click, which again goes through the
 * accessibility control. Answers must be scripted before the call that uses them.
 */
#include "agent/tools/AXControl.h"
#include "agent/tools/AppSwitcher.h"
#include "agent/tools/PresentControl.h"
#include "agent/tools/ScreenVision.h"
#include "platform/SyntheticKeyLedger.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxAppCatalog.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11KeySynthesizer.h"
#include "platform/linux/X11MouseSynthesizer.h"
#include "platform/linux/X11WindowCapture.h"
#include "platform/linux/X11WindowSystem.h"
#include "support/Clock.h"

#include "../ToolTestSupport.h"
#include "FakeChatServer.h"
#include "X11TestDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using ToolResult = MacToolRegistry::ToolResult;

// What a vision call came to: its text or the message of what it threw.
QCoro::Task<void> settleText(QCoro::Task<QString> task, std::shared_ptr<std::optional<QString>> value,
                             std::shared_ptr<std::optional<QString>> error)
{
    // The task is taken by value and so lives in this coroutine until it finishes. Only an
    // AppError becomes a message; any other exception leaves both results empty.
    try {
        value->emplace(co_await std::move(task));
    } catch (const AppError &e) {
        error->emplace(e.message());
    }
}

class PresentVisionX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    // The fixture under the WM_CLASS that the alias table takes for LibreOffice Impress, with its accessibility on.
    void startFixture(ChildProcess &child, const QString &instance, const QStringList &extra = {})
    {
        // Starts from the test's own environment, because the fixture needs the display settings
        // in it. The added variable makes Qt publish its widgets without waiting for an assistive
        // program, and it must be set before the process starts.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        child.process().setProcessEnvironment(env);
        child.start(testHelperPath("slides_fixture"), QStringList{QStringLiteral("-name"), instance} + extra);
        ASSERT_TRUE(child.waitLine(QStringLiteral("ready ")));
        ASSERT_TRUE(x11test::activateProcess(testX, child.pid())) << describe();
    }
    std::string describe() { return x11test::describeDesktop(testX, X11WindowManager::shared()); }

    ToolResult run(PresentControl::Action action, std::optional<qint64> slide = std::nullopt, int count = 1)
    {
        return finish(present.run(action, slide, count), 10000);
    }
    // The text-field check until it gives the wanted answer (the accessibility registry learns of a new
    // application late).
    bool clearCheckBecomes(bool ok)
    {
        // Asks afresh every 100 ms for about 10 seconds. The limit is tested between calls, so a
        // slow last call can run past it.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            if (finish(control.checkClearable(), 5000).ok == ok)
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    // Exactly one of the two is filled after a finished call; both are empty if the call ran out
    // of time or threw something other than an AppError.
    struct VisionAnswer {
        std::optional<QString> value;
        std::optional<QString> error;
    };
    VisionAnswer await(QCoro::Task<QString> task)
    {
        // Shared with the coroutine instead of being locals it refers to: if the wait below gives
        // up, the coroutine may still write its result after this function has returned.
        auto value = std::make_shared<std::optional<QString>>();
        auto error = std::make_shared<std::optional<QString>>();
        settleText(std::move(task), value, error);
        EXPECT_TRUE(pumpUntil([&] { return value->has_value() || error->has_value(); }, 15000));
        return {*value, *error};
    }
    std::optional<qint32> frontPid()
    {
        // The accessibility object calls this from its worker thread, so the lock lets one caller
        // at a time use the connection behind axFront.
        std::lock_guard lock(frontMutex);
        const std::optional<FrontApplication> app = axFront.frontmost();
        return app ? std::optional<qint32>(app->pid) : std::nullopt;
    }

    X11Connection testX;
    SystemClock clock;
    X11WindowSystem windows;
    LinuxAppCatalog catalog{windows};
    X11FrontmostApplication front;
    SyntheticKeyLedger ledger{clock};
    X11KeySynthesizer keys{ledger};
    AppSwitcher switcher{catalog, windows, clock};
    X11MouseSynthesizer mouse;
    // The accessibility reads ask for the front process on their worker thread: on a connection of their own.
    std::mutex frontMutex;
    X11FrontmostApplication axFront;
    // Its callback uses the mutex and axFront. Both are declared above it, so they are destroyed
    // only after it.
    AtspiAccessibility ax{[] { return true; }, [this] { return frontPid(); }};
    AXControl control{{ax, clock, windows, catalog, mouse,
                       [](Clock::Duration d) { QThread::msleep(static_cast<unsigned long>(d.count())); },
                       qint32(QCoreApplication::applicationPid())}};
    // The text-field check and the menu click are passed in as functions, so slide control reaches
    // the accessibility side only through these two calls.
    PresentControl present{{clock, windows, front, catalog, keys, switcher, [] { return true; },
                            [this] { return control.checkClearable(); },
                            [this](QStringList path) { return control.menuClick(std::nullopt, std::move(path)); },
                            qint32(QCoreApplication::applicationPid())}};

    FakeChatServer server{clock};
    QNetworkAccessManager network;
    X11WindowCapture capture;
    // The model's address is read from the fake server for each resolve, and clicks are handed to
    // the same control that slide control uses.
    ScreenVision vision{
        {windows, catalog, capture, network, clock,
         ScreenVision::Access{[this] {
                                  ModelCatalog::Resolved r;
                                  r.apiKey = QStringLiteral("sk-test");
                                  r.restBase = server.baseURL();
                                  return r;
                              },
                              [] { return false; }, []() -> QCoro::Task<QString> { co_return QString(); }},
         [this](QPointF point) { return control.clickAt(point); }, qint32(QCoreApplication::applicationPid())}};
};

TEST_F(PresentVisionX11Test, SlideKeysReachThePresentationProgram)
{
    ChildProcess slides;
    ASSERT_NO_FATAL_FAILURE(startFixture(slides, QStringLiteral("libreoffice-impress")));

    // The button has the focus: no text field, so the number is typed.
    EXPECT_EQ(run(PresentControl::Action::goTo, 12).output, QStringLiteral("已跳到第 12 页"));
    // The fixture numbers the keys it gets: going to slide 12 gives 1, 2 and Return as keys 1 to
    // 3. The three steps forward are then keys 4 to 6, so seeing "key 6 Right" shows that neither
    // more nor fewer were sent.
    EXPECT_TRUE(slides.waitExactLine(QStringLiteral("key 1 1")));
    EXPECT_TRUE(slides.waitExactLine(QStringLiteral("key 2 2")));
    EXPECT_TRUE(slides.waitExactLine(QStringLiteral("key 3 Return")));

    EXPECT_EQ(run(PresentControl::Action::next, std::nullopt, 3),
              (ToolResult{true, QStringLiteral("下一页 ×3 (LibreOffice Impress)"), false}));
    EXPECT_TRUE(slides.waitExactLine(QStringLiteral("key 6 Right")));
    EXPECT_EQ(present.lastBundleID, QStringLiteral("libreoffice-impress"));

    slides.send("focus field");
    // Accessibility reports the new focus with a delay. Without this wait the black screen command
    // could still see the button focused and send its letter.
    ASSERT_TRUE(clearCheckBecomes(true)) << "the field's focus never showed";
    // Blacking the screen is a letter key, which would end up as text in the field, so it is
    // refused. The arrow for the previous slide is still sent.
    EXPECT_EQ(run(PresentControl::Action::black),
              (ToolResult{false, QStringLiteral("光标在文本框里, 已放弃黑屏 (先开始放映)"), false}));
    EXPECT_EQ(run(PresentControl::Action::previous).output, QStringLiteral("上一页 (LibreOffice Impress)"));
    // The next key the window saw is the Left arrow: no B came before it.
    EXPECT_TRUE(slides.waitExactLine(QStringLiteral("key 7 Left")));
    // A stray B would have taken number 7. The wait is short because the line is expected not to
    // come.
    EXPECT_FALSE(slides.waitExactLine(QStringLiteral("key 7 B"), 200));
}

TEST_F(PresentVisionX11Test, VisionLooksAtAndClicksTheWindow)
{
    ChildProcess slides;
    ASSERT_NO_FATAL_FAILURE(startFixture(slides, QStringLiteral("libreoffice-impress")));
    // Mapped and focused is not yet painted: without a compositor an unpainted window reads back black.
    const auto window = x11test::clientWindowOf(testX, slides.pid());
    ASSERT_TRUE(window);
    // The pixel belongs to the red button, so a red value above 180 means that the window has been
    // painted; black reads as 0.
    EXPECT_TRUE(pumpUntil([&] { return capture.grab(*window).pixelColor(120, 170).red() > 180; }, 20000));

    // By name: the window's WM_CLASS class is the program's name, matched without regard to case.
    server.script(FakeChatServer::assistant(QStringLiteral("窗口里有一个红色按钮")));
    // Part of the class name in capitals is enough to find the window.
    const VisionAnswer looked = await(vision.look(QStringLiteral("窗口里有什么?"), QStringLiteral("SLIDES_FIX")));
    EXPECT_EQ(looked.value, QStringLiteral("窗口里有一个红色按钮")) << looked.error.value_or(QString()).toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    const QString url = server.requests().first().json()["messages"][0]["content"][0]["image_url"]["url"].toString();
    // The 23 characters cut off are the prefix "data:image/jpeg;base64,"; the rest is the picture.
    const QImage shot = QImage::fromData(QByteArray::fromBase64(url.mid(23).toLatin1()), "JPEG");
    // The picture is as large as the window, so a picture pixel equals a window pixel. This is
    // also what makes the point (200, 200) in the click answer below meaningful.
    ASSERT_EQ(shot.size(), QSize(400, 300));
    // The picture is the window itself: the red button where the fixture put it (its label in the middle).
    const QColor button = shot.pixelColor(120, 170);
    EXPECT_GT(button.red(), 180);
    // Red alone would also be high for white or light grey; the low green value rules those out.
    EXPECT_LT(button.green(), 80);

    // The model answers the button's centre in picture pixels.
    server.script(FakeChatServer::assistant(QStringLiteral("{\"x\": 200, \"y\": 200}")));
    const VisionAnswer clicked = await(vision.click(QStringLiteral("Press 按钮"), std::nullopt));
    ASSERT_TRUE(clicked.value) << clicked.error.value_or(QString()).toStdString();
    // Only the start is compared, since the coordinates depend on where the window manager placed
    // the window.
    EXPECT_TRUE(clicked.value->startsWith(QStringLiteral("已看图点击「Press 按钮」(屏幕坐标 ")));
    EXPECT_TRUE(slides.waitExactLine(QStringLiteral("clicked 1"))) << clicked.value->toStdString();
}

TEST_F(PresentVisionX11Test, ATinyWindowIsNotCaptured)
{
    ChildProcess tiny;
    ASSERT_NO_FATAL_FAILURE(startFixture(tiny, QStringLiteral("quillon-tiny"), {"--size", "30x30"}));
    // Waits for the small size as well as for the window, so that the look below can't catch it at
    // an earlier, larger size.
    ASSERT_TRUE(pumpUntil([&] {
        for (const DesktopWindow &w : windows.windows())
            if (w.pid == tiny.pid())
                return w.geometry.size() == QSize(30, 30);
        return false;
    })) << describe();
    const VisionAnswer answer = await(vision.look(QStringLiteral("?"), std::nullopt));
    EXPECT_EQ(answer.error, QStringLiteral("找不到目标窗口"));
    // The refusal comes before the model is asked, so no picture leaves the program.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
