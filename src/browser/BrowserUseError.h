#pragma once

#include "support/AppError.h"

// The error of every browser operation. message() is the description the browser tools hand to the model.
class BrowserUseError : public AppError {
public:
    enum class Kind { invalidURL, remote, notConnected, disconnected, busy, handedOff, timeout, protocolViolation };

    // The URL policy refused an address.
    static BrowserUseError invalidURL(const QString &url);
    // The extension answered with a failure; the description is the message alone.
    static BrowserUseError remote(const QString &code, const QString &message);
    static BrowserUseError notConnected();
    static BrowserUseError disconnected();
    static BrowserUseError busy();
    static BrowserUseError handedOff();
    static BrowserUseError timeout();
    static BrowserUseError protocolViolation();

    Kind kind() const { return m_kind; }
    // The extension's error code (remote only).
    const QString &code() const { return m_code; }
    // The refused address (invalidURL) or the extension's message (remote).
    const QString &detail() const { return m_detail; }

private:
    BrowserUseError(Kind kind, QString message, QString code = {}, QString detail = {});

    Kind m_kind;
    QString m_code;
    QString m_detail;
};
