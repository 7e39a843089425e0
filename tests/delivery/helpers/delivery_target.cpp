// A target window in its own process: a focused text field that reports its text, and a clipboard client that can
// copy text with an image. Commands on stdin: "copy", "png", "clear". Reports on stdout: "ready <pid>", "copied",
// "text <base64>", "png <md5 of the image copy puts there>", "cleared".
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
        }
    });

    field.show();
    field.activateWindow();
    field.setFocus();
    QTimer::singleShot(0, [] { report("ready " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}
