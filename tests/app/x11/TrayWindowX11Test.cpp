// The tray icon in a real X tray (trayer): the window Qt docks it in, which the start finds by the name of Qt's own
// class to wait for the icon's first paint, and the size it takes in the tray.
#include "LogCapture.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"
#include "XSettingsManager.h"

#include "app/AppFront.h"
#include "platform/SystemTrayHost.h"
#include "platform/linux/KdeGlobals.h"
#include "platform/linux/X11Connection.h"
#include "ui/ApplicationFontFollower.h"
#include "ui/WidgetTestKit.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None

namespace {

// trayer, stopped with the test.
struct Trayer {
    explicit Trayer(int height = 24, const QString &tint = {}) { started = startTrayer(process, height, tint); }
    ~Trayer()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    QProcess process;
    bool started = false;
};

QStringList topLevelClasses()
{
    QStringList classes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        classes.append(QString::fromLatin1(widget->metaObject()->className()));
    return classes;
}

QWidget *qtTrayWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->inherits(AppFront::kTrayWindowClass))
            return widget;
    return nullptr;
}

// Names the icons' foreground (and the error, warning and success colours) on the tray manager's window, 16 bits a
// channel, as xfce4-panel does.
void nameColors(const X11Connection &x, const QColor &ink)
{
    const Window manager = XGetSelectionOwner(x.display(), Atom(x.atom("_NET_SYSTEM_TRAY_S0")));
    long colors[12];
    for (int i = 0; i < 12; i += 3) {
        colors[i] = ink.red() * 0x101;
        colors[i + 1] = ink.green() * 0x101;
        colors[i + 2] = ink.blue() * 0x101;
    }
    XChangeProperty(x.display(), manager, Atom(x.atom("_NET_SYSTEM_TRAY_COLORS")), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(colors), 12);
    XFlush(x.display());
}

// Names the side of the tray's icons on the tray manager's window, as xfce4-panel does for its icon size.
void nameIconSize(const X11Connection &x, unsigned long side)
{
    const Window manager = XGetSelectionOwner(x.display(), Atom(x.atom("_NET_SYSTEM_TRAY_S0")));
    XChangeProperty(x.display(), manager, Atom(x.atom("_NET_SYSTEM_TRAY_ICON_SIZE")), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&side), 1);
    XFlush(x.display());
}

// The smallest rectangle round the pixels the window shows (not transparent), as Qt renders it.
QRect drawnArea(QWidget *window)
{
    const QImage shown = window->grab().toImage();
    QRect area;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixelColor(x, y).alpha() > 0)
                area |= QRect(x, y, 1, 1);
    return area;
}

// The ink of the icon's look (its commonest opaque colour) laid on the ground, against the ground.
qreal inkContrast(const QImage &icon, const QColor &ground)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (const QColor pixel = icon.pixelColor(x, y); pixel.alpha() == 255)
                ++counts[pixel.rgb()];
    QRgb ink = ground.rgb();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(ink))
            ink = it.key();
    return WidgetTestKit::contrast(QColor::fromRgb(ink), ground);
}

} // namespace

