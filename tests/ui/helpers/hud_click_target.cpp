// A window in its own process that covers the whole screen and reports where it is clicked: "ready <pid>" once shown,
// then "press <global x> <global y>" for every mouse press. With "--normal" it is an ordinary window of the screen's
// size rather than a full-screen one (the window manager stacks a focused full-screen window above every layer).
#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include <cstdio>

namespace {

class Target final : public QWidget {
protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint p = event->globalPosition().toPoint();
        std::printf("press %d %d\n", p.x(), p.y());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Target target;
    target.setWindowTitle(QStringLiteral("hud click target"));
    target.setGeometry(QGuiApplication::primaryScreen()->geometry());
    if (app.arguments().contains(QStringLiteral("--normal")))
        target.show();
    else
        target.showFullScreen();
    std::printf("ready %lld\n", QCoreApplication::applicationPid());
    std::fflush(stdout);
    return app.exec();
}
