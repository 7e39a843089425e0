#pragma once

#include "platform/AlertPresenter.h"

#include <QList>

#include <coroutine>
#include <functional>
#include <utility>

// Records each alert and keeps it open until the test answers it with a button index.
class FakeAlertPresenter final : public AlertPresenter {
public:
    struct Alert {
        QString title;
        QString detail;
        QStringList buttons;
    };

    QCoro::Task<int> askWarning(QString title, QString detail, QStringList buttons) override
    {
        alerts.append({title, detail, buttons});
        if (onShow)
            onShow();
        Wait wait(this);
        co_await wait;
        co_return m_answer;
    }

    bool isShowing() const { return bool(m_waiting); }
    // Closes the open alert as if the button at index was used.
    void answer(int index)
    {
        m_answer = index;
        std::exchange(m_waiting, {}).resume();
    }

    QList<Alert> alerts;
    std::function<void()> onShow;

private:
    class Wait {
    public:
        explicit Wait(FakeAlertPresenter *fake)
            : m_fake(fake)
        {}
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) { m_fake->m_waiting = handle; }
        void await_resume() const {}

    private:
        FakeAlertPresenter *m_fake;
    };

    std::coroutine_handle<> m_waiting;
    int m_answer = -1;
};