// Plasma draws its panel in the colour scheme's Complementary set, dark in Breeze whatever the windows' look: the icon
// in the windows' dark text was all but invisible on it (1.17:1). In a Plasma session the icon takes the set's
// foreground from the user's kdeglobals, Breeze's where the file names none, and follows the scheme as the desktop's
// settings replace the file.
TEST(TrayWindowX11Test, InAPlasmaSessionTheIconIsDrawnInThePanelsInk)
{
    const QByteArray desktopBefore = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    const QString path = KdeGlobals::userFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CURRENT_DESKTOP", desktopBefore);
        QFile::remove(path);
    });
    const auto applyScheme = [&](const QByteArray &text) {
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        ASSERT_TRUE(file.commit());
    };
    const struct {
        const char *name;
        QByteArray kdeglobals;
        QColor panel;
        const char *shot;
    } schemes[] = {
        {"a dark panel",
         "[Colors:Window]\nForegroundNormal=35,38,41\n[Colors:Complementary]\n"
         "BackgroundNormal=37,51,57\nForegroundNormal=239,240,241\n",
         QColor(37, 51, 57), "dark-panel"},
        {"a light panel",
         "[Colors:Window]\nForegroundNormal=35,38,41\n[Colors:Complementary]\n"
         "BackgroundNormal=239,240,241\nForegroundNormal=35,38,41\n",
         QColor(239, 240, 241), "light-panel"},
        {"Breeze's own, which the file leaves out", "[General]\nColorScheme=Breeze\n", QColor(42, 46, 50),
         "breeze-default-panel"},
    };
    applyScheme(schemes[0].kdeglobals);
    AppFront front(nullptr);
    const auto shown = [&] { return front.status.trayIcon()->icon().pixmap(QSize(22, 22), 1.0).toImage(); };
    for (const auto &scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        applyScheme(scheme.kdeglobals);
        EXPECT_TRUE(pumpUntil([&] { return inkContrast(shown(), scheme.panel) >= 4.5; }))
            << "the icon stands " << inkContrast(shown(), scheme.panel) << ":1 against the panel";
        // For a person to look at: the icon in a stretch of the panel, four times as large.
        QImage panel(66, 30, QImage::Format_ARGB32);
        panel.fill(scheme.panel);
        QPainter painter(&panel);
        painter.drawImage(QPoint(22, 4), shown());
        painter.end();
        WidgetTestKit::saveArtifact(panel.scaled(panel.size() * 4),
                                    QStringLiteral("tray-icon-on-") + QString::fromLatin1(scheme.shot));
    }
}

// The start waits for the tray to paint the icon by watching Qt's window for it, which Qt offers no way to reach but
// its private class's name: a Qt that renamed the class would have the start build everything before the icon shows.
TEST(TrayWindowX11Test, TheStartFindsQtsTrayWindowByItsClassName)
{
    const Trayer tray;
    ASSERT_TRUE(tray.started) << "trayer owns the tray selection";
    LogCapture log;
    AppFront front(nullptr);
    ASSERT_TRUE(front.trayAtStart);

    QWidget *window = qtTrayWindow();
    ASSERT_NE(window, nullptr) << "Qt's tray window is no longer a " << AppFront::kTrayWindowClass
                               << "; top-level widgets: " << topLevelClasses().join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(log.text().contains(QStringLiteral("找不到 Qt 的托盘窗口"))) << log.text().toStdString();
}

// Answers a question at the first paint of Qt's window for a tray icon.
class FirstTrayPaint final : public QObject {
public:
    explicit FirstTrayPaint(std::function<bool()> question)
        : m_question(std::move(question))
    {
        qApp->installEventFilter(this);
    }
    std::optional<bool> answer;

private:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !answer && watched->inherits(AppFront::kTrayWindowClass))
            answer = m_question();
        return false;
    }
    std::function<bool()> m_question;
};

// The tray host's questions and its measure of the panel round the icon took the main thread for milliseconds just
// as the tray mapped the icon, and the icon's first paint waited for them: the host is asked once the icon is
// painted, right after it (the icon then takes the ink and size it names: the tests above).
TEST(TrayWindowX11Test, TheTrayHostIsAskedOnceTheIconIsPainted)
{
    const Trayer tray;
    ASSERT_TRUE(tray.started) << "trayer owns the tray selection";
    AppFront front(nullptr);
    FirstTrayPaint painted([&] { return front.trayHost.present().has_value(); });
    ASSERT_TRUE(pumpUntil([&] { return painted.answer.has_value(); })) << "the icon was never painted";
    EXPECT_FALSE(*painted.answer) << "the tray host was asked before the icon's first paint";
    EXPECT_TRUE(pumpUntil([&] { return front.trayHost.present() == true; })) << "the tray host was never asked";
}

