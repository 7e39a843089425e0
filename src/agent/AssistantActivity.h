#pragma once

#include <QString>

#include <optional>

// The short user-facing description of one running tool call, built from the tool's name, its argument text and the
// plan step in progress. Pure: no state, any thread.
struct AssistantActivity {
    QString title;   // what is being done, optionally "：" and a detail
    QString waiting; // what the user is waiting for
    bool isKeyAction = false;

    bool operator==(const AssistantActivity &) const = default;

    // planStep: the text of the agent's plan step in progress; none for voice commands.
    static AssistantActivity forToolCall(const QString &toolName, const QString &argumentsJSON,
                                         const std::optional<QString> &planStep);
    // A first-person, spoken-style sentence made from a title.
    static QString narration(const QString &title);
    // White-space runs collapsed to one blank and trimmed; cut to limit characters plus "…" when longer.
    static QString condense(const QString &text, qsizetype limit);
};
