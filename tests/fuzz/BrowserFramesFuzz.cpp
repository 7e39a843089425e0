// The browser socket as the companion extension's side writes it (through the native-messaging host, which copies
// bytes unchanged): length-prefixed frames read by a real connection over a socket pair, each payload then read as
// a message (greeting, response, event). A browser extension is code we do not run: its bytes are outside input.
//
// Invariants: the connection hands on exactly the complete frames in order, ends with a reason for a length over the
// limit and without one at a plain end; a greeting's fields stay within their rules; what a message reader accepts
// encodes and reads back as the same message.

#include "FuzzQt.h"
#include "FuzzTarget.h"

#include "browser/BrowserMessages.h"
#include "browser/BrowserUnixConnection.h"
#include "support/Text.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Expected {
    QList<QByteArray> payloads;
    bool refused = false; // a length over the limit ends the connection with a reason
};

// The framing as the connection documents it, read from the whole input at once.
Expected expectedFrames(const QByteArray &bytes)
{
    Expected expected;
    qsizetype offset = 0;
    while (bytes.size() - offset >= 4) {
        quint32 length;
        std::memcpy(&length, bytes.constData() + offset, sizeof length);
        if (length > BrowserUnixConnection::maxPayload) {
            expected.refused = true;
            break;
        }
        if (bytes.size() - offset - 4 < qsizetype(length))
            break;
        expected.payloads.append(bytes.mid(offset + 4, length));
        offset += 4 + length;
    }
    return expected;
}

struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    QList<QByteArray> payloads;
    bool closed = false;
    std::optional<QString> reason;
};

void writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, data, size_t(left), MSG_NOSIGNAL);
        if (n <= 0)
            return; // the reader refused a frame and hung up: the rest is not read
        data += n;
        left -= n;
    }
}

void checkMessage(const QByteArray &payload)
{
    const std::optional<BrowserMessages::Incoming> message = BrowserMessages::parse(payload);
    if (!message)
        return;
    switch (message->kind) {
    case BrowserMessages::Kind::hello: {
        const BrowserMessages::Hello hello = BrowserMessages::readHello(message->object);
        FUZZ_CHECK(Text::graphemes(hello.extensionVersion).size() <= 32, "an extension version is cut to 32");
        FUZZ_CHECK(!hello.extensionVersion.isEmpty() || message->object.value(QStringLiteral("extensionVersion")) ==
                                                            QJsonValue(QString()),
                   "a greeting without a version names it \"?\"");
        if (hello.clientID)
            FUZZ_CHECK(BrowserMessages::readsAsUUID(*hello.clientID) && *hello.clientID == hello.clientID->toUpper(),
                       "a client id is a UUID in upper case");
        break;
    }
    case BrowserMessages::Kind::response:
        if (const auto response = BrowserMessages::readResponse(message->object)) {
            if (!response->ok)
                FUZZ_CHECK(!response->message.trimmed().isEmpty(), "a failure tells the model something");
        }
        break;
    case BrowserMessages::Kind::event:
        break;
    }
    const std::optional<QByteArray> encoded = BrowserMessages::encode(message->object);
    FUZZ_CHECK(encoded.has_value(), "a parsed message holds only numbers JSON carries");
    const std::optional<BrowserMessages::Incoming> again = BrowserMessages::parse(*encoded);
    FUZZ_CHECK(again && again->kind == message->kind && again->object == message->object,
               "an encoded message reads back alike");
}

} // namespace

QUILLON_FUZZ_WITH_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Expected expected = expectedFrames(bytes);

    int pair[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
    Received received;
    {
        const auto connection = BrowserUnixConnection::create(pair[0]);
        connection->setPayloadHandler([&received](const QByteArray &payload) {
            std::lock_guard lock(received.mutex);
            received.payloads.append(payload);
        });
        connection->setCloseHandler([&received](const std::optional<QString> &reason) {
            std::lock_guard lock(received.mutex);
            received.closed = true;
            received.reason = reason;
            received.cv.notify_all();
        });
        connection->start();
        writeAll(pair[1], bytes);
        ::shutdown(pair[1], SHUT_WR);
        std::unique_lock lock(received.mutex);
        received.cv.wait(lock, [&] { return received.closed; });
    }
    ::close(pair[1]);

    FUZZ_CHECK(received.payloads == expected.payloads, "the complete frames, in order, and nothing else");
    FUZZ_CHECK(received.reason.has_value() == expected.refused,
               "a length over the limit ends with a reason, a plain end without one");
    for (const QByteArray &payload : received.payloads)
        checkMessage(payload);
    return 0;
}
