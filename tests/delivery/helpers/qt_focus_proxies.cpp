// A Qt Widgets editor window in its own process, shaped as KDE's editors are: the frames around the editor, a list of
// documents and the status bar's buttons take the editor as their focus proxy, so that Qt reports each of them as
// focused too, and all of them lie nearer the window than the editor, a plain-text edit named "Proxy editor text".
// As Kate's lists do, the list's current item changes while the user types, and Qt names it in a focus event.
// Commands on stdin: "set <base64 text>" (the caret goes to its end), "select <start> <length>" (UTF-16 units).
// Reports on stdout: "ready <pid>" once the editor has the focus, "text <base64>" whenever its text changes, and
// "done <command>" after each command.
#include "ChildCommands.h"

#include <QApplication>
#include <QFrame>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

using ChildCommands::report;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Proxy editor window"));
    window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Save"));

    auto *editor = new QPlainTextEdit;
    editor->setAccessibleName(QStringLiteral("Proxy editor text"));
    // Frames within frames, each standing in for the editor when it is given the focus.
    QWidget *outer = new QWidget;
    QWidget *inner = outer;
    for (int depth = 0; depth < 3; ++depth) {
        auto *frame = new QFrame;
        auto *layout = new QVBoxLayout(inner);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(frame);
        inner->setFocusProxy(editor);
        inner = frame;
    }
    auto *documents = new QListWidget;
    documents->addItems({QStringLiteral("notes.txt"), QStringLiteral("todo.txt")});
    documents->setMaximumHeight(60);
    documents->setFocusProxy(editor);
    static_cast<QVBoxLayout *>(outer->layout())->insertWidget(0, documents);
    auto *innermost = new QVBoxLayout(inner);
    innermost->addWidget(editor);
    inner->setFocusProxy(editor);
    window.setCentralWidget(outer);
    for (const char *label : {"Line 1, Column 1", "INSERT", "Soft Tabs: 4", "UTF-8"}) {
        auto *button = new QPushButton(QString::fromLatin1(label));
        button->setFocusProxy(editor);
        window.statusBar()->addPermanentWidget(button);
    }

    QObject::connect(editor, &QPlainTextEdit::textChanged, [editor, documents] {
        documents->setCurrentRow((documents->currentRow() + 1) % documents->count());
        report("text " + editor->toPlainText().toUtf8().toBase64());
    });

    const auto input = ChildCommands::read([&](const QByteArray &command) {
        const QList<QByteArray> parts = command.split(' ');
        if (parts[0] == "set") {
            editor->setPlainText(QString::fromUtf8(QByteArray::fromBase64(parts.value(1))));
            editor->moveCursor(QTextCursor::End);
        } else if (parts[0] == "select") {
            const int start = parts.value(1).toInt();
            QTextCursor cursor = editor->textCursor();
            cursor.setPosition(start);
            cursor.setPosition(start + parts.value(2).toInt(), QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
        }
        report("done " + command);
    });

    window.resize(640, 420);
    window.show();
    window.activateWindow();
    editor->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, [] { report("ready " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}
