// gtest first: Xlib's macros (None, Bool, ...) break its headers.
#include <gtest/gtest.h>

#include "TestUtil.h"

#include "platform/linux/X11SystemTrayHost.h"

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QSocketNotifier>

#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// A tray host as a panel is one: it owns the tray's selection with a window of its own, names its icons' colours and
// size on that window and announces itself to the root window.
class PanelTray {
public:
    PanelTray()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    }
    ~PanelTray()
    {
        if (m_display) {
            if (m_panel)
                XDestroyWindow(m_display, m_panel);
            if (m_holder)
                XDestroyWindow(m_display, m_holder);
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }

    bool connected() const { return m_display != nullptr; }

    // The foreground, error, warning and success colours, 16 bits a channel.
    void nameColors(quint16 r, quint16 g, quint16 b)
    {
        long colors[12];
        for (int i = 0; i < 12; i += 3) {
            colors[i] = r;
            colors[i + 1] = g;
            colors[i + 2] = b;
        }
        XChangeProperty(m_display, m_window, atom("_NET_SYSTEM_TRAY_COLORS"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(colors), 12);
        XFlush(m_display);
    }
    void dropColors()
    {
        XDeleteProperty(m_display, m_window, atom("_NET_SYSTEM_TRAY_COLORS"));
        XFlush(m_display);
    }

    // The side of the icons' squares; none drops it.
    void nameIconSize(std::optional<long> side)
    {
        if (side)
            XChangeProperty(m_display, m_window, atom("_NET_SYSTEM_TRAY_ICON_SIZE"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&*side), 1);
        else
            XDeleteProperty(m_display, m_window, atom("_NET_SYSTEM_TRAY_ICON_SIZE"));
        XFlush(m_display);
    }

    void takeSelection()
    {
        const Atom selection =
            atom(QByteArray("_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(m_display))).constData());
        XSetSelectionOwner(m_display, selection, m_window, CurrentTime);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = DefaultRootWindow(m_display);
        event.xclient.message_type = atom("MANAGER");
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = long(selection);
        event.xclient.data.l[2] = long(m_window);
        XSendEvent(m_display, DefaultRootWindow(m_display), False, StructureNotifyMask, &event);
        XFlush(m_display);
    }

    // The panel the tray sits in, a dock window along the top of the screen painted in the colour, as the host's own
    // window is not (GTK's tray owns the selection with a window it never shows).
    void showPanel(const QColor &colour)
    {
        m_panel = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 400, 28, 0, 0, pixel(colour));
        const Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        XChangeProperty(m_display, m_panel, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&dock), 1);
        XMapWindow(m_display, m_panel);
        XSync(m_display, False);
    }
    // The panel draws itself anew in another colour, as a theme switch makes it.
    void paintPanel(const QColor &colour)
    {
        XSetWindowBackground(m_display, m_panel, pixel(colour));
        const GC gc = XCreateGC(m_display, m_panel, 0, nullptr);
        XSetForeground(m_display, gc, pixel(colour));
        XFillRectangle(m_display, m_panel, gc, 0, 0, 400, 28);
        XFreeGC(m_display, gc);
        XSync(m_display, False);
    }
    // The panel draws a part of itself anew (its clock's digits, the square behind a docked icon).
    void paintPart(const QColor &colour, const QRect &part)
    {
        const GC gc = XCreateGC(m_display, m_panel, 0, nullptr);
        XSetForeground(m_display, gc, pixel(colour));
        XFillRectangle(m_display, m_panel, gc, part.x(), part.y(), unsigned(part.width()), unsigned(part.height()));
        XFreeGC(m_display, gc);
        XSync(m_display, False);
    }
    // A window docked in the panel, as the tray docks an icon's: white, as a light icon is drawn.
    Window dock()
    {
        const Window icon = XCreateSimpleWindow(m_display, m_panel, 300, 2, 24, 24, 0, 0, pixel(Qt::white));
        XMapWindow(m_display, icon);
        XSync(m_display, False);
        return icon;
    }
    // A window docked as LXQt's tray docks an icon's: in a holder of the icon's size at the root, off the panel, whose
    // picture the tray draws onto the panel itself; the holder's own pixels are black, as the tray leaves them.
    Window dockInHolder()
    {
        m_holder = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 24, 24, 0, 0, pixel(Qt::black));
        XMapWindow(m_display, m_holder);
        const Window icon = XCreateSimpleWindow(m_display, m_holder, 0, 0, 24, 24, 0, 0, pixel(Qt::black));
        XMapWindow(m_display, icon);
        XSync(m_display, False);
        return icon;
    }
    // The icon's window as the application makes it, before the tray docks it: a window of its own on the screen.
    Window looseIcon()
    {
        const Window icon =
            XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 600, 300, 24, 24, 0, 0, pixel(Qt::white));
        XMapWindow(m_display, icon);
        XSync(m_display, False);
        return icon;
    }
    // The tray docks the window into the panel.
    void dockInPanel(Window icon)
    {
        XReparentWindow(m_display, icon, m_panel, 300, 2);
        XMapWindow(m_display, icon);
        XSync(m_display, False);
    }
    void hidePanel()
    {
        XUnmapWindow(m_display, m_panel);
        XSync(m_display, False);
    }

