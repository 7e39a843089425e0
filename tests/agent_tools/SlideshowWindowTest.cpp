/*
 * Checks how PresentControl picks windows out of a window list: the slide show of a process, the
 * title of its document, and the desktop to switch to. Each test fills a FakeWindowSystem with
 * screens, windows and a current desktop, calls the functions, and compares what they return. For
 * switching, it also reads the desktop changes the fake recorded and the captured log. The window
 * lists run from front to back, and that order settles ties.
 */
#include "agent/tools/PresentControl.h"

#include "FakeWindowSystem.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

using Slideshow = PresentControl::SlideshowWindow;

// By default a window is on screen on desktop 0, so a case names these only when they matter.
DesktopWindow window(quint64 id, qint32 pid, QString title, QRect geometry, std::optional<quint32> desktop = 0,
                     bool onScreen = true)
{
    DesktopWindow w;
    w.id = id;
    w.pid = pid;
    w.title = std::move(title);
    w.geometry = geometry;
    w.desktop = desktop;
    w.onScreen = onScreen;
    return w;
}

TEST(SlideshowWindowTest, AnUntitledWindowCoveringAScreenWithinTwoPixels)
{
    FakeWindowSystem windows;
    windows.screenList = {QRect(0, 0, 2560, 1440), QRect(2560, 0, 1920, 1080)};
    // Matches a screen in size, has no title and belongs to the right process, so only the normal
    // flag can rule it out.
    DesktopWindow panel = window(9, 7, QString(), QRect(1280, 0, 1920, 1080));
    panel.normal = false;
    // Size decides the match: the first window starts at x 1280, where neither screen begins. 1918
    // x 1078 is 2 short of 1920 x 1080 and passes, 1917 is 3 short and fails. The second value of
    // the result repeats whether the window is on screen, so a show on another desktop is still
    // found. In the last case both the window and the request have pid 0, and a pid below 1 must
    // match nothing even then.
    const struct {
        const char *label;
        QList<DesktopWindow> list;
        qint32 pid;
        std::optional<Slideshow> expected;
    } cases[] = {
        {"on the second screen, another desktop, off screen",
         {window(1, 7, QString(), QRect(1280, 0, 1920, 1080), 1, false)},
         7,
         Slideshow{1, false}},
        {"1.5 narrower and 2 lower still covers",
         {window(2, 7, QString(), QRect(1280, 0, 1918, 1078))},
         7,
         Slideshow{2, true}},
        {"3 narrower does not", {window(3, 7, QString(), QRect(1280, 0, 1917, 1080))}, 7, std::nullopt},
        {"a titled full-screen window is no slide show",
         {window(4, 7, QStringLiteral("deck.odp"), QRect(0, 0, 1920, 1080))},
         7,
         std::nullopt},
        {"another process", {window(5, 8, QString(), QRect(0, 0, 1920, 1080))}, 7, std::nullopt},
        {"no ordinary window", {panel}, 7, std::nullopt},
        {"first in front-to-back order",
         {window(6, 7, QString(), QRect(0, 0, 2560, 1440)), window(7, 7, QString(), QRect(2560, 0, 1920, 1080))},
         7,
         Slideshow{6, true}},
        {"pid below 1", {window(8, 0, QString(), QRect(0, 0, 1920, 1080))}, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        windows.windowList = c.list;
        EXPECT_EQ(PresentControl::slideshowWindow(windows, c.pid), c.expected) << c.label;
    }
}

TEST(SlideshowWindowTest, DocumentTitleIsTheLargestTitledWindowWiderThan300)
{
    FakeWindowSystem windows;
    const QString seventy = QString(70, u'字');
    // The width must exceed 300, so 300 fails and 301 passes. 400 * 300 and 600 * 200 are both
    // 120000, and the earlier window wins the tie. The untitled 1920 x 1080 window is the largest
    // of its list but is passed over, which leaves 800 x 600. Titles longer than 60 characters
    // lose their end.
    const struct {
        const char *label;
        QList<DesktopWindow> list;
        std::optional<QString> expected;
    } cases[] = {
        {"width 300 is too narrow", {window(1, 7, QStringLiteral("a"), QRect(0, 0, 300, 900))}, std::nullopt},
        {"width 301 counts", {window(1, 7, QStringLiteral("a"), QRect(0, 0, 301, 900))}, QStringLiteral("a")},
        {"equal areas: the earlier window",
         {window(1, 7, QStringLiteral("first"), QRect(0, 0, 400, 300)),
          window(2, 7, QStringLiteral("second"), QRect(0, 0, 300 * 2, 200))},
         QStringLiteral("first")},
        {"largest wins",
         {window(1, 7, QStringLiteral("small"), QRect(0, 0, 400, 300)),
          window(2, 7, QStringLiteral("large"), QRect(0, 0, 800, 600)),
          window(3, 7, QString(), QRect(0, 0, 1920, 1080))},
         QStringLiteral("large")},
        {"70 characters are cut to 60", {window(1, 7, seventy, QRect(0, 0, 800, 600))}, QString(60, u'字')},
        {"none of the process", {window(1, 8, QStringLiteral("x"), QRect(0, 0, 800, 600))}, std::nullopt},
    };
    for (const auto &c : cases) {
        windows.windowList = c.list;
        EXPECT_EQ(PresentControl::frontDocumentTitle(windows, 7), c.expected) << c.label;
    }
}

TEST(SlideshowWindowTest, SwitchingShowsTheWindowsDesktopOrSaysItCannot)
{
    FakeWindowSystem windows;
    // Window 42 sits on desktop 1 while desktop 0 is current; 43 is on all desktops, and 44, asked
    // for below, is not in the list.
    windows.windowList = {window(42, 7, QString(), QRect(0, 0, 1920, 1080), 1, false),
                          window(43, 7, QString(), QRect(0, 0, 1920, 1080), DesktopWindow::allDesktops)};
    windows.desktop = 0;
    LogCapture log;

    EXPECT_EQ(PresentControl::windowSpace(windows, 42), 1u);
    // Desktop 0 is a real answer and differs from having none, which is an empty optional.
    EXPECT_EQ(PresentControl::currentSpace(windows), 0u);
    PresentControl::switchToWindowSpace(windows, 42);
    EXPECT_EQ(windows.switches, QList<quint32>{1});
    EXPECT_TRUE(log.contains(QStringLiteral("[Present] 切到放映窗口 42 所在 Space 1")));

    // On every desktop, unknown, or no window manager keeping desktops: nothing to switch to.
    for (const quint64 id : {quint64(43), quint64(44)}) {
        EXPECT_EQ(PresentControl::windowSpace(windows, id), std::nullopt);
        PresentControl::switchToWindowSpace(windows, id);
    }
    windows.windowList.clear();
    windows.desktop.reset();
    EXPECT_EQ(PresentControl::currentSpace(windows), std::nullopt);
    PresentControl::switchToWindowSpace(windows, 42);
    // Still the single switch from the first call: none of the three later requests changed the
    // desktop.
    EXPECT_EQ(windows.switches, QList<quint32>{1});
    // Each request that cannot be met logs its own window id, so a failed switch leaves a trace
    // although the call returns nothing.
    for (const char *id : {"43", "44", "42"})
        EXPECT_TRUE(log.contains(
            QStringLiteral("[Present] SkyLight 不可用或查不到窗口 %1 的 Space, 无法直达放映").arg(QLatin1String(id))));
}

} // namespace
