#pragma once

#include "FakeAccountSession.h"
#include "FakeChatServer.h"
#include "ModelAccessEnvironment.h"
#include "TaskOutcome.h"

#include "account/AccountAPIClient.h"
#include "llm/LLMClient.h"
#include "llm/ModelCatalog.h"
#include "llm/ModelCatalogStore.h"
#include "llm/PostProcess.h"

#include <gtest/gtest.h>

// Post-processing over a temporary data directory, with the polish slot on own keys pointing at a fake chat server
// (thinking switched off on its model) and scene functions the test steers.
struct PostProcessEnvironment : ModelAccessEnvironment {
    AccountAPIClient account{settings, clock, QStringLiteral("https://svc.example.com")};
    ModelCatalog catalog{settings, credentials, account};
    FakeAccountSession session;
    FakeChatServer server{clock};
    LLMClient client{catalog, session, clock};
    ModelCatalogStore store{settings, credentials};

    std::optional<DictationScene> configuredScene;
    std::optional<DictationScene> inferredScene;
    QStringList inferArguments; // bundle id, coding tool, window title of the last inference
    PostProcess post{settings, dir.filePath("data"), client, [this] { return configuredScene; },
                     [this](const QString &bundleID, const QString &tool, const QString &title) {
                         inferArguments = {bundleID, tool, title};
                         return inferredScene;
                     }};

    PostProcessEnvironment()
    {
        const std::optional<ProviderModel> polish = store.assignment(ModelSlot::polish);
        EXPECT_TRUE(polish);
        if (!polish)
            return;
        for (ModelProvider &provider : store.providers())
            if (provider.id == polish->provider.id)
                provider.baseURL = server.baseURL();
        store.save();
        store.setThinking(ThinkingMode::off, polish->model.id, polish->provider.id);
        credentials.set(QStringLiteral("sk-polish"), polish->provider.keyRef);
    }

    static QString message(const std::exception_ptr &error)
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const AppError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }
};