private:
    Atom atom(const char *name) const { return XInternAtom(m_display, name, False); }
    // The screen's pixel for the colour: a true-colour visual 8 bits a channel, as the test server's.
    static unsigned long pixel(const QColor &colour)
    {
        return (unsigned long)(colour.red()) << 16 | (unsigned long)(colour.green()) << 8 | colour.blue();
    }

    Display *m_display = nullptr;
    Window m_window = 0;
    Window m_panel = 0;
    Window m_holder = 0;
};

} // namespace

// The icon's ink is the tray host's to name: xfce4-panel names its foreground in "_NET_SYSTEM_TRAY_COLORS" (light on
// its dark look, dark on its light one) whatever the application's colours. Read when the host comes, followed as it
// changes, none once it names none.
TEST(X11SystemTrayHostTest, TheInkIsTheOneTheTrayNames)
{
    PanelTray panel;
    ASSERT_TRUE(panel.connected()) << "needs an X server";
    panel.nameColors(0xeeee, 0xeeee, 0xecec);

    X11SystemTrayHost host;
    int inkChanges = 0;
    QObject::connect(&host, &SystemTrayHost::iconInkChanged, [&] { ++inkChanges; });
    ASSERT_TRUE(pumpUntil([&] { return host.present().has_value(); }));
    panel.takeSelection();
    ASSERT_TRUE(pumpUntil([&] { return host.present() == true && host.iconInk().has_value(); }))
        << "the ink named before the host announced itself";
    EXPECT_EQ(host.iconInk()->rgb(), QColor(0xee, 0xee, 0xec).rgb());

    // The panel switched to its light look.
    panel.nameColors(0x2e2e, 0x3434, 0x3636);
    EXPECT_TRUE(pumpUntil([&] { return host.iconInk() && host.iconInk()->rgb() == QColor(0x2e, 0x34, 0x36).rgb(); }));

    const int before = inkChanges;
    panel.dropColors();
    EXPECT_TRUE(pumpUntil([&] { return !host.iconInk().has_value(); }));
    EXPECT_EQ(inkChanges, before + 1);
}

// The icons' size is the tray host's to name too ("_NET_SYSTEM_TRAY_ICON_SIZE", xfce4-panel's icon size), followed as
// it changes; a side no panel has (none, a huge one) counts as none, and Qt's own size stays.
TEST(X11SystemTrayHostTest, TheIconSizeIsTheOneTheTrayNames)
{
    PanelTray panel;
    ASSERT_TRUE(panel.connected()) << "needs an X server";
    panel.nameIconSize(16);

    X11SystemTrayHost host;
    ASSERT_TRUE(pumpUntil([&] { return host.present().has_value(); }));
    panel.takeSelection();
    ASSERT_TRUE(pumpUntil([&] { return host.present() == true && host.iconSize() == 16; }))
        << "the size named before the host announced itself";

    const struct {
        std::optional<long> named;
        std::optional<int> read;
    } cases[] = {{22, 22}, {0, std::nullopt}, {24, 24}, {100000, std::nullopt}, {20, 20}, {std::nullopt, std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named.value_or(-1));
        panel.nameIconSize(c.named);
        EXPECT_TRUE(pumpUntil([&] { return host.iconSize() == c.read; }));
    }
}

