// An application window in its own process for the desktop tools: a text field that reports its text and the
// shortcuts it receives. Its WM_CLASS instance comes from Qt's "-name" argument, so desktop entries can name it.
// Arguments: --title <text> (the window title), --untitled-screen (no title, the size of the first screen, as a slide
// show shows), --no-commands (started by a launcher: stdin is not the test's, so its end must not end the program).
// Reports on stdout: "ready <pid>", "text <base64>", "shortcut <key sequence>" (keys with Ctrl or Alt).
// Commands on stdin: "clear".
#include "ChildCommands.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

using ChildCommands::report;

namespace {

class ShortcutReporter : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const Qt::KeyboardModifiers mods =
                key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
            const bool modifierKey = key->key() == Qt::Key_Control || key->key() == Qt::Key_Shift ||
                                     key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta;
            // A shortcut arrives once as an override and again as a press unless the override is taken: report
            // the press only.
            if (event->type() == QEvent::KeyPress && !modifierKey && (mods & (Qt::ControlModifier | Qt::AltModifier)))
                report("shortcut " +
                       QKeySequence(key->keyCombination().key() | mods).toString(QKeySequence::PortableText).toUtf8());
        }
        return QObject::eventFilter(watched, event);
    }
};

// Defined last: Xlib's macros clash with Qt's names.
void dropWindowNames(WId window);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QLineEdit field;
    const qsizetype titleAt = args.indexOf(QStringLiteral("--title"));
    if (args.contains(QStringLiteral("--untitled-screen"))) {
        // Undecorated, as a presentation's slide show is.
        field.setWindowFlag(Qt::FramelessWindowHint);
        field.setWindowTitle(QString());
        field.setGeometry(QGuiApplication::primaryScreen()->geometry());
    } else {
        field.setWindowTitle(titleAt >= 0 && titleAt + 1 < args.size() ? args[titleAt + 1]
                                                                       : QStringLiteral("desktop fixture"));
        field.resize(400, 60);
    }
    ShortcutReporter reporter;
    field.installEventFilter(&reporter);
    QObject::connect(&field, &QLineEdit::textChanged,
                     [](const QString &text) { report("text " + text.toUtf8().toBase64()); });
    std::unique_ptr<QSocketNotifier> input;
    if (!args.contains(QStringLiteral("--no-commands")))
        input = ChildCommands::read([&](const QByteArray &command) {
            if (command == "clear")
                field.clear();
        });
    if (args.contains(QStringLiteral("--close-on-ctrl-w")))
        QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &field), &QShortcut::activated, &field,
                         &QWidget::close);
    field.show();
    if (args.contains(QStringLiteral("--untitled-screen"))) {
        // Qt names a window without a title after the application: take the names away, as a slide show has none.
        dropWindowNames(field.winId());
    }
    field.activateWindow();
    field.setFocus();
    QTimer::singleShot(0, [] { report("ready " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

void dropWindowNames(WId window)
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    Display *display = x11->display();
    XDeleteProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False));
    XDeleteProperty(display, window, XA_WM_NAME);
    XSync(display, False);
}

} // namespace
