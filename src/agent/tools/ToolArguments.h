#pragma once

#include "agent/tools/MacToolRegistry.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

// How the tool bodies read their arguments.

// Arguments and word lists are trimmed of spaces and tabs only: a line break or another Unicode space at an end is
// part of the text.
inline QStringView trimSpacesAndTabs(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    return text.mid(from, to - from);
}

inline QString trimSpacesAndTabs(const QString &text)
{
    return trimSpacesAndTabs(QStringView(text)).toString();
}

// The argument when it is a JSON text (the empty text included); none otherwise.
inline std::optional<QString> textArgument(const QJsonObject &args, const QString &name)
{
    const QJsonValue value = args.value(name);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// What a body answers for a required argument that is missing.
inline MacToolRegistry::ToolResult missingArgument(const QString &name)
{
    return MacToolRegistry::ToolResult{false, QStringLiteral("缺少 ") + name + QStringLiteral(" 参数"), false};
}
