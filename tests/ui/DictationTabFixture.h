#pragma once

#include "../dictation/CoordinatorFixture.h"

#include "dictation/DictationScene.h"
#include "llm/LLMClient.h"
#include "llm/PostProcess.h"
#include "ui/settings/DictationTab.h"

#include <memory>

// What a dictation tab needs over the coordinator fixture: post-processing over the fixture's data directory (the
// prompt overrides live in its "prompts" folder), the dictionary's prompt lines the test sets, and a record of the
// correction-watch endings.
struct DictationTabFixture : CoordinatorFixture {
    LLMClient llm{catalog, account, clock};
    PostProcess post{settings, dir.filePath("data"), llm, [this] { return configuredDictationScene(settings); },
                     [](const QString &, const QString &, const QString &) { return std::optional<DictationScene>(); }};
    QStringList terms;
    QList<bool> finishes;

    DictationTab::Services services()
    {
        return {*controller,
                settings,
                audioInput,
                catalog,
                [this](bool evaluate) { finishes.append(evaluate); },
                post,
                [this] { return terms; }};
    }

    // A dictation tab on screen (offscreen), shown once.
    std::unique_ptr<DictationTab> shownTab(int height = 1600)
    {
        auto tab = std::make_unique<DictationTab>(services());
        tab->resize(900, height);
        tab->show();
        return tab;
    }
};