// Qt's window for the icon asks for 22 × 22 pixels whatever the tray: in xfce4-panel's 16-pixel slots the icon was
// drawn 5 pixels past its slot. A tray that names its icons' size gets the icon drawn at that size, and follows a
// change of it.
TEST(TrayWindowX11Test, TheIconIsDrawnAtTheSizeTheTrayNamesForItsIcons)
{
    const Trayer tray(30);
    ASSERT_TRUE(tray.started) << "trayer owns the tray selection";
    const X11Connection x;
    nameIconSize(x, 16);
    AppFront front(nullptr);
    ASSERT_NE(qtTrayWindow(), nullptr);
    // Qt makes a new window for the icon whenever the tray changes hands: the window is looked up at each question,
    // never kept across the events that may replace it.
    const auto serverWidth = [&] {
        const QWidget *window = qtTrayWindow();
        if (!window || !window->internalWinId())
            return 0;
        const std::optional<QRect> geometry = x11test::viewableGeometry(x, XID(window->internalWinId()));
        return geometry ? geometry->width() : 0;
    };
    const auto windowWidth = [] {
        const QWidget *window = qtTrayWindow();
        return window ? window->width() : 0;
    };

    for (const int side : {16, 20, 24}) {
        SCOPED_TRACE(side);
        nameIconSize(x, side);
        EXPECT_TRUE(pumpUntil([&] { return serverWidth() == side && windowWidth() == side; }))
            << "the tray's slot is " << serverWidth() << " pixels wide, the window " << windowWidth();
        QWidget *window = qtTrayWindow();
        ASSERT_NE(window, nullptr);
        const QRect drawn = drawnArea(window);
        EXPECT_FALSE(drawn.isEmpty());
        EXPECT_LE(drawn.width(), side) << "drawn past the slot";
        EXPECT_LE(drawn.height(), side) << "drawn past the slot";
    }
}

// GNOME's large text reaches Qt as a new Xft/DPI, and the windows are laid out again at their new logical size: that
// relayout reached the icon's window too, docked inside the tray's, and moved it off the screen, out of the tray. The
// icon's window stays where its tray put it; a window of ours that the window manager manages is laid out again. Run
// where the test process has an XSETTINGS manager of its own (app_x11.TrayIconStaysInItsTrayThroughALiveDpiChange).
TEST(TrayWindowX11Test, ALiveDpiChangeLeavesTheIconWhereItsTrayPutIt)
{
    XSettingsManager *xsettings = XSettingsManager::ofProcess();
    if (!xsettings)
        GTEST_SKIP() << "no XSETTINGS manager of the test's own: run as "
                        "app_x11.TrayIconStaysInItsTrayThroughALiveDpiChange";
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const qreal ratioBefore = screen->devicePixelRatio();
    const Trayer tray;
    ASSERT_TRUE(tray.started) << "trayer owns the tray selection";
    const qint64 trayPid = tray.process.processId();
    const X11Connection x;
    // A tray that names no size of its own: nothing else changes the icon's window meanwhile.
    AppFront front(nullptr);
    const ApplicationFontFollower follower(nullptr);
    // Where the tray put the icon, as the server has it: whether its window sits inside a window of the tray's
    // process, where it shows on the screen, and its size. (Another icon docking meanwhile may move it along the tray.)
    struct Place {
        bool inTray = false;
        std::optional<QRect> onScreen;
        QSize size;
    };
    const auto place = [&]() -> std::optional<Place> {
        const QWidget *window = qtTrayWindow();
        if (!window || !window->internalWinId())
            return std::nullopt;
        const XID id = XID(window->internalWinId());
        Place found;
        for (XID parent = x11test::parentOf(x, id); parent && parent != x.rootWindow();
             parent = x11test::parentOf(x, parent))
            found.inTray = found.inTray || x.cardinal(parent, "_NET_WM_PID") == static_cast<unsigned long>(trayPid);
        found.onScreen = x11test::viewableGeometry(x, id);
        found.size = found.onScreen ? found.onScreen->size() : QSize();
        return found;
    };
    const QRect screenArea(0, 0, DisplayWidth(x.display(), DefaultScreen(x.display())),
                           DisplayHeight(x.display(), DefaultScreen(x.display())));
    std::optional<Place> docked;
    ASSERT_TRUE(pumpUntil([&] {
        docked = place();
        return docked && docked->inTray && docked->onScreen;
    })) << "the icon never docked";
    // A window of ours that the window manager manages, which the relayout is for.
    QWidget managed;
    managed.resize(200, 100);
    managed.show();
    ASSERT_TRUE(pumpUntil([&] { return managed.windowHandle() && managed.windowHandle()->isExposed(); }));
    const QSize managedBefore = managed.size();
    // The tray may take the icon's window down for a moment while it lays itself out again (a busy machine shows it).
    ASSERT_TRUE(pumpUntil([&] {
        docked = place();
        return docked && docked->inTray && docked->onScreen;
    })) << "the icon left its tray before the dpi changed";

    xsettings->setDpi(120);
    const auto restore = qScopeGuard([&] {
        xsettings->setDpi(96);
        pumpUntil([&] { return qFuzzyCompare(screen->devicePixelRatio(), ratioBefore); }, 10000);
    });
    ASSERT_TRUE(pumpUntil([&] { return !qFuzzyCompare(screen->devicePixelRatio(), ratioBefore); }))
        << "the screen kept its ratio of " << ratioBefore;
    // The relayout has run once the managed window's widget has its window's new size.
    ASSERT_TRUE(pumpUntil([&] {
        return managed.size() != managedBefore && managed.size() == managed.windowHandle()->size();
    })) << "the managed window was not laid out again";
    // The tray lays its icons out again too and may pass through places of its own (a row above the screen's edge
    // on a busy machine): what counts is where the icon comes to rest, not each step on the way.
    std::optional<Place> after;
    pumpUntil([&] {
        after = place();
        return after && after->inTray && after->onScreen && screenArea.contains(*after->onScreen) &&
               after->size == docked->size;
    });
    ASSERT_TRUE(after) << "the icon's window is gone";
    EXPECT_TRUE(after->inTray) << "the icon left its tray";
    ASSERT_TRUE(after->onScreen) << "the icon is not shown";
    EXPECT_TRUE(screenArea.contains(*after->onScreen))
        << "the icon is at (" << after->onScreen->x() << ", " << after->onScreen->y() << "), off the screen";
    EXPECT_EQ(after->size, docked->size) << "the icon's window was resized to " << after->size.width() << "×"
                                         << after->size.height();
}

