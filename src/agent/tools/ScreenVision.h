#pragma once

#include "agent/tools/AXControl.h"
#include "llm/ModelCatalog.h"
#include "support/AppError.h"
#include "support/CancelToken.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppCatalog;
class QNetworkAccessManager;
class WindowCapture;
class WindowSystem;

// Photographs one window of a running application and asks the vision model about it: a free question (look), or
// where a described element is, which is then clicked (click). chat is the one request that carries a picture; the
// browser tools send their page pictures through it too. The product's own windows are never photographed.
class ScreenVision {
public:
    struct Shot {
        QByteArray jpeg;
        QRect frame; // the window in root-window pixels, top-left origin, the same pixels the mouse uses
        int pixelWidth = 0;
        int pixelHeight = 0;
        qint32 ownerPID = 0;
    };

    // The message is the text the tools report.
    class VisionError : public AppError {
    public:
        enum class Kind { badResponse, noKey, noWindow, captureFailed, clickFailed };
        static VisionError badResponse(const QString &detail);
        static VisionError noKey();
        static VisionError noWindow();
        static VisionError captureFailed();
        // The coordinate click refused or failed; its own sentence.
        static VisionError clickFailed(const QString &message);
        Kind kind() const { return m_kind; }

    private:
        VisionError(Kind kind, QString message)
            : AppError(std::move(message))
            , m_kind(kind)
        {}
        Kind m_kind;
    };

    // The vision slot: its resolution, whether it goes through the hosted service, and the account's token for it.
    // Every function here and clickAt below are required: an empty one throws std::invalid_argument.
    struct Access {
        std::function<ModelCatalog::Resolved()> resolve;
        std::function<bool()> isManaged;
        std::function<QCoro::Task<QString>()> accessToken;
    };

    struct Dependencies {
        WindowSystem &windows;
        AppCatalog &catalog;
        WindowCapture &capture;
        QNetworkAccessManager &network;
        Clock &clock;
        Access access;
        // A left click at a screen point; refused on the product's own windows.
        std::function<QCoro::Task<AXControl::AXResult>(QPointF)> clickAt;
        qint32 selfPid = 0;
    };

    static constexpr int minimumSide = 60;
    static constexpr int maximumWidth = 1600;
    static constexpr int jpegQuality = 72;
    static constexpr Clock::Duration requestTimeout{60000};
    static constexpr Clock::Duration activationPause{200};
    static inline const QString defaultModel = QStringLiteral("qwen3-vl-plus");

    explicit ScreenVision(Dependencies deps);

    // Throw VisionError, a token error or a transport error (AppError). An absent or empty app is the front one.
    QCoro::Task<Shot> capture(std::optional<QString> app);
    QCoro::Task<QString> look(QString question, std::optional<QString> app);
    // The clicked point, or the sentence that the model did not find the element.
    QCoro::Task<QString> click(QString target, std::optional<QString> app);
    // One chat-completions request with the picture and the prompt; the reply's text, trimmed.
    QCoro::Task<QString> chat(QByteArray jpeg, QString prompt, CancelToken token = {});

    // The picture at most maximumWidth wide (height scaled and truncated), as JPEG; the encoding may be empty.
    struct Encoded {
        QByteArray jpeg;
        int width = 0;
        int height = 0;
    };
    static Encoded shrinkAndEncode(const QImage &image);
    // A point from the model's reply: the JSON object between the first "{" and the last "}", else (for a reply
    // shorter than 120 characters) the first two numbers.
    static std::optional<QPointF> parsePoint(const QString &reply);
    // The screen point of a picture point, clamped to the picture.
    static QPointF screenPoint(QPointF picture, const Shot &shot);

    static QString lookPrompt(const QString &question);
    static QString clickPrompt(const Shot &shot, const QString &target);

private:
    struct Target {
        quint64 window = 0;
        QRect frame;
        qint32 pid = 0;
    };
    Target findWindow(const std::optional<QString> &app);

    Dependencies m_deps;
    SerialQueue m_queue{QStringLiteral("screen-vision")};
};
