#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QRect>

#include <functional>

class QWidget;

// Keeps a sheet (a dialog over the main window) where it belongs: its frame centred over the window it belongs to and
// inside that screen's work area, on every showing, when the window manager's frame becomes known and when the sheet
// changes size while shown (a run's log arriving). Qt's own placement guesses the frame, and once it pushes a sheet
// against the top of the screen it places the inside there, leaving the title bar off screen. Lives as a child of
// the sheet.
class SheetPlacement final : public QObject {
    Q_OBJECT
public:
    explicit SheetPlacement(QWidget *sheet);

    // The frame rectangle of frameSize centred over anchorFrame, moved inside available (its top edge kept inside
    // when it is taller than available).
    static QRect centredFrame(const QRect &anchorFrame, const QSize &frameSize, const QRect &available);

    // The work area the sheet is placed in: its anchor window's screen, else the sheet's.
    QRect availableGeometry() const;
    // The frame margins the sheet has or, before the window manager has framed it, those of its anchor window.
    QMargins frameMargins() const;

    // Gives the sheet the fixed height wanted, no taller than the work area with the title bar (its content then
    // scrolls); fixed, so that the window manager draws no resize handle and an answer it still owes to an earlier
    // size cannot shrink the sheet back.
    void setFittingHeight(int wanted);
    // How the sheet works out its height again; fitLater() calls it once, a turn of events later (when a palette,
    // style or font change has reached every child and their layouts have asked again), if the sheet is shown then.
    void setFit(std::function<void()> fit);
    void fitLater();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *anchorWindow() const;
    QRect targetFrame() const;
    void place();
    // Framed differently from the frame it was placed with, or, while the window manager settles, not where it
    // belongs.
    bool misplaced() const;

    // How long after a showing the window manager's own moves are undone.
    static constexpr qint64 kSettleMs = 2000;

    QWidget *m_sheet;
    std::function<void()> m_fit;
    bool m_fitQueued = false;
    // The sheet's native window, watched for its exposure.
    QPointer<QWindow> m_watchedWindow;
    QMargins m_placedWithMargins;
    QElapsedTimer m_shown;
    bool m_placing = false;
    bool m_placeAgain = false;
};
