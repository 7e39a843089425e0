// gtest first: Xlib's macros (None, Bool, ...) break its headers.
#include <gtest/gtest.h>

#include "TestUtil.h"

#include "platform/linux/X11SystemTrayHost.h"

#include <QByteArray>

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

private:
    Atom atom(const char *name) const { return XInternAtom(m_display, name, False); }

    Display *m_display = nullptr;
    Window m_window = 0;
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
