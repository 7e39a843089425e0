// A window of another process for the dictation tests: a focused text field. Reports "ready <pid>" once shown;
// quits when stdin closes.
#include "ChildCommands.h"

#include <QApplication>
#include <QLineEdit>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("dictation target"));
    field.resize(320, 60);
    field.show();
    field.activateWindow();
    field.setFocus();
    const auto commands = ChildCommands::read([](const QByteArray &) {});
    ChildCommands::report("ready " + QByteArray::number(QCoreApplication::applicationPid()));
    return app.exec();
}
