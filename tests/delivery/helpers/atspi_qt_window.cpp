// A Qt Widgets window in its own process for accessibility reads: a line edit, a password line edit, a label and a
// long plain-text view. Commands on stdin, each answered with "done <command>":
//   focus <name>               give the named widget the keyboard focus
//   set <name> <base64 text>   replace its text
//   select <name> <start> <length>   select (length 0: put the caret), in UTF-16 units
// Names: field, password, notes. Reports "ready <pid>" once the window is shown.
#include "ChildCommands.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>

using ChildCommands::report;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt fixture window"));
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("Qt label text"));
    auto *field = new QLineEdit;
    field->setAccessibleName(QStringLiteral("Qt name field"));
    auto *password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    password->setText(QStringLiteral("secret123"));
    password->setAccessibleName(QStringLiteral("Qt secret"));
    auto *notes = new QPlainTextEdit;
    notes->setAccessibleName(QStringLiteral("Qt notes"));
    for (QWidget *w : std::initializer_list<QWidget *>{label, field, password, notes})
        layout->addWidget(w);
    window.resize(500, 400);
    window.show();

    const auto widget = [&](const QByteArray &name) -> QWidget * {
        if (name == "field")
            return field;
        if (name == "password")
            return password;
        if (name == "notes")
            return notes;
        return nullptr;
    };

    const auto input = ChildCommands::read([&](const QByteArray &command) {
        const QList<QByteArray> parts = command.split(' ');
        QWidget *target = widget(parts.value(1));
        if (!target)
            return;
        if (parts[0] == "focus") {
            target->activateWindow();
            target->setFocus(Qt::OtherFocusReason);
        } else if (parts[0] == "set") {
            const QString text = QString::fromUtf8(QByteArray::fromBase64(parts.value(2)));
            if (auto *line = qobject_cast<QLineEdit *>(target))
                line->setText(text);
            else
                notes->setPlainText(text);
        } else if (parts[0] == "select") {
            const int start = parts.value(2).toInt();
            const int length = parts.value(3).toInt();
            if (auto *line = qobject_cast<QLineEdit *>(target)) {
                if (length > 0)
                    line->setSelection(start, length);
                else
                    line->setCursorPosition(start);
            } else {
                QTextCursor cursor = notes->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(start + length, QTextCursor::KeepAnchor);
                notes->setTextCursor(cursor);
            }
        }
        report("done " + command);
    });
    report("ready " + QByteArray::number(QCoreApplication::applicationPid()));
    return app.exec();
}
