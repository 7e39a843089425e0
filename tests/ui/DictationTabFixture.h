#pragma once

#include "../dictation/CoordinatorFixture.h"

#include "llm/DictationScene.h"
#include "llm/LLMClient.h"
#include "llm/PostProcess.h"
#include "ui/WidgetTestKit.h"
#include "ui/settings/DictationTab.h"
#include "ui/settings/SettingsView.h"

#include <QLabel>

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

    // The settings window's tabs with only the dictation tab built.
    SettingsView::TabFactory dictationTabOnly()
    {
        return [this](SettingsTab tab) -> QWidget * {
            return tab == SettingsTab::dictation ? new DictationTab(services()) : nullptr;
        };
    }

    // The named child of the widget; fails the test, listing the names present, when there is none.
    template <typename T = QWidget> static T *find(const QWidget &root, const char *name)
    {
        return WidgetTestKit::requireChild<T>(&root, QString::fromUtf8(name));
    }
    // Whether the named child shows whenever the widget does.
    static bool shown(const QWidget &root, const char *name) { return find(root, name)->isVisibleTo(&root); }
    static QString labelText(const QWidget &root, const char *name) { return find<QLabel>(root, name)->text(); }

    // A dictation tab on screen (offscreen), shown once.
    std::unique_ptr<DictationTab> shownTab(int height = 1600)
    {
        auto tab = std::make_unique<DictationTab>(services());
        tab->resize(900, height);
        tab->show();
        return tab;
    }
};
