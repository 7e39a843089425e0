#pragma once

#include "support/AppError.h"

// A failed socket system call of the browser channel, or a send on a connection that has closed.
class BrowserSocketError : public AppError {
public:
    enum class Kind { systemCall, closed };

    // call is one of "socket path", "socket", "bind", "chmod", "listen", "accept"; code is the errno value.
    static BrowserSocketError systemCall(const QString &call, int code);
    static BrowserSocketError closed();

    Kind kind() const { return m_kind; }
    const QString &call() const { return m_call; }
    int code() const { return m_code; }

    // The C library's text for an errno value.
    static QString errnoText(int code);

private:
    BrowserSocketError(Kind kind, QString message, QString call, int code);

    Kind m_kind;
    QString m_call;
    int m_code;
};
