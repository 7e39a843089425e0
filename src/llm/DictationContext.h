#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What is known, for one dictation or voice-command session, about the application and the field that will receive
// the result. A plain value: copied freely, never persisted. Texts are kept as received; trimming and shortening for
// a prompt are the reader's business. When isSecureField is true the focus merge leaves fieldText, screenText and
// selectedText empty.
struct DictationContext {
    std::optional<QString> frontAppName;
    std::optional<QString> frontAppBundleID;
    std::optional<QString> windowTitle;
    std::optional<QString> fieldText;
    std::optional<QString> screenText;
    std::optional<QString> selectedText;
    std::optional<qint32> targetPID;
    std::optional<QString> fieldRole;
    std::optional<QString> fieldLabel;
    std::optional<QString> fieldPlaceholder;
    std::optional<QString> fieldIdentifier;
    std::optional<qint64> selectionLocation;
    std::optional<qint64> selectionLength;
    bool isSecureField = false;
    std::optional<QString> codingTool;
    std::optional<QString> presentStatus;
    std::optional<QStringList> codingCommands;
    // The start on the wall clock dates the record; its length comes from the monotonic clock (elapsed), which a
    // wall-clock change during the dictation does not move.
    QDateTime startedAt;
    std::chrono::milliseconds startedElapsed{0};

    bool operator==(const DictationContext &) const = default;
};
