#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

// A modal dialog of our own for picking existing files (never folders).
class FileChooser {
public:
    struct Options {
        QString title;
        QString acceptLabel;
        QString message; // shown above the file list; empty for none
        bool multiple = false;
        QString filter; // name filter such as "固件 (*.bin)"; empty for all files
    };

    virtual ~FileChooser() = default;
    // The chosen files; none when the user cancelled. Main thread; suspends without a nested event loop.
    virtual QCoro::Task<std::optional<QList<QUrl>>> choose(Options options) = 0;
};
