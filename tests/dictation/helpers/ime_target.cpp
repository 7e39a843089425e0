// A Qt text field in its own process for the input-method tests: it reports "ready <pid>" once shown, "text <base64>"
// at each change of its text and "preedit <base64>" at each change of the composition an input method shows in it
// (run it with QT_IM_MODULE naming the input method). With the argument "reads" it reads the clipboard's text each time
// the clipboard changes hands, as a program whose paste button follows the clipboard does, and reports "clipboard
// <base64>" with what it got. Quits when stdin closes.
#include "ChildCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QInputMethodEvent>
#include <QTextEdit>

using ChildCommands::report;

namespace {

class ComposingField final : public QTextEdit {
protected:
    void inputMethodEvent(QInputMethodEvent *event) override
    {
        QTextEdit::inputMethodEvent(event);
        if (event->preeditString() != m_preedit) {
            m_preedit = event->preeditString();
            report("preedit " + m_preedit.toUtf8().toBase64());
        }
    }

private:
    QString m_preedit;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ComposingField field;
    field.setWindowTitle(QStringLiteral("input method target"));
    field.resize(400, 120);
    QObject::connect(&field, &QTextEdit::textChanged,
                     [&field] { report("text " + field.toPlainText().toUtf8().toBase64()); });
    if (QCoreApplication::arguments().contains(QStringLiteral("reads")))
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard)
                return;
            const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
            report("clipboard " + (mime ? mime->text() : QString()).toUtf8().toBase64());
        });
    field.show();
    field.activateWindow();
    field.setFocus();
    const auto commands = ChildCommands::read([](const QByteArray &) {});
    report("ready " + QByteArray::number(QCoreApplication::applicationPid()));
    return app.exec();
}
