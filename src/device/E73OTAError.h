#pragma once

#include "support/AppError.h"

// The one error kind of the firmware package, release feed and update, and of the microphone's refusal to stream
// while it updates. message() is the text shown to the user.
class E73OTAError : public AppError {
public:
    static constexpr const char *domain = "Quillon.E73OTA";
    static constexpr int code = 1;

    explicit E73OTAError(QString message)
        : AppError(std::move(message))
    {
    }
};