// A colour named by the tray host may be stale (xfce4-panel keeps its light look's ink after a switch to a dark theme)
// and many hosts name none, so the host measures what the panel shows behind the icon: round the icon's window where
// the tray docked it, over the panel where the icon is none of ours to find (a StatusNotifierItem host draws it
// itself). Followed as the panel draws itself anew, none once the panel goes.
TEST(X11SystemTrayHostTest, TheGroundIsWhatThePanelShowsBehindTheIcon)
{
    PanelTray panel;
    ASSERT_TRUE(panel.connected()) << "needs an X server";
    const QColor ukuiPanel(16, 27, 30);
    const QColor breezeLight(239, 240, 241);
    const QColor adwaitaDark(53, 53, 53);
    panel.nameColors(0x2e2e, 0x3434, 0x3636);
    panel.showPanel(ukuiPanel);

    X11SystemTrayHost host;
    ASSERT_TRUE(pumpUntil([&] { return host.present().has_value(); }));
    panel.takeSelection();
    EXPECT_TRUE(pumpUntil([&] { return host.present() == true && host.iconGround() == ukuiPanel; }))
        << "over the dock window: " << host.iconGround().value_or(QColor()).name().toStdString();
    EXPECT_EQ(host.iconInk(), QColor(0x2e, 0x34, 0x36)) << "the named ink stays the host's word";

    int inkChanges = 0;
    QObject::connect(&host, &SystemTrayHost::iconInkChanged, [&] { ++inkChanges; });
    host.setIconWindow(panel.dock());
    for (const QColor &look : {adwaitaDark, breezeLight, ukuiPanel}) {
        SCOPED_TRACE(look.name().toStdString());
        const int before = inkChanges;
        panel.paintPanel(look);
        EXPECT_TRUE(pumpUntil([&] { return host.iconGround() == look; }))
            << "round the docked icon: " << host.iconGround().value_or(QColor()).name().toStdString();
        EXPECT_GT(inkChanges, before);
    }

    panel.hidePanel();
    EXPECT_TRUE(pumpUntil([&] { return !host.iconGround().has_value(); }));
}

// LXQt's tray docks an icon in a holder window of its own, the icon's size, and draws the holder's picture onto its
// panel: the holder has nothing round the icon to measure, so the ground is the panel's, followed as it is repainted
// (a login session's icon docks there while the panel still has its light look, then the panel turns dark).
TEST(X11SystemTrayHostTest, AnIconDockedInAHolderOfItsSizeStandsOnThePanel)
{
    PanelTray panel;
    ASSERT_TRUE(panel.connected()) << "needs an X server";
    const QColor lxqtLight(237, 236, 235);
    const QColor lxqtDark(0, 0, 0);
    panel.showPanel(lxqtLight);

    X11SystemTrayHost host;
    ASSERT_TRUE(pumpUntil([&] { return host.present().has_value(); }));
    panel.takeSelection();
    ASSERT_TRUE(pumpUntil([&] { return host.present() == true; }));
    host.setIconWindow(panel.dockInHolder());
    EXPECT_TRUE(pumpUntil([&] { return host.iconGround() == lxqtLight; }))
        << "docked in the holder: " << host.iconGround().value_or(QColor()).name().toStdString();
    panel.paintPanel(lxqtDark);
    EXPECT_TRUE(pumpUntil([&] { return host.iconGround() == lxqtDark; }))
        << "after the panel's repaint: " << host.iconGround().value_or(QColor()).name().toStdString();
}

