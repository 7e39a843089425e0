#pragma once

#include "FakeAccountSession.h"
#include "FakeChatServer.h"
#include "ModelAccessEnvironment.h"

#include "account/AccountAPIClient.h"
#include "llm/LLMClient.h"
#include "llm/ModelCatalog.h"

// A chat client over a fake chat service, with the catalogue and account it needs: what the agent's tests talk to.
struct AgentChatEnvironment : ModelAccessEnvironment {
    AccountAPIClient account{settings, clock, QStringLiteral("https://svc.example.com")};
    ModelCatalog catalog{settings, credentials, account};
    FakeAccountSession session;
    FakeChatServer server{clock};
    LLMClient client{catalog, session, clock};
};
