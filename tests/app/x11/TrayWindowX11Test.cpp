// The tray icon in a real X tray (trayer): the window Qt docks it in, which the start finds by the name of Qt's own
// class to wait for the icon's first paint.
#include "LogCapture.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "app/AppFront.h"

#include <QApplication>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// trayer, stopped with the test.
struct Trayer {
    explicit Trayer(int height = 24) { started = startTrayer(process, height); }
    ~Trayer()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    QProcess process;
    bool started = false;
};

QStringList topLevelClasses()
{
    QStringList classes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        classes.append(QString::fromLatin1(widget->metaObject()->className()));
    return classes;
}

QWidget *qtTrayWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->inherits(AppFront::kTrayWindowClass))
            return widget;
    return nullptr;
}

} // namespace

// The start waits for the tray to paint the icon by watching Qt's window for it, which Qt offers no way to reach but
// its private class's name: a Qt that renamed the class would have the start build everything before the icon shows.
TEST(TrayWindowX11Test, TheStartFindsQtsTrayWindowByItsClassName)
{
    const Trayer tray;
    ASSERT_TRUE(tray.started) << "trayer owns the tray selection";
    LogCapture log;
    AppFront front(nullptr);
    ASSERT_TRUE(front.trayAtStart);

    QWidget *window = qtTrayWindow();
    ASSERT_NE(window, nullptr) << "Qt's tray window is no longer a " << AppFront::kTrayWindowClass
                               << "; top-level widgets: " << topLevelClasses().join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(log.text().contains(QStringLiteral("找不到 Qt 的托盘窗口"))) << log.text().toStdString();
}
