#pragma once

#include <QString>

#include <memory>

// Keeps the system from idle sleep for as long as a token lives. Main thread.
class ProcessActivity {
public:
    // Ends the activity when destroyed.
    class Token {
    public:
        virtual ~Token() = default;
    };

    virtual ~ProcessActivity() = default;
    // Never fails: where the system offers no way to hold it off, the token holds nothing.
    virtual std::unique_ptr<Token> beginIdleInhibit(const QString &reason) = 0;
};
