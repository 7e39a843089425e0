#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

typedef struct _XDisplay Display;
typedef unsigned long XID;

// Our own Xlib connection to the X server, apart from Qt's, for the platform services that speak to the server
// directly. Opened at its first use (many services exist from the start but speak to the server only when the user
// asks for them), closed when destroyed; one thread at a time. X errors (a window that vanished between two
// requests) never end the process: they make the request in question fail. Its break is the X server's end
// (X11ErrorTrap, X11SessionEnd): from then on display() is null.
class X11Connection {
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    // Every Xlib connection of ours is opened here, whoever holds it: the I/O error handler that decides the X
    // server's end is in place before its first request (XOpenDisplay makes several), and its errors are watched
    // from its return. Null without an X session, and once the server's end has begun. close() takes one back.
    static Display *open();
    static void close(Display *display);

    // Null without an X session, and once the connection broke or the server's end has begun.
    Display *display() const;
    XID rootWindow() const;
    XID atom(const char *name) const;

    // A window property of the given type (an atom name; none: any type) in 8-, 16- or 32-bit items, at most
    // maxBytes long; for 32-bit items the data holds one C long per item, as Xlib returns them.
    struct Property {
        QByteArray data;
        int format = 0;
        unsigned long items = 0;
    };
    std::optional<Property> property(XID window, const char *name, const char *type = nullptr,
                                     long maxBytes = 65536) const;
    std::optional<unsigned long> cardinal(XID window, const char *name) const;
    std::optional<XID> windowProperty(XID window, const char *name) const;
    std::optional<QString> utf8Property(XID window, const char *name) const;
    // The selection's owner (0 while none owns it), whose window's events of the mask (its end, its properties) are
    // chosen first: asked again afterwards, so that an owner that went in between is not followed.
    XID followSelectionOwner(XID selection, long eventMask) const;

private:
    mutable std::once_flag m_opened;
    mutable Display *m_display = nullptr;
};

// Sends what Qt's own connection to the X server still holds in its buffer, where the start wants a request on its
// way at once (the tray's dock request) while it goes on building before the event loop runs. Nothing without X.
void flushQtX11Connection();
// Whether the X server's keyboard focus is on the window (a top-level window of Qt's), asked on Qt's own connection: Qt
// hears of the focus leaving one of its windows only a moment later (its xcb layer waits to see whether it comes back),
// while keys already go to the window the user moved to. True without X, where nothing else decides.
bool hasX11Focus(unsigned long window);
