#pragma once

#include <QList>
#include <QString>

#include <optional>

// The case whose toString() equals the text exactly, among all cases; none for any other text.
template <typename E> std::optional<E> enumFromText(const QList<E> &all, const QString &text)
{
    for (E value : all) {
        if (toString(value) == text)
            return value;
    }
    return std::nullopt;
}
