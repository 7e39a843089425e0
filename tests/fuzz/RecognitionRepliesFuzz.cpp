// What the recognition services send inside their WebSocket messages: Volcengine's binary frames (a header, a
// big-endian size, a JSON payload; error frames with a code where the size stands) and DashScope's JSON events, each
// read by the real client as a message of its session.
//
// Invariants: a well-formed frame's object, framed again, reads back alike; the lenient reading takes every frame
// the strict one takes, with the same object; reading a message never throws.

#include "FuzzQt.h"
#include "FuzzTarget.h"

#include "TestClock.h"
#include "speech/FunASRStreamClient.h"
#include "speech/VolcASRStreamClient.h"
#include "support/Json.h"
#include "support/Settings.h"

#include <QTemporaryDir>

#include <memory>

namespace {

class VolcProbe : public VolcASRStreamClient {
public:
    using VolcASRStreamClient::handleMessage;
    using VolcASRStreamClient::isClosed;
    using VolcASRStreamClient::VolcASRStreamClient;
};

class FunASRProbe : public FunASRStreamClient {
public:
    using FunASRStreamClient::FunASRStreamClient;
    using FunASRStreamClient::handleMessage;
    using FunASRStreamClient::isClosed;
};

Settings *g_settings = nullptr;
TestClock *g_clock = nullptr;

void checkVolcFrame(const QByteArray &bytes)
{
    const std::optional<QJsonObject> strict = VolcASRStreamClient::parseFrame(bytes);
    const std::optional<QJsonObject> lenient = VolcASRStreamClient::parseFrameLenient(bytes);
    if (!strict)
        return;
    FUZZ_CHECK(lenient == strict, "the lenient reading takes a well-formed frame as the strict one does");
    const QByteArray again = VolcASRStreamClient::frame(VolcASRStreamClient::kAudioOnlyRequest, Json::encode(*strict));
    FUZZ_CHECK(VolcASRStreamClient::parseFrame(again) == strict, "a frame's object framed again reads back alike");
    (void)VolcASRStreamClient::extractText(*strict);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQtForFuzzing(argc, argv);
    static QTemporaryDir folder(fuzzScratchTemplate());
    g_settings = new Settings(folder.filePath(QStringLiteral("settings.json")));
    g_clock = new TestClock;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkVolcFrame(bytes);
    try {
        VolcProbe volc(QStringLiteral("key"), QString(), VolcASRStreamClient::defaultEndpoint(), QString(), {},
                       std::nullopt, *g_settings, *g_clock);
        // Twice, as a session reads its messages until one ends it.
        volc.handleMessage(WebSocketMessage{true, bytes});
        if (!volc.isClosed())
            volc.handleMessage(WebSocketMessage{true, bytes});
        FunASRProbe funASR(FunASRStreamClient::defaultEndpoint(), QStringLiteral("key"),
                           QStringLiteral("paraformer-realtime-v2"), std::nullopt, *g_settings, *g_clock);
        funASR.handleMessage(WebSocketMessage{false, bytes});
        if (!funASR.isClosed())
            funASR.handleMessage(WebSocketMessage{false, bytes});
    } catch (const std::exception &error) {
        std::fprintf(stderr, "reading a message threw: %s\n", error.what());
        FUZZ_CHECK(false, "reading a message never throws");
    }
    return 0;
}
