#pragma once

#include "platform/Clipboard.h"

#include <QHash>

#include <algorithm>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A clipboard in memory. userCopies() stands for another application writing to it. Windows are told apart as the X11
// clipboard tells requests apart, by their program: `programs` names the program of a window that shares one (each
// other window is a program of its own), and the answers, their waits and reads are kept by program. A whole read
// answers at once with the content and readStatus, or, while holdReads is set, only when finishReads() is called or it
// is cancelled (then unanswered), as an owner in another program does. A wait for the target's type list request ends
// at once with listsTypes, or, while holdTypeLists is set, when answerTypeLists() is called or its token is cancelled.
class FakeClipboard final : public Clipboard {
public:
    ~FakeClipboard() override
    {
        m_closed = true;
        finishReads();
        answerTypeLists();
        wakeReadWaits();
    }

    QCoro::Task<ClipboardRead> readItems(CancelToken token) override
    {
        ++itemReads;
        ClipboardRead read{m_items, readStatus, m_changeCount, readLeftOut};
        if (holdReads) {
            auto held = std::make_shared<Held>();
            m_held.push_back(held);
            const auto id = token.onCancel([held] { held->release(ClipboardRead::Status::unanswered); });
            // A named awaiter: GCC 12 destroys a brace-initialised temporary awaiter twice.
            HeldAwaiter awaiter{held};
            co_await awaiter;
            token.removeCallback(id);
            read.status = *held->status;
        }
        if (read.status != ClipboardRead::Status::complete) {
            read.items.clear();
            read.leftOut.clear();
        }
        co_return read;
    }
    // Answers every read held so far: with readStatus, or the given status.
    void finishReads(std::optional<ClipboardRead::Status> status = std::nullopt)
    {
        for (const auto &held : std::exchange(m_held, {}))
            held->release(status.value_or(readStatus));
    }
    qsizetype heldReads() const
    {
        return std::count_if(m_held.cbegin(), m_held.cend(), [](const auto &h) { return !h->status; });
    }
    // The whole content, as another program would read it at once.
    QList<ClipboardItem> items() const { return m_items; }
    // Answers at once, with readStatus.
    QCoro::Task<ClipboardRead> readTypes(QStringList types, CancelToken) override
    {
        ++typeReads;
        ClipboardRead read{readStatus == ClipboardRead::Status::complete ? m_items : QList<ClipboardItem>{}, readStatus,
                           m_changeCount};
        for (ClipboardItem &item : read.items)
            item.types.removeIf([&](const auto &type) { return !isNamedIn(type.first, types); });
        read.items.removeIf([](const ClipboardItem &item) { return item.types.isEmpty(); });
        co_return read;
    }
    void writeText(const QString &text) override { write({ClipboardItem{{{textType, text.toUtf8()}}}}, false, true); }
    void writeItems(const QList<ClipboardItem> &items) override { write(items, false, true); }
    qint64 changeCount() const override { return m_changeCount; }
    QCoro::Task<bool> awaitTypeListRequest(quint64 window, CancelToken token) override
    {
        typeListWaits.append({window, m_changeCount});
        if (!holdTypeLists)
            co_return listsTypes;
        auto held = std::make_shared<Held>();
        m_heldLists.push_back(held);
        const auto id = token.onCancel([held] { held->release(ClipboardRead::Status::unanswered); });
        HeldAwaiter awaiter{held};
        co_await awaiter;
        token.removeCallback(id);
        co_return *held->status == ClipboardRead::Status::complete;
    }
    // The target asks for the type list: every wait held so far ends.
    void answerTypeLists()
    {
        for (const auto &held : std::exchange(m_heldLists, {}))
            held->release(ClipboardRead::Status::complete);
    }
    bool wasReadBy(quint64) override { return readByTarget; }
    // Ends at once when the target has read; else when targetReads() is called, the content changes or the token is
    // cancelled.
    QCoro::Task<bool> awaitReadBy(quint64 window, CancelToken token) override
    {
        return awaitReadsBy(window, 0, std::move(token));
    }
    // The target's reads while it has read (readByTarget): one, and one more for each targetReadsAgain() since.
    int readsBy(quint64) override { return readByTarget ? reads : 0; }
    QCoro::Task<bool> awaitReadsBy(quint64 window, int after, CancelToken token) override
    {
        readWaits.append(window);
        const qint64 count = m_changeCount;
        // A window answered with a text of its own reads that text, whatever we write meanwhile, until another program
        // takes the clipboard or its program's answer is replaced or dropped.
        const quint64 program = requestorOf(window);
        const std::optional<quint64> answer =
            answers.contains(program) ? std::optional(m_answerNumbers.value(program)) : std::nullopt;
        const auto changed = [&] {
            if (!answer)
                return count != m_changeCount;
            return !m_ours || !answers.contains(program) || m_answerNumbers.value(program) != *answer;
        };
        while (readsBy(window) <= after && !changed() && !token.isCancelled() && !m_closed) {
            auto held = std::make_shared<Held>();
            m_heldReadWaits.push_back(held);
            const auto id = token.onCancel([held] { held->release(ClipboardRead::Status::unanswered); });
            HeldAwaiter awaiter{held};
            co_await awaiter;
            token.removeCallback(id);
        }
        co_return readsBy(window) > after && !changed();
    }
    void answerWindowWith(quint64 window, const std::optional<QString> &text) override
    {
        const quint64 program = requestorOf(window);
        if (text) {
            answers.insert(program, *text);
            m_answerNumbers.insert(program, ++m_answerCount);
        } else {
            answers.remove(program);
        }
        wakeReadWaits();
    }
    quint64 requestorOf(quint64 window) override { return programs.value(window, window); }
    // What a window reads: its program's own text when it has one, else the content.
    std::optional<QString> textFor(quint64 window)
    {
        const quint64 program = requestorOf(window);
        return answers.contains(program) ? std::optional(answers.value(program)) : text();
    }
    // The target's program reads our last write: every wait for it ends.
    void targetReads()
    {
        if (!readByTarget)
            reads = 1;
        readByTarget = true;
        wakeReadWaits();
    }
    // The target's program reads once more (its paste key after its read at our write's change of owner).
    void targetReadsAgain()
    {
        reads = readByTarget ? reads + 1 : 2;
        readByTarget = true;
        wakeReadWaits();
    }
    bool isOwnedByClipboardManager() override { return ownedByManager; }

