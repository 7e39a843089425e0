// A target window in its own process: a focused text field that reports its text, and a clipboard client that can
// copy text with an image. Commands on stdin: "copy", "png", "clear", "set <base64>" (new text, cursor at its end,
// undo history from there), "close" (the field's window goes, the process stays). Reports on stdout: "ready <pid>",
// "copied", "text <base64>", "png <md5 of the image copy puts there>", "cleared", "closed".
// With --fullscreen the field fills the screen. With --second-window the process opens a second field window
// ("second window") after the field's, which reports its text as "second <base64>".
// With --read-clipboard it only reads the clipboard, prints "clipboard <base64 text> <md5 of image/png>" and exits:
// a fresh process has nothing cached from an earlier owner, and another process than the one under test must read,
// since a process answers its own clipboard reads.
// With --stamps each "text" line comes after a "seen <CLOCK_MONOTONIC nanoseconds>" line, taken when the field
// changed: the benchmark's end of a delivery.
#include "ChildCommands.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>

#include <time.h>

#include <memory>

using ChildCommands::report;

namespace {

QByteArray pngBytes()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 10));
    image.setPixel(1, 1, qRgb(1, 2, 3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("--read-clipboard"))) {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        const QByteArray text = mime ? mime->text().toUtf8() : QByteArray();
        const QByteArray png = mime ? mime->data(QStringLiteral("image/png")) : QByteArray();
        report("clipboard " + text.toBase64() + ' ' + QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex());
        return 0;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("delivery target"));
    field.resize(400, 40);
    const bool stamps = QCoreApplication::arguments().contains(QStringLiteral("--stamps"));
    QObject::connect(&field, &QLineEdit::textChanged, [stamps](const QString &text) {
        if (stamps) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            report("seen " + QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec));
        }
        report("text " + text.toUtf8().toBase64());
    });

    const auto input = ChildCommands::read([&](const QByteArray &command) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (command == "copy") {
            auto *mime = new QMimeData;
            mime->setText(QStringLiteral("before text 之前"));
            mime->setData(QStringLiteral("image/png"), pngBytes());
            clipboard->setMimeData(mime);
            report("copied");
        } else if (command == "png") {
            report("png " + QCryptographicHash::hash(pngBytes(), QCryptographicHash::Md5).toHex());
        } else if (command == "clear") {
            field.clear();
            report("cleared");
        } else if (command.startsWith("set ")) {
            field.setText(QString::fromUtf8(QByteArray::fromBase64(command.mid(4))));
            field.end(false);
        } else if (command == "close") {
            field.close();
            report("closed");
        }
    });

    if (QCoreApplication::arguments().contains(QStringLiteral("--fullscreen")))
        field.showFullScreen();
    else
        field.show();
    field.activateWindow();
    field.setFocus();
    // Mapped after the field, so that the field is the process's first client window.
    std::unique_ptr<QLineEdit> second;
    if (QCoreApplication::arguments().contains(QStringLiteral("--second-window"))) {
        second = std::make_unique<QLineEdit>();
        second->setWindowTitle(QStringLiteral("second window"));
        second->resize(400, 40);
        QObject::connect(second.get(), &QLineEdit::textChanged,
                         [](const QString &text) { report("second " + text.toUtf8().toBase64()); });
        second->show();
    }
    QTimer::singleShot(0, [] { report("ready " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}