// The icon's own window is told before the tray docks it (the start shows the icon, then waits for its first paint):
// the host waits for the dock and measures round the docked icon, and does not search the screen's docks meanwhile,
// which on a busy desktop took longer than the dock and held up the icon's first paint.
TEST(X11SystemTrayHostTest, AnIconWaitingForItsDockIsMeasuredOnceDocked)
{
    PanelTray panel;
    ASSERT_TRUE(panel.connected()) << "needs an X server";
    const QColor ukuiPanel(16, 27, 30);
    panel.showPanel(ukuiPanel);
    panel.takeSelection();
    const Window icon = panel.looseIcon();

    X11SystemTrayHost host;
    host.setIconWindow(icon);
    // The host's presence is told after its first measure; the one the window asked for runs in the same turn.
    ASSERT_TRUE(pumpUntil([&] { return host.present() == true; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(host.iconGround(), std::nullopt) << "the screen's docks were searched while the icon waited for its dock";

    panel.dockInPanel(icon);
    EXPECT_TRUE(pumpUntil([&] { return host.iconGround() == ukuiPanel; }))
        << "round the docked icon: " << host.iconGround().value_or(QColor()).name().toStdString();
}

// A panel with a clock that shows seconds redraws the clock every second. Measuring the panel's pixels at each of
// those drawings kept Quillon waking every second for nothing: the clock draws the same box each time, which is told
// once and then left, so the ticks wake the host at most once; a theme switch after them is still followed.
TEST(X11SystemTrayHostTest, AClockRedrawnEverySecondDoesNotWakeTheHost)
{
    PanelTray panel;
    ASSERT_TRUE(panel.connected()) << "needs an X server";
    const QColor dark(53, 53, 53);
    const QColor light(239, 240, 241);
    panel.showPanel(dark);
    X11SystemTrayHost host;
    ASSERT_TRUE(pumpUntil([&] { return host.present().has_value(); }));
    panel.takeSelection();
    host.setIconWindow(panel.dock());
    panel.paintPanel(light);
    ASSERT_TRUE(pumpUntil([&] { return host.iconGround() == light; }));
    auto *connection = host.findChild<QSocketNotifier *>();
    ASSERT_TRUE(connection);
    int wakes = 0;
    QObject::connect(connection, &QSocketNotifier::activated, [&] { ++wakes; });

    // The clock at the panel's other end, its digits redrawn: each tick given its turn to reach the host.
    for (int tick = 0; tick < 6; ++tick) {
        panel.paintPart(tick % 2 ? dark : light, QRect(8, 4, 60, 20));
        panel.paintPart(light, QRect(8, 4, 60, 20));
        QCoreApplication::processEvents();
    }
    // Drawn after the ticks, so the ticks' notices reach the host first.
    panel.paintPanel(dark);
    EXPECT_TRUE(pumpUntil([&] { return host.iconGround() == dark; })) << "the theme switch after the clock's ticks";
    EXPECT_LE(wakes, 3) << "woken by the clock's ticks";
}

// What the panel drew may change the ground measured last: three quarters of it or more, or what is behind the icon;
// a clock's box elsewhere may not.
TEST(X11SystemTrayHostTest, OnlyADrawingOfTheGroundIsMeasured)
{
    const QRect band(200, 0, 200, 28);
    const QRect icon(300, 2, 24, 24);
    const struct {
        const char *what;
        QRect drawn;
        QRect measured;
        std::optional<QRect> icon;
        bool redraws;
    } cases[] = {
        {"the whole panel", QRect(0, 0, 400, 28), band, icon, true},
        {"a clock at the other end", QRect(8, 4, 60, 20), band, icon, false},
        {"a clock inside the band, away from the icon", QRect(340, 4, 60, 20), band, icon, false},
        {"three quarters of the band", QRect(200, 0, 150, 28), band, std::nullopt, true},
        {"less than that", QRect(200, 0, 148, 28), band, std::nullopt, false},
        {"a clock beside the icon, nearly half the band", QRect(328, 0, 96, 28), band, icon, false},
        {"the square behind the icon", QRect(298, 0, 28, 28), band, icon, true},
        {"a neighbour icon beside it", QRect(326, 2, 24, 24), band, icon, false},
        {"nothing measured yet", QRect(8, 4, 60, 20), QRect(), std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(X11SystemTrayHost::redrawsGround(c.drawn, c.measured, c.icon), c.redraws);
    }
}

// The commonest colour of a panel's pixels: the panel's ground, whatever its icons, its text and its clock.
TEST(X11SystemTrayHostTest, TheGroundIsThePanelsCommonestColour)
{
    QImage panel(40, 10, QImage::Format_RGB32);
    panel.fill(QColor(16, 27, 30));
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 10; ++y)
            panel.setPixelColor(x, y, x % 2 ? QColor(255, 255, 255) : QColor(200, 200, 200));
    // Shades of one ground (a gradient's, a translucent panel's) count as one.
    panel.setPixelColor(39, 9, QColor(18, 29, 31));
    EXPECT_EQ(X11SystemTrayHost::commonestColour(panel), QColor(16, 27, 30));
    // The icon's own pixels are not the ground, however much of the measure it covers.
    QImage icon(10, 10, QImage::Format_RGB32);
    icon.fill(QColor(16, 27, 30));
    const QRect drawn(0, 0, 8, 10);
    for (int y = drawn.top(); y <= drawn.bottom(); ++y)
        for (int x = drawn.left(); x <= drawn.right(); ++x)
            icon.setPixelColor(x, y, Qt::white);
    EXPECT_EQ(X11SystemTrayHost::commonestColour(icon), QColor(Qt::white));
    EXPECT_EQ(X11SystemTrayHost::commonestColour(icon, drawn), QColor(16, 27, 30));
    EXPECT_EQ(X11SystemTrayHost::commonestColour(icon, icon.rect()), std::nullopt);
    EXPECT_EQ(X11SystemTrayHost::commonestColour(QImage()), std::nullopt);
}
