#pragma once

#include "platform/FileChooser.h"

// Answers every dialog at once with `result` (none: the user cancelled); records what each dialog showed.
class FakeFileChooser final : public FileChooser {
public:
    QCoro::Task<std::optional<QList<QUrl>>> choose(Options options) override
    {
        asked.append(options);
        // A copy: returning the member itself would move it out.
        std::optional<QList<QUrl>> answer = result;
        co_return answer;
    }

    std::optional<QList<QUrl>> result;
    QList<Options> asked;
};
