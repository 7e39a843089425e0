// The microphone opened at a chord's press only for a take that starts, as the desktop's microphone indicator shows
// it: the sound server's list of recording streams, on a PulseAudio of the test's own.
#include "DictationAppHarness.h"
#include "PulseTestServer.h"
#include "TestUtil.h"

#include "dictation/AppController.h"
#include "dictation/ChordListenAhead.h"
#include "llm/ModelCatalogStore.h"
#include "platform/linux/PulseAudioInput.h"
#include "support/Settings.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The recording streams the sound server has open (the lines of "pactl list short source-outputs"); -1 when pactl
// failed.
int recordingStreams(PulseTestServer &pulse)
{
    QString out;
    if (!pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &out))
        return -1;
    return int(out.split(u'\n', Qt::SkipEmptyParts).size());
}

// Points the dictation slot's provider at another key reference, as the user removing the key leaves it (own keys,
// none for dictation); the reference it had.
QString pointDictationKeyAt(Settings &settings, const QString &keyRef)
{
    QString had;
    DictationAppHarness::editCatalog(settings, [&](ModelCatalogStore &store) {
        const std::optional<ProviderModel> dictation = store.assignment(ModelSlot::dictation);
        for (ModelProvider &provider : store.providers())
            if (dictation && provider.id == dictation->provider.id)
                had = std::exchange(provider.keyRef, keyRef);
        store.save();
    });
    return had;
}

} // namespace

// A chord the coordinator refuses (no dictation key) shows why on the HUD and opens no recording stream, not even for
// the moment the refusal takes: the desktop's microphone indicator stays dark. The same chord once the key is back
// starts a take, whose stream the list shows.
TEST(ChordMicrophoneX11Test, ARefusedStartOpensNoRecordingStream)
{
    PulseTestServer pulse{{{QStringLiteral("mic"), 16000, 1}}};
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    // Outlives the harness, whose application records from it.
    PulseAudioInput microphone;
    DictationAppHarness h;
    h.input = &microphone;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    AppController &controller = h.app().controller();
    ASSERT_EQ(recordingStreams(pulse), 0) << "a recording stream at the start";

    const QString keyRef = pointDictationKeyAt(h.app().settings(), QStringLiteral("asr.apiKey.removed"));
    ASSERT_FALSE(keyRef.isEmpty());
    const QString refusal = QStringLiteral("请先在「设置 › 高级」里配置听写后端 API Key");
    HUDMessages hud(controller);
    int most = 0;
    const auto noteStreams = [&] { most = std::max(most, recordingStreams(pulse)); };
    DictationAppHarness::typeChord(h.keyboard());
    ASSERT_TRUE(pumpUntil([&] {
        noteStreams();
        return hud.list.contains(refusal);
    })) << hud.list.join(u'\n').toStdString();
    // A microphone opened at the press would stay open past the refusal until the listener's check closes it: the
    // list is watched for as long as that takes at most.
    QElapsedTimer refused;
    refused.start();
    const qint64 checkBound = (ChordListenAhead::kTakeOver + ChordListenAhead::kSettleCheck).count();
    pumpUntil([&] {
        noteStreams();
        return refused.elapsed() > checkBound;
    });
    EXPECT_EQ(most, 0) << "a recording stream was open for a start that was refused";
    EXPECT_EQ(controller.state(), AppController::DictationState::idle);

    pointDictationKeyAt(h.app().settings(), keyRef);
    DictationAppHarness::typeChord(h.keyboard());
    EXPECT_TRUE(pumpUntil([&] { return recordingStreams(pulse) > 0; })) << "the take's recording stream is not listed";
    EXPECT_TRUE(pumpUntil([&] { return controller.state() != AppController::DictationState::idle; }))
        << hud.list.join(u'\n').toStdString();
    DictationAppHarness::typeChord(h.keyboard());
}
