// Writes a large store file and quits at once; the termination flush must leave the file whole.
#include "stores/StoreIO.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
struct Row {
    int n;
    QJsonObject toJson() const { return {{"n", n}, {"text", QStringLiteral("第 %1 行 / row").arg(n)}}; }
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString target = QString::fromLocal8Bit(argv[1]);
    SerialQueue queue(kStoreIOQueueLabel);
    SystemClock clock;
    StoreIO io(QFileInfo(target).absolutePath(), queue, clock);
    io.flushOnQuit();
    QList<Row> rows;
    for (int i = 0; i < 20000; ++i)
        rows.append(Row{i});
    QTimer::singleShot(0, &app, [&] {
        io.writeJSONFileAsync(rows, target, "Child");
        QCoreApplication::quit();
    });
    const int rc = app.exec();
    // Leave without destructors: only the flush at quit may have finished the write.
    std::_Exit(rc);
}
