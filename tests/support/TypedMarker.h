#pragma once

#include "TestUtil.h"
#include "UserKeyboard.h"
#include "X11TestDesktop.h"

#include <QByteArray>
#include <QChar>
#include <QString>

#include <optional>

// Types a key on the user's keyboard into the focused field of a child that reports its text in lines of the prefix
// and the text in base64, and gives the text it reports once that ends with the key's character. The field takes
// keys in the order the X server has them, and a paste's clipboard read ends before its next key: every key or paste
// that reached the server before this one shows in that text. None when no such report came in time.
inline std::optional<QString> typeMarker(UserKeyboard &keyboard, ChildProcess &child, const QString &prefix, int evdev,
                                         QChar typed)
{
    keyboard.key(evdev, true);
    keyboard.key(evdev, false);
    std::optional<QString> text;
    const bool seen = pumpUntil(
        [&] {
            if (const std::optional<QString> line = child.waitLine(prefix, 0))
                text = QString::fromUtf8(QByteArray::fromBase64(line->toLatin1()));
            return text && text->endsWith(typed);
        },
        ChildProcess::kChildLineMs);
    return seen ? text : std::nullopt;
}
