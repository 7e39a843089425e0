#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

// A modal warning of our own, brought in front of other applications.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;

    // Shows the title, the detail and the buttons in the given order (the first is the default button) and answers
    // the index of the button that closed the alert, or -1 when it was closed another way. Main thread. The wait is
    // a suspension, never a nested event loop, so other coroutines keep their order meanwhile.
    virtual QCoro::Task<int> askWarning(QString title, QString detail, QStringList buttons) = 0;
};
