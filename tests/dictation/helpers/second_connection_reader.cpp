// A window of another process that reads the clipboard through a second X connection of its own, as LibreOffice does:
// its field is a Qt window on Qt's connection, while its paste chord (Ctrl+V, Shift+Insert) reads the clipboard's
// UTF8_STRING on another connection, opened at the start, and inserts what it got. With the argument "reads" it also
// reads the clipboard on that connection each time the clipboard changes hands, as a program whose paste button follows
// the clipboard does, and reports "clipboard <base64>". Reports "ready <pid>" once shown and "text <base64>" at each
// change of its text; quits when stdin closes.
#include "ChildCommands.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>

#include <optional>

using ChildCommands::report;

namespace {

// The second connection: a window of its own to receive the clipboard's data on.
struct Reader {
    Display *display = nullptr;
    Window window = 0;
    Atom clipboard = 0;
    Atom utf8 = 0;
    Atom property = 0;
    int fixesEvent = -1;

    bool open(bool followOwners)
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        utf8 = XInternAtom(display, "UTF8_STRING", False);
        property = XInternAtom(display, "SECOND_CONNECTION_PASTE", False);
        int errorBase = 0;
        if (followOwners && XFixesQueryExtension(display, &fixesEvent, &errorBase))
            XFixesSelectSelectionInput(display, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
        XFlush(display);
        return true;
    }

    // The clipboard's text, waited for as a program that reads on its own connection waits (up to 2 s).
    std::optional<QString> read()
    {
        XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
        XFlush(display);
        for (int waited = 0; waited < 2000;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != SelectionNotify || event.xselection.requestor != window)
                    continue;
                if (event.xselection.property == None)
                    return std::nullopt;
                Atom type = None;
                int format = 0;
                unsigned long items = 0;
                unsigned long remaining = 0;
                unsigned char *data = nullptr;
                std::optional<QString> text;
                if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                       &items, &remaining, &data) == Success &&
                    data && format == 8)
                    text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(items));
                if (data)
                    XFree(data);
                return text;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 50);
            waited += 50;
        }
        return std::nullopt;
    }
};

class PastingField final : public QLineEdit {
public:
    explicit PastingField(Reader &reader)
        : m_reader(reader)
    {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool shiftInsert = event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier;
        if (!event->matches(QKeySequence::Paste) && !shiftInsert) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        if (const std::optional<QString> text = m_reader.read())
            insert(*text);
    }

private:
    Reader &m_reader;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool followOwners = QCoreApplication::arguments().contains(QStringLiteral("reads"));
    Reader reader;
    if (!reader.open(followOwners))
        return 1;
    PastingField field(reader);
    field.setWindowTitle(QStringLiteral("second connection reader"));
    field.resize(400, 40);
    QObject::connect(&field, &QLineEdit::textChanged,
                     [](const QString &text) { report("text " + text.toUtf8().toBase64()); });
    QSocketNotifier owners(ConnectionNumber(reader.display), QSocketNotifier::Read);
    QObject::connect(&owners, &QSocketNotifier::activated, [&reader] {
        while (XPending(reader.display)) {
            XEvent event;
            XNextEvent(reader.display, &event);
            if (reader.fixesEvent >= 0 && event.type == reader.fixesEvent + XFixesSelectionNotify)
                report("clipboard " + reader.read().value_or(QString()).toUtf8().toBase64());
        }
    });
    field.show();
    field.activateWindow();
    field.setFocus();
    const auto commands = ChildCommands::read([](const QByteArray &) {});
    report("ready " + QByteArray::number(QCoreApplication::applicationPid()));
    return app.exec();
}