    void userCopies(const QList<ClipboardItem> &items) { write(items); }
    void userCopiesText(const QString &text) { writeText(text); }
    // The desktop's clipboard manager takes the content over with this text alone.
    void managerTakesOver(const QString &text) { write({ClipboardItem{{{textType, text.toUtf8()}}}}, true); }
    const QList<ClipboardItem> &content() const { return m_items; }
    std::optional<QString> text() const
    {
        for (const ClipboardItem &item : m_items)
            if (auto bytes = item.data(textType))
                return QString::fromUtf8(*bytes);
        return std::nullopt;
    }

    int itemReads = 0; // reads of the whole content
    int typeReads = 0; // reads of some types
    bool holdReads = false;
    ClipboardRead::Status readStatus = ClipboardRead::Status::complete;
    // The types a complete whole read reports left out as too large (the content stands for what was kept).
    QStringList readLeftOut;
    // Each wait for a type list request: the window and the change count it saw.
    QList<std::pair<quint64, qint64>> typeListWaits;
    // Whether the target asks for the type list, and whether it has read our last write.
    bool listsTypes = true;
    // While set, a wait for the type list ends only with answerTypeLists() or its token.
    bool holdTypeLists = false;
    bool readByTarget = true;
    int reads = 1;
    // Each wait for the target's read: its window.
    QList<quint64> readWaits;
    // The programs (by requestorOf) answered with a text of their own.
    QHash<quint64, QString> answers;
    // The program of each window that shares one with another window.
    QHash<quint64, quint64> programs;
    // Whether the content's owner is the desktop's clipboard manager (managerTakesOver).
    bool ownedByManager = false;

private:
    struct Held {
        std::optional<ClipboardRead::Status> status;
        std::coroutine_handle<> waiter;
        void release(ClipboardRead::Status s)
        {
            if (status)
                return;
            status = s;
            if (auto w = std::exchange(waiter, nullptr))
                w.resume();
        }
    };
    struct HeldAwaiter {
        std::shared_ptr<Held> held;
        bool await_ready() const { return bool(held->status); }
        void await_suspend(std::coroutine_handle<> handle) { held->waiter = handle; }
        void await_resume() const {}
    };

    void write(const QList<ClipboardItem> &items, bool byManager = false, bool ours = false)
    {
        m_items = items;
        m_ours = ours;
        ++m_changeCount;
        ownedByManager = byManager;
        wakeReadWaits();
    }
    void wakeReadWaits()
    {
        for (const auto &held : std::exchange(m_heldReadWaits, {}))
            held->release(ClipboardRead::Status::complete);
    }

    QList<ClipboardItem> m_items;
    qint64 m_changeCount = 0;
    std::vector<std::shared_ptr<Held>> m_held;
    std::vector<std::shared_ptr<Held>> m_heldLists;
    std::vector<std::shared_ptr<Held>> m_heldReadWaits;
    bool m_closed = false;
    bool m_ours = false;
    // Each answer set has its own number, so that a wait for one ends when another replaces it.
    QHash<quint64, quint64> m_answerNumbers;
    quint64 m_answerCount = 0;
};
