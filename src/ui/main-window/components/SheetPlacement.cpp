#include "ui/main-window/components/SheetPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

SheetPlacement::SheetPlacement(QWidget *sheet)
    : QObject(sheet)
    , m_sheet(sheet)
{
    sheet->installEventFilter(this);
}

QRect SheetPlacement::centredFrame(const QRect &anchorFrame, const QSize &frameSize, const QRect &available)
{
    QRect frame(QPoint(0, 0), frameSize);
    frame.moveCenter(anchorFrame.center());
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    // Last, so that a sheet wider or taller than the work area keeps its title bar and left edge on screen.
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    return frame;
}

QWidget *SheetPlacement::anchorWindow() const
{
    QWidget *parent = m_sheet->parentWidget();
    return parent ? parent->window() : nullptr;
}

QRect SheetPlacement::availableGeometry() const
{
    const QWidget *anchor = anchorWindow();
    QScreen *screen = anchor && anchor->isVisible() ? anchor->screen() : m_sheet->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins SheetPlacement::frameMargins() const
{
    // The sheet's own, once it is on screen: until then the window manager is still framing it, and what Qt reports
    // is read off a half-built frame (the frame's size less a size the window has had), which can be negative or
    // hundreds of pixels wide.
    if (const QWindow *own = m_sheet->windowHandle(); own && own->isExposed()) {
        const QMargins margins = own->frameMargins();
        if (!margins.isNull() && margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
            margins.bottom() >= 0)
            return margins;
    }
    if (const QWidget *anchor = anchorWindow(); anchor && anchor->windowHandle())
        return anchor->windowHandle()->frameMargins();
    return {};
}

void SheetPlacement::setFittingHeight(int wanted)
{
    const QMargins frame = frameMargins();
    const int fits = availableGeometry().height() - frame.top() - frame.bottom();
    m_sheet->setFixedHeight(fits > 0 ? qMin(wanted, fits) : wanted);
}

void SheetPlacement::setFit(std::function<void()> fit)
{
    m_fit = std::move(fit);
}

void SheetPlacement::fitLater()
{
    if (m_fitQueued || !m_fit)
        return;
    m_fitQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_fitQueued = false;
            if (m_sheet->isVisible())
                m_fit();
        },
        Qt::QueuedConnection);
}

QRect SheetPlacement::targetFrame() const
{
    const QRect available = availableGeometry();
    const QWidget *anchor = anchorWindow();
    const QRect anchorFrame = anchor && anchor->isVisible() ? anchor->frameGeometry() : available;
    return centredFrame(anchorFrame, m_sheet->size().grownBy(frameMargins()), available);
}

bool SheetPlacement::misplaced() const
{
    const QMargins margins = frameMargins();
    if (margins != m_placedWithMargins)
        return true;
    const QPoint frameTopLeft = m_sheet->geometry().topLeft() - QPoint(margins.left(), margins.top());
    return m_shown.isValid() && m_shown.elapsed() < kSettleMs && frameTopLeft != targetFrame().topLeft();
}

void SheetPlacement::place()
{
    if (!m_sheet->windowHandle())
        return;
    if (m_placing) {
        // The sheet changed size while being placed (its layout applied a fixed size): placed again for that size.
        m_placeAgain = true;
        return;
    }
    for (int round = 0; round < 3; ++round) {
        m_placeAgain = false;
        const QMargins margins = frameMargins();
        const QRect frame = targetFrame();
        m_placing = true;
        m_placedWithMargins = margins;
        // The inside's geometry, computed with the frame we know of: the window manager then puts the frame around
        // it where it was meant to be. The native window first, its place and size in one request: before the
        // showing it still has the size it was created with, and a move alone would have the server report that
        // size back after the showing, shrinking the sheet for a moment and making the frame look as wide as the
        // difference. Then through the widget, so that its own record agrees (at the showing it would put the window
        // back where that record says).
        const QRect inside(frame.topLeft() + QPoint(margins.left(), margins.top()), m_sheet->size());
        if (QWindow *native = m_sheet->windowHandle(); native->geometry() != inside)
            native->setGeometry(inside);
        m_sheet->setGeometry(inside);
        m_placing = false;
        if (!m_placeAgain)
            break;
    }
}

bool SheetPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_sheet->windowHandle() && event->type() == QEvent::Expose) {
        // On screen, framed: the sheet's own frame is known from now on, and it may differ from the one it was
        // placed with (a sheet has no resize handle at its bottom, the window may have one). Placed again before
        // the first painting.
        if (!m_placing && m_sheet->isVisible() && m_sheet->windowHandle()->isExposed() && misplaced())
            place();
        return false;
    }
    if (watched != m_sheet)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        if (!event->spontaneous()) {
            m_shown.start();
            if (QWindow *native = m_sheet->windowHandle(); native && native != m_watchedWindow) {
                native->installEventFilter(this);
                m_watchedWindow = native;
            }
            place();
            // Once more after the showing's own layout work, with the size the sheet ends up with.
            QTimer::singleShot(0, this, &SheetPlacement::place);
            // Qt's own guess (the dialog's showing, right after this filter) would move it again.
            m_sheet->setAttribute(Qt::WA_Moved, true);
        }
        break;
    case QEvent::Resize:
        // Content that arrives after the showing (a run's log) changes the size: centred again, inside the screen,
        // at once and once more when the layout has settled.
        if (m_sheet->isVisible()) {
            place();
            QTimer::singleShot(0, this, &SheetPlacement::place);
        }
        break;
    case QEvent::Move:
        // The window manager has framed the sheet differently from the frame it was placed with, or put it somewhere
        // of its own choosing while it maps a new window (seen on a loaded machine): placed again. Later moves are
        // the user's.
        if (!m_placing && m_sheet->isVisible() && misplaced())
            place();
        break;
    case QEvent::Paint:
        // Painting follows the window manager's framing and each of its resizes, which change the frame without
        // moving the sheet: checked once the painting is done.
        if (!m_placing && m_sheet->isVisible())
            QTimer::singleShot(0, this, [this] {
                if (m_sheet->isVisible() && misplaced())
                    place();
            });
        break;
    default:
        break;
    }
    return false;
}

#include "moc_SheetPlacement.cpp"
