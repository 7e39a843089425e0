#include "../DictationFlowFixture.h"
#include "FakeDashScopeServer.h"
#include "PulseTestServer.h"

#include "platform/linux/PulseAudioInput.h"
#include "speech/DashScopeService.h"
#include "speech/QwenOmniRealtimeClient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <iostream>

// A voice command on the real capture (a private PulseAudio server whose pipe source is fed in real time, as a
// microphone would be) and the real omni-model client, against the fake omni service: what reaches the service is
// what the user said while holding the chord, once, and the client's silence pad.

namespace {

constexpr int kBytesPerSecond = 32000; // 16 kHz mono, 16-bit
constexpr qsizetype kSilencePadBytes = 9600;

// Samples that do not repeat within the test, so that a replayed or doubled stretch shows byte for byte.
QByteArray speech(qint64 firstSample, qsizetype count)
{
    QByteArray out(count * 2, Qt::Uninitialized);
    auto *data = reinterpret_cast<uchar *>(out.data());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 n = firstSample + i;
        qToLittleEndian<qint16>(qint16((n * 7919) % 60000 - 30000), data + i * 2);
    }
    return out;
}

struct PulseDesktop : FakeDesktop {
    PulseTestServer pulse{{{"mic", 16000, 1}}};
};

struct LiveCommandFixture : DictationFlowFixtureOn<PulseDesktop, PulseAudioInput> {
    LiveCommandFixture()
    {
        settings.setValue(ModelCatalog::kUseCustomKey, true);
        credentials.set(QStringLiteral("sk-omni"), store.assignment(ModelSlot::dictation)->provider.keyRef);
        omni.responseEvents = {FakeDashScopeServer::omniEvent(QStringLiteral("response.done"))};
        VoiceCommandServices services;
        // The production client, pointed at the fake service.
        services.makeOmniSession = [this](const OmniSessionRequest &request) -> std::shared_ptr<OmniSession> {
            return std::make_shared<QwenOmniRealtimeClient>(omni.url(DashScopeService::kRealtimePath).toString(),
                                                            request.apiKey, request.model, request.instructions,
                                                            request.toolsJSON, request.transcriptionModel, clock);
        };
        controller->attachCommandServices(std::move(services));
    }

    void chord() { controller->handleHotkeyToggle(DictationMode::command); }

    // Feeds the microphone in real time, 20 ms at a time, from the first call on.
    void feedInRealTime()
    {
        m_fed.start();
        m_feeder.setInterval(20);
        QObject::connect(&m_feeder, &QTimer::timeout, [this] {
            const qint64 due = m_fed.elapsed() * 16;
            if (due > fedSamples) {
                fedOK = fedOK && pulse.write(QStringLiteral("mic"), speech(fedSamples, due - fedSamples));
                fedSamples = due;
            }
        });
        m_feeder.start();
    }
    void stopFeeding() { m_feeder.stop(); }

    // The audio of every append the client sent, in order.
    QList<QByteArray> appended()
    {
        QList<QByteArray> out;
        if (omni.connectionCount() == 0)
            return out;
        for (const QJsonObject &message : omni.jsonMessages(0))
            if (message.value("type") == "input_audio_buffer.append")
                out.append(QByteArray::fromBase64(message.value("audio").toString().toLatin1()));
        return out;
    }
    bool committed()
    {
        if (omni.connectionCount() == 0)
            return false;
        for (const QJsonObject &message : omni.jsonMessages(0))
            if (message.value("type") == "input_audio_buffer.commit")
                return true;
        return false;
    }

    FakeDashScopeServer omni;
    qint64 fedSamples = 0;
    bool fedOK = true;

private:
    QElapsedTimer m_fed;
    QTimer m_feeder;
};

} // namespace

TEST(VoiceCommandAudioTest, AHeldChordSendsWhatWasSaidOncePlusThePad)
{
    LiveCommandFixture f;
    ASSERT_TRUE(f.pulse.start()) << f.pulse.error().toStdString();

    const int heldMs = 1500;
    f.chord();
    f.feedInRealTime();
    QElapsedTimer held;
    held.start();
    pumpUntil([&] { return held.elapsed() >= heldMs; }, heldMs + 1000);
    f.chord();
    f.stopFeeding();
    ASSERT_TRUE(f.fedOK);
    ASSERT_TRUE(pumpUntil([&] { return f.committed(); }, 10000));

    const QList<QByteArray> appends = f.appended();
    ASSERT_FALSE(appends.isEmpty());
    const QByteArray pad = appends.last();
    EXPECT_EQ(pad, QByteArray(kSilencePadBytes, '\0'));
    QByteArray heard = appends.mid(0, appends.size() - 1).join();
    // PipeWire's pipe source runs on the graph's clock, as a microphone does: where the feed is late it gives
    // silence. There the speech must still come whole, in order and once, with only silent samples around and
    // between its stretches (the speech's own silent samples are rare and taken out alike).
    const bool clocked = PulseTestServer::kind() == PulseTestServer::Kind::pipewire;
    const auto unsilenced = [](QByteArray pcm) {
        QByteArray out;
        for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
            if (pcm[i] != 0 || pcm[i + 1] != 0)
                out.append(pcm.constData() + i, 2);
        return out;
    };
    if (clocked)
        heard = unsilenced(heard);
    const qint64 fedBytes = f.fedSamples * 2;
    std::cout << "held " << held.elapsed() << " ms, fed " << fedBytes << " bytes, the service got "
              << heard.size() + pad.size() << " bytes in " << appends.size() << " appends" << std::endl;

    // Everything heard is the fed speech from its start, in order, each sample once; at most the last few
    // milliseconds the sound server had not read yet when the chord came are missing.
    ASSERT_LE(heard.size(), fedBytes);
    EXPECT_TRUE(clocked ? heard == unsilenced(speech(0, fedBytes / 2)).left(heard.size())
                        : heard == speech(0, heard.size() / 2))
        << "replayed, doubled or reordered audio";
    EXPECT_GE(heard.size(), fedBytes - kBytesPerSecond / 4);
    EXPECT_NEAR(double(heard.size() + pad.size()), double(kBytesPerSecond) * heldMs / 1000 + kSilencePadBytes,
                kBytesPerSecond * 0.35);
}
