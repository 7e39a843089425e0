#pragma once

#include "X11TestDesktop.h"

#include <QString>
#include <QTemporaryDir>

#include <optional>

// GNU Emacs (Debian's GTK build) as the target window of another process, started without the user's init files:
// one text buffer whose whole text is written to a file after every change (undo included), so a test reads back
// what reached the buffer.
class EmacsWindow {
public:
    // Starts Emacs and waits until its frame is up; the reason when it cannot.
    std::optional<QString> start();
    qint32 pid() { return m_emacs.pid(); }
    // The buffer's text after its last change; none before the first.
    std::optional<QString> text() const;
    // Waits until the buffer holds exactly this text.
    bool waitText(const QString &expected, int timeoutMs = 15000) const;

private:
    QTemporaryDir m_dir;
    ChildProcess m_emacs;
};
