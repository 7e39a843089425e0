// A window in its own process for the presentation and vision tools: a text field at the top and a red "Press" button
// at (100, 150, 200 × 100) of a 400 × 300 window. Its WM_CLASS instance comes from Qt's "-name" argument, so the
// alias table can take it for a presentation program.
// Arguments: --size <w>x<h> (the window's size; the controls stay where they are).
// Reports on stdout: "ready <pid>", "key <n> <key sequence>" for every key press (n counts them from 1),
// "clicked <n>" for every click of the button.
// Commands on stdin: "focus field", "focus button".
#include "ChildCommands.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <memory>

using ChildCommands::report;

namespace {

// Sees every key press once, at the widget that has the focus (an ignored key travels on to the parents).
class KeyReporter : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget()) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const int k = key->key();
            if (k != Qt::Key_Control && k != Qt::Key_Shift && k != Qt::Key_Alt && k != Qt::Key_Meta) {
                const Qt::KeyboardModifiers mods =
                    key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
                report("key " + QByteArray::number(++m_count) + ' ' +
                       QKeySequence(key->keyCombination().key() | mods).toString(QKeySequence::PortableText).toUtf8());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int m_count = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QSize size(400, 300);
    const qsizetype sizeAt = args.indexOf(QStringLiteral("--size"));
    if (sizeAt >= 0 && sizeAt + 1 < args.size()) {
        const QStringList parts = args[sizeAt + 1].split(u'x');
        if (parts.size() == 2)
            size = QSize(parts[0].toInt(), parts[1].toInt());
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Slides fixture"));
    window.setFixedSize(size);
    window.setStyleSheet(QStringLiteral("QWidget { background: rgb(240, 240, 240); }"));
    QLineEdit field(&window);
    field.setGeometry(20, 20, 360, 40);
    QPushButton button(QStringLiteral("Press"), &window);
    button.setGeometry(100, 150, 200, 100);
    button.setStyleSheet(QStringLiteral("QPushButton { background: rgb(220, 30, 30); border: none; }"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { report("clicked " + QByteArray::number(++clicks)); });

    KeyReporter reporter;
    app.installEventFilter(&reporter);
    const std::unique_ptr<QSocketNotifier> input = ChildCommands::read([&](const QByteArray &command) {
        if (command == "focus field")
            field.setFocus();
        else if (command == "focus button")
            button.setFocus();
    });
    window.show();
    window.activateWindow();
    button.setFocus();
    QTimer::singleShot(0, [] { report("ready " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}
