#pragma once

#include "platform/Clipboard.h"

#include <functional>

// A clipboard in memory. userCopies() stands for another application writing to it.
class FakeClipboard final : public Clipboard {
public:
    QList<ClipboardItem> items() override
    {
        ++itemReads;
        return m_items;
    }
    std::optional<QByteArray> data(const QString &type) override
    {
        for (const ClipboardItem &item : m_items)
            if (auto bytes = item.data(type))
                return bytes;
        return std::nullopt;
    }
    void writeText(const QString &text) override { write({ClipboardItem{{{textType, text.toUtf8()}}}}); }
    void writeItems(const QList<ClipboardItem> &items) override { write(items); }
    qint64 changeCount() const override { return m_changeCount; }
    bool awaitTypeListRequest(quint64 window) override
    {
        typeListWaits.append({window, m_changeCount});
        return listsTypes;
    }
    bool wasReadBy(quint64) override { return readByTarget; }

    void userCopies(const QList<ClipboardItem> &items) { write(items); }
    void userCopiesText(const QString &text) { writeText(text); }
    const QList<ClipboardItem> &content() const { return m_items; }
    std::optional<QString> text() const
    {
        for (const ClipboardItem &item : m_items)
            if (auto bytes = item.data(textType))
                return QString::fromUtf8(*bytes);
        return std::nullopt;
    }

    int itemReads = 0; // reads of the whole content
    // Each wait for a type list request: the window and the change count it saw.
    QList<std::pair<quint64, qint64>> typeListWaits;
    // Whether the target asks for the type list, and whether it has read our last write.
    bool listsTypes = true;
    bool readByTarget = true;

private:
    void write(const QList<ClipboardItem> &items)
    {
        m_items = items;
        ++m_changeCount;
    }

    QList<ClipboardItem> m_items;
    qint64 m_changeCount = 0;
};
