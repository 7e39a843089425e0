#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every component error. message() is the user-facing (Chinese) text.
class AppError : public std::exception {
public:
    explicit AppError(QString message = {})
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {}
    virtual QString message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

protected:
    QString m_message;
    QByteArray m_utf8;
};

// A cancellation we caused ourselves. Never reported to the user as a failure.
class CancelledError : public AppError {
public:
    CancelledError()
        : AppError(QStringLiteral("已取消"))
    {}
};

// The text of any caught failure: an AppError's message, a standard exception's what(), else "未知错误".
inline QString describeError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("未知错误");
}
