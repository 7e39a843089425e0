/*
 * Checks the value logic around speech recognition, mostly with tables of cases: assembling
 * sentences into a transcript, choosing how a session waits for its last result, mapping HTTP
 * statuses to user-facing errors, and reading the cleanup switch. The tests share no state, and
 * just the settings test uses a temporary folder. The loops print the row's name, model or status
 * on failure, so a new row needs no new assertions.
 */
#include "SpeechTestSupport.h"

#include "speech/ASRFinalizationPolicy.h"
#include "speech/ASRSession.h"
#include "speech/ManagedProxyError.h"
#include "speech/TranscriptAssembler.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(TranscriptAssemblerTest, OrdersBySentenceIdAndKeepsEndedSentencesCommitted)
{
    struct Case {
        const char *name;
        // Applied in list order. A later sentence with the same id replaces the earlier text, but
        // an ended id stays ended. live holds the ended text first and the open text second, each
        // in id order: with -1 "a" and 5000000000 "c" open and 3 "b" ended it is {"b", "ac"},
        // while text joins all three by id as "abc".
        QList<ASRSentence> sentences;
        LiveTranscript live;
        QString text;
    };
    const QList<Case> cases = {
        {"empty", {}, {"", ""}, ""},
        {"revision replaces", {{0, "甲", false}, {0, "乙", false}}, {"", "乙"}, "乙"},
        {"final then partial", {{0, "甲", true}, {1, "乙", false}}, {"甲", "乙"}, "甲乙"},
        {"out of order ids", {{2, "乙", true}, {1, "甲", false}}, {"乙", "甲"}, "甲乙"},
        {"ended stays ended", {{0, "甲", true}, {0, "乙", false}}, {"乙", ""}, "乙"},
        {"negative and large ids", {{5000000000LL, "c", false}, {-1, "a", false}, {3, "b", true}}, {"b", "ac"}, "abc"},
        {"text trims, live does not", {{0, " \n甲", true}, {1, "乙\u3000\n", false}}, {" \n甲", "乙\u3000\n"}, "甲乙"},
    };
    for (const Case &c : cases) {
        TranscriptAssembler assembler;
        for (const ASRSentence &s : c.sentences)
            assembler.apply(s);
        EXPECT_EQ(assembler.live(), c.live) << c.name;
        EXPECT_EQ(assembler.text(), c.text) << c.name;
    }
}

TEST(ASRFinalizationPolicyTest, DashScopeFlashModelsFallBackOnIdleOthersWaitForTheFinal)
{
    const auto idle = ASRFinalizationPolicy::idleFallback(2.0, 8.0);
    const auto explicitTen = ASRFinalizationPolicy::explicitFinal(10.0);
    // The word "flash" counts in any letter case and at any position in the model name; an empty
    // name gets the explicit wait.
    const QList<std::pair<QString, ASRFinalizationPolicy>> cases = {
        {"paraformer-realtime-v2", explicitTen},
        {"fun-asr-flash-8k", idle},
        {"Fun-ASR-FLASH", idle},
        {"FlAsH", idle},
        {"", explicitTen},
    };
    for (const auto &[model, policy] : cases)
        EXPECT_EQ(ASRFinalizationPolicy::forDashScopeModel(model), policy) << model.toStdString();
    EXPECT_EQ(ASRFinalizationPolicy::forVolcengine(), ASRFinalizationPolicy::explicitFinal(12.0));
    EXPECT_FALSE(ASRFinalizationPolicy::forVolcengine().idleGrace.has_value());
}

TEST(ManagedProxyErrorTest, MapsHttpStatusesToTheirCasesAndTexts)
{
    QList<std::pair<int, std::optional<ManagedProxyError::Kind>>> cases = managedProxyStatusCases();
    // Neither a success status nor 0 yields an error.
    cases.append({200, std::nullopt});
    cases.append({0, std::nullopt});
    for (const auto &[status, kind] : cases) {
        const auto error = ManagedProxyError::fromStatus(status);
        // Fatal on a mismatch, because the check below dereferences kind as soon as error is set.
        ASSERT_EQ(error.has_value(), kind.has_value()) << status;
        if (error) {
            EXPECT_EQ(error->kind(), *kind) << status;
        }
    }
    EXPECT_EQ(ManagedProxyError::fromStatus(401)->message(), "登录已过期，请重新登录");
    EXPECT_EQ(ManagedProxyError::fromStatus(402)->message(), "本月额度已用完，下月 1 号恢复");
    EXPECT_EQ(ManagedProxyError::fromStatus(429)->message(), "请求太频繁，请稍后再试");
    EXPECT_EQ(ManagedProxyError::fromStatus(503)->message(), "听写服务暂不可用，请稍后再试");
    // 402 and 403 share one case, and 500 and 502 must hash alike.
    EXPECT_EQ(*ManagedProxyError::fromStatus(402), *ManagedProxyError::fromStatus(403));
    EXPECT_EQ(qHash(*ManagedProxyError::fromStatus(500)), qHash(*ManagedProxyError::fromStatus(502)));
}

TEST(ServerSideCleanupTest, OnUnlessStoredAsFalse)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    const QString key = QStringLiteral("asr.serverSideCleanup");
    // Nothing is stored yet, so this is the default.
    EXPECT_TRUE(serverSideCleanupEnabled(settings));
    settings.setValue(key, false);
    EXPECT_FALSE(serverSideCleanupEnabled(settings));
    settings.setValue(key, QStringLiteral("false"));
    EXPECT_TRUE(serverSideCleanupEnabled(settings)) << "a value of another type counts as on";
    settings.setValue(key, true);
    EXPECT_TRUE(serverSideCleanupEnabled(settings));
}
