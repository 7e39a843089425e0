#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class Clock;

// Brings the main window forward after someone asked for it to open. The window may appear only on a later turn of
// the event loop, so each request tries up to four times, 0.05 s and one event-loop turn apart. Main thread.
class MainWindowPresenter final : public QObject {
    Q_OBJECT
public:
    static constexpr int kLastAttempt = 3;
    static constexpr int kMaxWidth = 1100;

    // activate: gives the application the focus, with the window when one was found (the sheet open on it, when there
    // is one; null otherwise); called on every try. findWindow: the window to bring forward (default: findMainWindow).
    MainWindowPresenter(Clock &clock, std::function<void(QWidget *window)> activate,
                        std::function<QWidget *()> findWindow = {}, QObject *parent = nullptr);

    // Returns at once; the try runs on the next turn of the event loop.
    void show(int attempt = 0);
    void bringToFront(int attempt);

    // The first top-level window whose objectName contains "main", else the first ordinary top-level window;
    // panels (tool windows, pop-ups) never count.
    static QWidget *findMainWindow();
    // The modal sheet open on the window, if any.
    static QWidget *openSheetOf(QWidget *window);

private:
    Clock &m_clock;
    std::function<void(QWidget *)> m_activate;
    std::function<QWidget *()> m_findWindow;
};
