#pragma once

#include "FakeWebSocketServer.h"

#include <QJsonObject>

// A fake Volcengine streaming recognition service in its binary framing. By default it answers the last audio
// packet with a final full server response holding finalText; tests can also send any frame.
class FakeVolcServer : public FakeWebSocketServer {
    Q_OBJECT
public:
    using FakeWebSocketServer::FakeWebSocketServer;

    bool answerLastPacket = true;
    QString finalText;

    // A full server response (type 9), flagged last when asked.
    static QByteArray serverResponse(const QJsonObject &json, bool last);
    // An error message (type 15): a 4-byte code where the size would stand, then the size and the JSON.
    static QByteArray errorFrame(quint32 code, const QJsonObject &json);

    // The JSON of the client's full request on a connection.
    QJsonObject fullRequest(int index);
    // The payloads of the client's audio-only frames, concatenated.
    QByteArray audio(int index);

protected:
    void onMessage(int index, const Message &message) override;
};