// UKUI's panel (16,27,30) and LXQt's black one name no ink: the icon took the windows' black text, 1.20:1; xfce4-panel
// switched to a dark theme keeps naming its light look's dark grey, 1.45:1. The icon is drawn in an ink that reads
// 4.5:1 on what the panel shows behind it.
TEST(TrayWindowX11Test, TheIconReadsOnADarkPanelThatNamesNoInkOrAStaleOne)
{
    const Trayer tray(24, QStringLiteral("0x101b1e"));
    ASSERT_TRUE(tray.started) << "trayer owns the tray selection";
    const X11Connection x;
    AppFront front(nullptr);
    ASSERT_NE(qtTrayWindow(), nullptr);
    // The panel as the screen shows it, beside the icon.
    QScreen *screen = QGuiApplication::primaryScreen();
    const QColor panel = screen->grabWindow(0, screen->geometry().width() - 118, 12, 1, 1).toImage().pixelColor(0, 0);
    ASSERT_LT(WidgetTestKit::contrast(panel, Qt::black), 2.0) << "a dark panel: " << panel.name().toStdString();
    const auto shown = [&] { return front.status.trayIcon()->icon().pixmap(QSize(22, 22), 1.0).toImage(); };

    const struct {
        const char *name;
        std::optional<QColor> named;
    } cases[] = {{"no ink named", std::nullopt}, {"its light look's ink named", QColor(0x2e, 0x34, 0x36)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.named)
            nameColors(x, *c.named);
        EXPECT_TRUE(pumpUntil([&] { return inkContrast(shown(), panel) >= 4.5; }))
            << "the icon stands " << inkContrast(shown(), panel) << ":1 against the panel";
    }
    QImage strip(66, 30, QImage::Format_ARGB32);
    strip.fill(panel);
    QPainter painter(&strip);
    painter.drawImage(QPoint(22, 4), shown());
    painter.end();
    WidgetTestKit::saveArtifact(strip.scaled(strip.size() * 4), QStringLiteral("tray-icon-on-unnamed-dark-panel"));
}
