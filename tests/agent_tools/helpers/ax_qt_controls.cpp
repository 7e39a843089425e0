// A Qt Widgets window in its own process for accessibility automation: a button that counts its clicks, a check
// box, a line edit, a password field, a counter label and a File menu with a "Quit…" item that only reports.
// Lines on stdout: "ready <pid>" once shown, "clicked <count>" per click, "pressed <x> <y>" with the button-local
// point of every mouse press on the button, "menu quit" when the menu item is chosen. Commands on stdin, each
// answered with one line:
//   text      -> "text <base64 of the line edit's text>"
//   checked   -> "checked <0|1>"
#include "ChildCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

using ChildCommands::report;

namespace {

class PressReporter : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            const QPoint p = static_cast<QMouseEvent *>(event)->position().toPoint();
            report("pressed " + QByteArray::number(p.x()) + ' ' + QByteArray::number(p.y()));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("AX fixture"));
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Open…"));
    QAction *quit = file->addAction(QStringLiteral("Quit…"));
    QObject::connect(quit, &QAction::triggered, [] { report("menu quit"); });
    window.menuBar()->addMenu(QStringLiteral("Edit"))->addAction(QStringLiteral("Copy"));

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    auto *counter = new QLabel(QStringLiteral("Count: 0"));
    auto *increment = new QPushButton(QStringLiteral("Increment"));
    auto *bold = new QCheckBox(QStringLiteral("Bold"));
    auto *field = new QLineEdit;
    field->setAccessibleName(QStringLiteral("Name field"));
    auto *password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    password->setText(QStringLiteral("secret123"));
    password->setAccessibleName(QStringLiteral("Secret"));
    for (QWidget *w : std::initializer_list<QWidget *>{counter, increment, bold, field, password})
        layout->addWidget(w);
    window.setCentralWidget(central);

    PressReporter presses;
    increment->installEventFilter(&presses);
    int count = 0;
    QObject::connect(increment, &QPushButton::clicked, [&] {
        ++count;
        counter->setText(QStringLiteral("Count: %1").arg(count));
        report("clicked " + QByteArray::number(count));
    });

    window.resize(480, 360);
    window.show();

    const auto input = ChildCommands::read([&](const QByteArray &command) {
        if (command == "text")
            report("text " + field->text().toUtf8().toBase64());
        else if (command == "checked")
            report(bold->isChecked() ? "checked 1" : "checked 0");
    });
    report("ready " + QByteArray::number(QCoreApplication::applicationPid()));
    return app.exec();
}
