#pragma once

#include <QString>
#include <QStringView>

// The tools' arguments and word lists are trimmed of spaces and tabs only: a line break or another Unicode space
// at an end is part of the text.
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
