/*
 * Brings the main window forward through a chain of queued and delayed tries. show queues
 * bringToFront on the event loop; bringToFront looks the window up, limits its width, shows and
 * raises it, then hands it, or the sheet open on it, to the activate callback. While the lookup
 * gives null, the clock calls show again with the attempt number raised by one. The only state
 * between tries is that number, so separate requests run separate chains.
 */
#include "ui/main-window/MainWindowPresenter.h"

#include "support/Clock.h"

#include <QApplication>

MainWindowPresenter::MainWindowPresenter(Clock &clock, std::function<void(QWidget *)> activate,
                                         std::function<QWidget *()> findWindow, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_activate(std::move(activate))
    , m_findWindow(findWindow ? std::move(findWindow) : &MainWindowPresenter::findMainWindow)
{}

void MainWindowPresenter::show(int attempt)
{
    QPointer<MainWindowPresenter> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, attempt] {
            if (self)
                self->bringToFront(attempt);
        },
        Qt::QueuedConnection);
}

void MainWindowPresenter::bringToFront(int attempt)
{
    QWidget *window = m_findWindow();
    QWidget *front = window;
    if (window) {
        window->setMaximumWidth(kMaxWidth);
        if (window->width() > kMaxWidth)
            window->resize(kMaxWidth, window->height());
        window->show();
        window->raise();
        // A sheet open on the window (the first-run guide) is what the user answers first: it comes in front of the
        // window it blocks and takes the focus, where activating the window would put the window over it.
        if (QWidget *sheet = openSheetOf(window)) {
            sheet->raise();
            front = sheet;
        }
        front->activateWindow();
    }
    if (m_activate)
        m_activate(front);
    // Tries run with attempts 0, 1, 2 and 3; a miss at 3 ends the chain.
    if (window || attempt >= kLastAttempt)
        return;
    QPointer<MainWindowPresenter> self(this);
    // The clock is given no context object, so the QPointer is what keeps a late call from
    // reaching a destroyed presenter.
    m_clock.schedule(std::chrono::milliseconds(50), [self, attempt] {
        if (self)
            self->show(attempt + 1);
    });
}

QWidget *MainWindowPresenter::openSheetOf(QWidget *window)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == window || !modal->isVisible() || !modal->parentWidget())
        return nullptr;
    // window() climbs to the top-level ancestor, so a sheet whose parent is a nested child of the
    // window counts too.
    return modal->parentWidget()->window() == window ? modal : nullptr;
}

QWidget *MainWindowPresenter::findMainWindow()
{
    QWidget *fallback = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (type != Qt::Window && type != Qt::Dialog)
            continue;
        if (widget->objectName().contains(QLatin1String("main")))
            return widget;
        // Only noted, not returned: a later widget may still match by name. A dialog can be found
        // by name only.
        if (!fallback && type == Qt::Window)
            fallback = widget;
    }
    return fallback;
}

#include "moc_MainWindowPresenter.cpp"
