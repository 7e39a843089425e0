/*
 * Runs an XSETTINGS manager on an X connection of its own: an unmapped window carries the settings
 * as one binary property and owns the screen's settings selection. start() opens the connection,
 * publishes the property, takes the selection and then announces it; the setters store a value and
 * publish the whole property again. The manager for the process lives in a static, while take()
 * hands its caller one to own.
 */
#include "XSettingsManager.h"

#include <QtEndian>
#include <QtGlobal>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

std::unique_ptr<XSettingsManager> &processManager()
{
    static std::unique_ptr<XSettingsManager> manager;
    return manager;
}

void appendCard16(QByteArray &bytes, quint16 value)
{
    bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void appendCard32(QByteArray &bytes, quint32 value)
{
    bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
}

} // namespace

struct XSettingsManager::Connection {
    Display *display = nullptr;
    Window window = 0;
    Atom settings = 0;
    // Closing the connection makes the X server destroy the window and give up the selection with
    // it, so neither is undone by hand. The display is null when start() could not open one.
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
};

XSettingsManager::XSettingsManager(int dpi)
    : m_x(std::make_unique<Connection>())
    , m_dpi(dpi)
{}

XSettingsManager::~XSettingsManager() = default;

void XSettingsManager::startForProcess()
{
    const int dpi = qEnvironmentVariableIntValue("QUILLON_TEST_XSETTINGS_DPI");
    // An unset variable, or one that is no number, reads as 0 and leaves the process without a
    // manager; a second call keeps the running one.
    if (dpi <= 0 || processManager())
        return;
    std::unique_ptr<XSettingsManager> manager(new XSettingsManager(dpi));
    if (manager->start())
        processManager() = std::move(manager);
    else
        qWarning("XSETTINGS: could not take the selection of the screen");
}

XSettingsManager *XSettingsManager::ofProcess()
{
    return processManager().get();
}

std::unique_ptr<XSettingsManager> XSettingsManager::take(int dpi)
{
    std::unique_ptr<XSettingsManager> manager(new XSettingsManager(dpi));
    return manager->start() ? std::move(manager) : nullptr;
}

// For dpi 96 and no theme this makes 32 bytes: a header of 12 and an entry of 20, in which
// "Xft/DPI" (7 bytes) gets 1 byte of padding and the value is 96 * 1024 = 98304. Names and strings
// are padded to a multiple of 4 so that the numbers after them stay aligned.
QByteArray XSettingsManager::settingsProperty(int dpi, const QByteArray &theme, quint32 serial, quint32 changeSerial)
{
    const auto appendName = [](QByteArray &bytes, char type, const QByteArray &name) {
        bytes.append(type);
        bytes.append(char(0));
        appendCard16(bytes, quint16(name.size()));
        bytes.append(name);
        bytes.append((4 - name.size() % 4) % 4, '\0');
    };
    QByteArray bytes;
    // The byte order the values are written in: this machine's.
    bytes.append(char(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst));
    bytes.append(3, '\0');
    appendCard32(bytes, serial);
    appendCard32(bytes, theme.isEmpty() ? 1 : 2); // settings
    appendName(bytes, 0, "Xft/DPI");              // an integer
    appendCard32(bytes, changeSerial);
    appendCard32(bytes, quint32(dpi * 1024));
    if (!theme.isEmpty()) {
        appendName(bytes, 1, "Net/ThemeName"); // a string
        appendCard32(bytes, changeSerial);
        appendCard32(bytes, quint32(theme.size()));
        bytes.append(theme);
        bytes.append((4 - theme.size() % 4) % 4, '\0');
    }
    return bytes;
}

bool XSettingsManager::start()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    m_x->display = d;
    const Window root = DefaultRootWindow(d);
    m_x->window = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
    m_x->settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
    // Published before the selection is taken, so that a client that finds the owner finds the
    // settings on its window too.
    publish();
    const Atom selection = XInternAtom(d, "_XSETTINGS_S0", False);
    XSetSelectionOwner(d, selection, m_x->window, CurrentTime);
    if (XGetSelectionOwner(d, selection) != m_x->window)
        return false;
    // Clients that came before the manager hear of it on the root window.
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = root;
    message.message_type = XInternAtom(d, "MANAGER", False);
    message.format = 32;
    message.data.l[0] = CurrentTime;
    message.data.l[1] = long(selection);
    message.data.l[2] = long(m_x->window);
    XSendEvent(d, root, False, StructureNotifyMask, reinterpret_cast<XEvent *>(&message));
    XSync(d, False);
    return true;
}

void XSettingsManager::setDpi(int dpi)
{
    m_dpi = dpi;
    publish();
}

void XSettingsManager::setThemeName(const QByteArray &theme)
{
    m_theme = theme;
    publish();
}

void XSettingsManager::publish()
{
    // Each change bears a newer serial: a reader takes a setting only when its serial is newer than the one it has.
    ++m_serial;
    // Both serials are the same, so a change of one setting marks the other as changed as well.
    // The property goes out in format 8, which the server does not byte-swap; its first byte tells
    // the reader the order.
    const QByteArray bytes = settingsProperty(m_dpi, m_theme, m_serial, m_serial);
    XChangeProperty(m_x->display, m_x->window, m_x->settings, m_x->settings, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()));
    XSync(m_x->display, False);
}
