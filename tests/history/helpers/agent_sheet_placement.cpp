// Opens a past agent run's sheet over a main window again and again, as the history page does, with other windows
// opened and closed in between and the main window moved about, under whatever QT_SCALE_FACTOR the test gives. For
// each opening, once the sheet is framed and its log is shown, prints one line:
//   "sheet <i> <sheet frame x y w h> <window frame x y w h> <work area x y w h>"
// and "done" at the end. Needs a window manager on the display.
#include "FakeDesktopServices.h"

#include "platform/linux/X11Connection.h"

#include "stores/AgentHistoryRow.h"
#include "stores/AgentSessionLog.h"
#include "stores/StoreIO.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"
#include "ui/main-window/history/AgentHistoryDetailSheet.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

// After Qt: Xlib's macros clash with its names.
#include <X11/Xlib.h>

namespace {

bool pumpUntil(const std::function<bool()> &done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// w is on screen and this process has heard every move and resize the window manager made to it: what Qt reports of its place, size
// and frame (scaled to the server's pixels) is what the X server has.
bool agreesWithServer(const X11Connection &x, QWidget *w)
{
    if (!w->windowHandle()->isExposed())
        return false;
    const auto extents = x.property(w->winId(), "_NET_FRAME_EXTENTS", "CARDINAL");
    if (!extents || extents->format != 32 || extents->items != 4)
        return false;
    const auto *sides = reinterpret_cast<const unsigned long *>(extents->data.constData());
    int rootX = 0, rootY = 0, ignored = 0;
    Window child = 0, root = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XTranslateCoordinates(x.display(), w->winId(), x.rootWindow(), 0, 0, &rootX, &rootY, &child) ||
        !XGetGeometry(x.display(), w->winId(), &root, &ignored, &ignored, &width, &height, &border, &depth))
        return false;
    const qreal scale = w->devicePixelRatioF();
    const auto native = [scale](int v) { return qRound(v * scale); };
    const QRect inside = w->geometry();
    const QMargins margins = w->windowHandle()->frameMargins();
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    return std::abs(native(inside.x()) - rootX) <= 1 && std::abs(native(inside.y()) - rootY) <= 1 &&
           std::abs(native(inside.width()) - int(width)) <= 1 && std::abs(native(inside.height()) - int(height)) <= 1 &&
           std::abs(native(margins.left()) - int(sides[0])) <= 1 && std::abs(native(margins.right()) - int(sides[1])) <= 1 &&
           std::abs(native(margins.top()) - int(sides[2])) <= 1 && std::abs(native(margins.bottom()) - int(sides[3])) <= 1;
}

bool framed(const QWidget *w)
{
    return w->isVisible() && w->windowHandle() && !w->windowHandle()->frameMargins().isNull();
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A run whose log holds steps calls: a long one makes the sheet grow when the log arrives after the showing.
QUrl writeRun(const QString &folder, const QString &id, int steps)
{
    QByteArray bytes = R"({"id":"S","seq":0,"ts":1767225600,"type":"session","payload":{"taskId":")" + id.toUtf8() +
                       R"(","goal":"把下载文件夹里的发票整理到报销目录"}})" + "\n";
    for (int i = 0; i < steps; ++i) {
        bytes += R"({"id":"C)" + QByteArray::number(i) + R"(","seq":1,"ts":1767225601,"type":"tool_call","payload":)" +
                 R"({"name":"read_file","args":"{\"path\":\"/tmp/文档)" + QByteArray::number(i) + R"(.md\"}"}})" +
                 "\n";
    }
    bytes += R"({"id":"X","seq":2,"ts":1767225700,"type":"status","payload":{"status":"done","summary":"整理好了"}})";
    bytes += "\n";
    const QString path = folder + QLatin1Char('/') + id + QStringLiteral(".jsonl");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return QUrl::fromLocalFile(path);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir data;
    SystemClock clock;
    SerialQueue queue(QStringLiteral("placement.io"));
    StoreIO io(data.path(), queue, clock);
    FakeDesktopServices desktop;
    const QString folder = AgentSessionLog::sessionsDirectory(data.path());
    QDir().mkpath(folder);
    const QList<QUrl> runs{writeRun(folder, QStringLiteral("short"), 2), writeRun(folder, QStringLiteral("long"), 40)};

    X11Connection x;
    if (!x.display()) {
        std::printf("error no X display\n");
        return 1;
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillon"));
    window.resize(area.width() * 7 / 10, area.height() * 6 / 10);
    window.show();
    if (!pumpUntil([&] { return framed(&window); }, 10000)) {
        std::printf("error window not framed\n");
        return 1;
    }
    // Where the window stands before each opening: top left, middle, bottom right, top left again.
    const QList<QPoint> corners{area.topLeft(), area.center() - QPoint(window.width() / 2, window.height() / 2),
                                area.bottomRight() - QPoint(window.frameGeometry().width(), window.frameGeometry().height()),
                                area.topLeft()};
    int opening = 0;
    for (const QPoint &corner : corners) {
        window.move(corner);
        pumpUntil([&] { return window.frameGeometry().topLeft() == corner; });
        for (const QUrl &url : runs) {
            // Something else was open before: a message box over the window, opened and closed.
            auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillon"), QStringLiteral("提示"),
                                        QMessageBox::Ok, &window);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            pumpUntil([&] { return framed(box); });
            const QPointer<QMessageBox> closingBox(box);
            box->close();
            pumpUntil([&] { return !closingBox || !closingBox->isVisible(); });

            AgentHistoryRow row;
            row.url = url;
            row.goal = QStringLiteral("把下载文件夹里的发票整理到报销目录");
            row.status = QStringLiteral("done");
            row.summary = QStringLiteral("整理好了");
            auto *sheet = new AgentHistoryDetailSheet(
                row, false, {io, desktop, [](const QString &name, const QString &) { return name; }}, &window);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            bool loaded = false;
            QObject::connect(sheet, &AgentHistoryDetailSheet::entriesLoaded, [&loaded] { loaded = true; });
            sheet->open();
            pumpUntil([&] { return loaded && framed(sheet); }, 10000);
            // Settled: the window manager has answered every move and resize, and this process has heard it.
            QRect last;
            pumpUntil(
                [&] {
                    const QRect now = sheet->frameGeometry();
                    const bool still = now == last;
                    last = now;
                    return still && agreesWithServer(x, sheet) && agreesWithServer(x, &window);
                },
                10000);
            std::printf("sheet %d %s %s %s\n", opening++, qPrintable(rectText(sheet->frameGeometry())),
                        qPrintable(rectText(window.frameGeometry())), qPrintable(rectText(area)));
            std::fflush(stdout);
            const QPointer<AgentHistoryDetailSheet> closing(sheet);
            sheet->close();
            pumpUntil([&] { return !closing || !closing->isVisible(); });
        }
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
