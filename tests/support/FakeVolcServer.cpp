/*
 * Builds and reads the binary frames of a fake speech service: a 4-byte header, big-endian 32-bit
 * fields, then compact JSON or audio. The base server records a message before it calls onMessage,
 * which may answer the last audio packet. The readers pick frames out of those recorded messages
 * by their second byte.
 */
#include "FakeVolcServer.h"

#include <QJsonDocument>
#include <QtEndian>

namespace {

QByteArray bigEndian32(quint32 value)
{
    uchar bytes[4];
    qToBigEndian<quint32>(value, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), 4);
}

} // namespace

QByteArray FakeVolcServer::serverResponse(const QJsonObject &json, bool last)
{
    const QByteArray payload = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // The length is given because the header ends in a zero byte, where a plain C string would
    // stop after 3 bytes.
    QByteArray frame("\x11\x90\x10\x00", 4);
    if (last)
        frame[1] = char(0x92);
    return frame + bigEndian32(quint32(payload.size())) + payload;
}

QByteArray FakeVolcServer::errorFrame(quint32 code, const QJsonObject &json)
{
    const QByteArray payload = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return QByteArray("\x11\xF0\x10\x00", 4) + bigEndian32(code) + bigEndian32(quint32(payload.size())) + payload;
}

QJsonObject FakeVolcServer::fullRequest(int index)
{
    for (const Message &message : connection(index).messages)
        if (message.data.size() >= 8 && quint8(message.data[1]) == 0x10)
            return QJsonDocument::fromJson(message.data.mid(8)).object();
    return {};
}

QByteArray FakeVolcServer::audio(int index)
{
    // Only 0x20 frames count, so a payload in the 0x22 last packet is left out.
    QByteArray out;
    for (const Message &message : connection(index).messages)
        if (message.data.size() >= 8 && quint8(message.data[1]) == 0x20)
            out += message.data.mid(8);
    return out;
}

void FakeVolcServer::onMessage(int index, const Message &message)
{
    if (answerLastPacket && message.data.size() >= 2 && quint8(message.data[1]) == 0x22) {
        const QJsonObject result{{QStringLiteral("text"), finalText}};
        sendBinary(index, serverResponse(QJsonObject{{QStringLiteral("result"), result}}, true));
    }
}

#include "moc_FakeVolcServer.cpp"
