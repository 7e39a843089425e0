#pragma once

#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QByteArray>
#include <QJsonValue>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

// The release manifest "latest.json": every key required, other keys ignored.
struct E73FirmwareRelease {
    qint64 schema = 0;
    QString model;
    QString hardware;
    QString version;
    QString file;

    bool operator==(const E73FirmwareRelease &) const = default;

    // A wrong type or a missing key fails with the decoder's description.
    static std::optional<E73FirmwareRelease> fromJson(const QJsonValue &value, QString *error);
    // Schema 1, "E73", "e73-v3", a valid version and the file "e73-<version>.qle73".
    bool isValid() const;
};

// The folder of published microphone firmware on the vendor's service: the manifest and the package it names. Its
// own network access without cookies or cache, HTTPS with the given TLS configuration, time limits on the clock and
// a cap on what is read. Main thread.
class E73FirmwareFeed {
public:
    static constexpr qint64 kMaxManifestBytes = 8192;
    static constexpr Clock::Duration kManifestTimeout = std::chrono::seconds(20);
    static constexpr Clock::Duration kDownloadTimeout = std::chrono::seconds(60);

    // What came back: an HTTP status (absent when the answer was not HTTP), the final URL after redirects, the body
    // (the manifest only), whether the body went past its cap, and the failure of the transfer when there was one.
    struct Reply {
        std::optional<int> status;
        QUrl url;
        QByteArray body;
        bool tooLarge = false;
        QString transportError; // empty when the transfer itself worked
        QString writeError;     // the download's file could not be written
    };

    // origin: scheme and host of the service, without a trailing "/".
    E73FirmwareFeed(Clock &clock, QString origin, QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
    ~E73FirmwareFeed();

    QString folderURL() const { return m_origin + QStringLiteral("/assets/firmware/e73/"); }

    // GET of "latest.json", never from a cache; reads at most one byte past the cap.
    QCoro::Task<Reply> fetchManifest(CancelToken token);
    // GET of a file of the folder into sink; stops past maxBytes.
    QCoro::Task<Reply> download(QString file, QIODevice *sink, qint64 maxBytes, CancelToken token);

private:
    QCoro::Task<Reply> get(QUrl url, bool alwaysNetwork, Clock::Duration timeout, qint64 maxBytes, QIODevice *sink,
                           CancelToken token);
    QNetworkAccessManager &network();

    Clock &m_clock;
    QString m_origin;
    QSslConfiguration m_tls;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
