#pragma once

#include "platform/Accessibility.h"
#include "support/QueueFuture.h"

#include <QCoreApplication>
#include <QRectF>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The frontmost application's accessibility, whose caret does not answer until the test lets it, as a stopped or
// busy application's does not: for tests that an overlay is shown without waiting for it. Its caret stands at the
// rectangle given. A read held for kHoldLimit answers anyway, so that code that waits for it on the main thread fails
// its test rather than hanging it. At its end it lets every read answer and waits until the answers are back on the
// main thread: declare it after the screen context that hands it out.
class HeldCaret final : public AccessibilityBackend {
public:
    explicit HeldCaret(const QRectF &caret)
        : m_caret(caret)
    {}
    ~HeldCaret() override
    {
        letAnswer();
        finishReads();
    }

    static constexpr std::chrono::seconds kHoldLimit{10};

    void letAnswer()
    {
        const std::lock_guard lock(m_mutex);
        m_held = false;
        m_released.notify_all();
    }
    // Reads from now on wait again.
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_held = true;
    }
    // Waits until every read has ended and its result has reached the main thread.
    static void finishReads()
    {
        workerPool().waitForDone();
        QCoreApplication::sendPostedEvents();
    }

    // Reads that asked for the caret's bounds, and those that had their answer.
    std::atomic<int> asked{0};
    std::atomic<int> answered{0};

    bool isTrusted() override { return true; }
    std::optional<std::pair<AxElement, qint32>> focusedElement(Timeout) override
    {
        return std::make_pair(AxElement(1), 42);
    }
    std::optional<AxElement> applicationElement(qint32) override { return std::nullopt; }
    std::optional<qint32> pid(const AxElement &) override { return 42; }
    AxReply attribute(const AxElement &, const QString &name, Timeout) override
    {
        if (name == AxAttribute::selectedTextRange)
            return {AxError::success, AxRange{5, 0}};
        return AxReply::failed(AxError::attributeUnsupported);
    }
    AxReply attributeValueCount(const AxElement &, const QString &, Timeout) override
    {
        return AxReply::failed(AxError::attributeUnsupported);
    }
    AxReply attributeValues(const AxElement &, const QString &, qint64, qint64, Timeout) override
    {
        return AxReply::failed(AxError::attributeUnsupported);
    }
    AxReply parameterizedAttribute(const AxElement &, const QString &, const AxValue &, Timeout) override
    {
        ++asked;
        std::unique_lock lock(m_mutex);
        m_released.wait_for(lock, kHoldLimit, [this] { return !m_held; });
        ++answered;
        return {AxError::success, m_caret};
    }
    qint32 setAttribute(const AxElement &, const QString &, const AxValue &, Timeout) override
    {
        return AxError::attributeUnsupported;
    }

private:
    const QRectF m_caret;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = true;
};
