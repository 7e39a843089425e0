/*
 * Answers questions about a window's screenshot, and clicks things in it, by way of a vision model
 * behind a chat completions endpoint. Both jobs share one path: pick a window, grab it, shrink it
 * to a JPEG, send it with a prompt and read the reply text. A click then turns the reply into a
 * picture point, maps that point to the screen through the frame kept with the shot, and brings
 * the owning application forward if another one is in front. Encoding and request building run on
 * a worker queue, while the grab stays on the main thread. Failures travel as exceptions; an
 * element the model could not find is an ordinary answer.
 */
#include "agent/tools/ScreenVision.h"

#include "llm/LLMClient.h"
#include "platform/AppCatalog.h"
#include "platform/WindowCapture.h"
#include "platform/WindowSystem.h"
#include "support/NetworkAwait.h"
#include "support/QueueFuture.h"
#include "support/Text.h"

#include <QBuffer>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

#include <algorithm>
#include <memory>

namespace {

using VisionError = ScreenVision::VisionError;

// Serves two purposes: how much of an unusable click reply is quoted in the error, and the length
// from which parsePoint no longer picks loose numbers out of a reply. Changing it moves both.
constexpr qsizetype kReplyExcerpt = 120;
// Counted in bytes of the raw response body, not in characters.
constexpr qsizetype kBodyExcerpt = 200;

QString excerpt(const QString &text, qsizetype n)
{
    return Text::firstGraphemes(text, n);
}

// Builds a single user message with two parts, the picture and then the prompt. The picture
// travels inside the JSON as a data URL, so nothing has to be uploaded beforehand. It runs on the
// worker queue and therefore works from its arguments alone.
QByteArray requestBody(const QString &model, const QByteArray &jpeg, const QString &prompt,
                       const ModelCatalog::Resolved &resolved)
{
    const QJsonArray content{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                    {QStringLiteral("image_url"),
                     QJsonObject{{QStringLiteral("url"), QString(QStringLiteral("data:image/jpeg;base64,") +
                                                                 QString::fromLatin1(jpeg.toBase64()))}}}},
        QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}},
    };
    // The low temperature keeps replies steady, which matters for click, where the text must parse
    // as coordinates.
    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                            {QStringLiteral("content"), content}}}},
        {QStringLiteral("temperature"), 0.1},
    };
    LLMClient::applyThinking(resolved.thinking, resolved.kind, body);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

// Covers an invalid endpoint, a status other than 200, a body without the expected text, and a
// click reply without coordinates; the detail tells them apart.
ScreenVision::VisionError ScreenVision::VisionError::badResponse(const QString &detail)
{
    return VisionError(Kind::badResponse, QStringLiteral("视觉模型响应异常: ") + detail);
}

// Raised for an empty access token of a managed account as well as for an empty API key.
ScreenVision::VisionError ScreenVision::VisionError::noKey()
{
    return VisionError(Kind::noKey, QStringLiteral("未配置视觉模型（设置 › Agent）"));
}

ScreenVision::VisionError ScreenVision::VisionError::noWindow()
{
    return VisionError(Kind::noWindow, QStringLiteral("找不到目标窗口"));
}

ScreenVision::VisionError ScreenVision::VisionError::captureFailed()
{
    return VisionError(Kind::captureFailed,
                       QStringLiteral("截图失败 (读不到窗口画面: 需要 X11 桌面会话, Wayland 会话暂不支持)"));
}

// Carries the message of the failed click result unchanged.
ScreenVision::VisionError ScreenVision::VisionError::clickFailed(const QString &message)
{
    return VisionError(Kind::clickFailed, message);
}

ScreenVision::ScreenVision(Dependencies deps)
    : m_deps(std::move(deps))
{
    // An empty std::function would only throw once it is called, in the middle of a look or click,
    // so it is refused here. The check reads m_deps because deps has already been moved from.
    if (!m_deps.access.resolve || !m_deps.access.isManaged || !m_deps.access.accessToken || !m_deps.clickAt)
        throw std::invalid_argument("ScreenVision needs resolve, isManaged, accessToken and clickAt");
}

// Works in two steps: first a process, then that process's largest usable window. Without an app
// name the frontmost process is taken; otherwise the first running application whose name contains
// the text, ignoring case, so "fire" matches "Firefox". Throws noWindow when either step finds
// nothing.
ScreenVision::Target ScreenVision::findWindow(const std::optional<QString> &app)
{
    std::optional<qint32> pid;
    if (!app || app->isEmpty()) {
        pid = m_deps.windows.frontmostPid();
    } else {
        const QString wanted = app->toLower();
        for (const RunningApplication &running : m_deps.catalog.runningApplications()) {
            // Our own windows are never photographed, whatever their name.
            if (m_deps.selfPid != 0 && running.pid == m_deps.selfPid)
                continue;
            if (running.name.toLower().contains(wanted)) {
                pid = running.pid;
                break;
            }
        }
    }
    // The loop above has already skipped our own process, but the frontmost one may still be ours.
    // A selfPid of 0 turns this exclusion off.
    if (!pid || *pid < 1 || (m_deps.selfPid != 0 && *pid == m_deps.selfPid))
        throw VisionError::noWindow();

    std::optional<Target> kept;
    qint64 keptArea = 0;
    for (const DesktopWindow &w : m_deps.windows.windows()) {
        if (w.pid != *pid || !w.normal || !w.onScreen || w.hidden)
            continue;
        // Both sides must reach minimumSide, so a long but very thin window is passed over too.
        if (w.geometry.width() < minimumSide || w.geometry.height() < minimumSide)
            continue;
        // Widened before multiplying, so that the product cannot overflow an int.
        const qint64 area = qint64(w.geometry.width()) * w.geometry.height();
        // The list runs front to back: of equal areas the front one stays.
        if (!kept || area > keptArea) {
            kept = Target{w.id, w.geometry, w.pid};
            keptArea = area;
        }
    }
    if (!kept)
        throw VisionError::noWindow();
    return *kept;
}

// Returns the JPEG with the size of the picture actually encoded. The model's coordinates refer to
// that size, so screenPoint must divide by it and not by the size of the grab.
ScreenVision::Encoded ScreenVision::shrinkAndEncode(const QImage &image)
{
    // JPEG has no alpha: transparent pixels would come out black.
    QImage picture = image.convertToFormat(QImage::Format_RGB32);
    // Only ever shrinks; narrower pictures keep their size. The height follows the same ratio: if
    // maximumWidth were 1000, a 2000 × 1500 picture would become 1000 × 750.
    if (picture.width() > maximumWidth) {
        const int height = int(double(maximumWidth) / picture.width() * picture.height());
        picture = picture.scaled(maximumWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    Encoded encoded{QByteArray(), picture.width(), picture.height()};
    QBuffer buffer(&encoded.jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(picture))
        encoded.jpeg.clear();
    return encoded;
}

// The frame in the returned Shot is the one findWindow read before the grab, and ownerPID lets
// click check later whether that application is still in front.
QCoro::Task<ScreenVision::Shot> ScreenVision::capture(std::optional<QString> app)
{
    const Target target = findWindow(app);
    // The grab talks to the X server over Qt's connection, which belongs to the main thread; the scaling and the
    // encoding run on the worker.
    const QImage image = m_deps.capture.grab(target.window);
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        throw VisionError::captureFailed();
    std::function<Encoded()> work = [image] { return shrinkAndEncode(image); };
    QFuture<Encoded> future = runOnQueue<Encoded>(m_queue, std::move(work));
    const Encoded encoded = co_await future;
    co_return Shot{encoded.jpeg, target.frame, encoded.width, encoded.height, target.pid};
}

// Sends one picture and one prompt and returns the trimmed reply text. The arguments are taken by
// value because the coroutine goes on using them after its suspensions.
QCoro::Task<QString> ScreenVision::chat(QByteArray jpeg, QString prompt, CancelToken token)
{
    const ModelCatalog::Resolved resolved = m_deps.access.resolve();
    QString endpoint = resolved.restBase;
    // Removes one trailing slash, so a base ending in "/v1/" gives "/v1/chat/completions" without
    // a double slash.
    if (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    endpoint += QStringLiteral("/chat/completions");

    QString key;
    // A managed account has its token fetched for every chat; otherwise the key resolved with the
    // model is used.
    if (m_deps.access.isManaged()) {
        key = co_await m_deps.access.accessToken();
    } else {
        key = resolved.apiKey;
    }
    if (key.isEmpty())
        throw VisionError::noKey();
    const QString model = resolved.model.isEmpty() ? defaultModel : resolved.model;
    const QUrl url(endpoint, QUrl::StrictMode);
    // StrictMode rejects malformed text instead of repairing it. An empty base would leave just
    // "/chat/completions", which parses but has no scheme or host, so both are checked as well.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw VisionError::badResponse(QStringLiteral("视觉端点无效"));

    // Base64 of a large picture is slow enough to stay off the main thread.
    std::function<QByteArray()> work = [model, jpeg, prompt, resolved] {
        return requestBody(model, jpeg, prompt, resolved);
    };
    QFuture<QByteArray> future = runOnQueue<QByteArray>(m_queue, std::move(work));
    const QByteArray body = co_await future;

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    QNetworkReply *reply = m_deps.network.post(request, body);
    // Releases the reply on every way out, exceptions included. deleteLater is used because this
    // coroutine may be resumed from one of the reply's own signals, where deleting it directly is
    // not allowed.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply,
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    const ReplyOutcome outcome = co_await awaitReply(reply, token, &m_deps.clock, requestTimeout);
    if (outcome == ReplyOutcome::timedOut)
        throw AppError(QStringLiteral("请求超时"));
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status attribute no HTTP answer arrived, as after a refused connection, so the
    // network error text is reported. This has to come before toInt, which would turn the missing
    // value into 0.
    if (!statusAttribute.isValid())
        throw AppError(reply->errorString());
    const int status = statusAttribute.toInt();
    const QByteArray bytes = reply->readAll();
    if (status != 200)
        throw VisionError::badResponse(QStringLiteral("HTTP ") + QString::number(status) + u' ' +
                                       Text::strictUtf8(bytes.left(kBodyExcerpt)).value_or(QString()));

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonArray choices = document.object().value(QStringLiteral("choices")).toArray();
    // Missing keys and wrong types along the path yield empty or undefined values, so the one
    // check below covers every malformed shape.
    const QJsonValue content =
        choices.isEmpty()
            ? QJsonValue()
            : choices.first().toObject().value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (!document.isObject() || !content.isString())
        throw VisionError::badResponse(QStringLiteral("解析失败"));
    co_return content.toString().trimmed();
}

QString ScreenVision::lookPrompt(const QString &question)
{
    return QStringLiteral("这是 Linux 应用窗口的截图。回答问题时具体、简洁, 涉及界面元素请说明其大致位置。\n问题: ") +
           question;
}

// States the size of the encoded picture so that the model answers in those pixels, and agrees on
// -1, -1 for "not found", which click tests for.
QString ScreenVision::clickPrompt(const Shot &shot, const QString &target)
{
    return QStringLiteral("在这张 Linux 窗口截图 (宽 ") + QString::number(shot.pixelWidth) + QStringLiteral(" 高 ") +
           QString::number(shot.pixelHeight) + QStringLiteral(" 像素) 中找到: ") + target +
           QStringLiteral("\n只输出该元素中心点的像素坐标 JSON, 格式 {\"x\": 123, \"y\": 456}, 不要任何其他文字。\n"
                          "如果找不到, 输出 {\"x\": -1, \"y\": -1}。");
}

QCoro::Task<QString> ScreenVision::look(QString question, std::optional<QString> app)
{
    const Shot shot = co_await capture(app);
    const QString answer = co_await chat(shot.jpeg, lookPrompt(question));
    co_return answer;
}

// Tries JSON first, from the first opening to the last closing brace, so text or code fences
// around the object do no harm. Failing that, a short reply may still give its first two numbers:
// "(320, 45.5)" becomes 320, 45.5, and {"x": "12", "y": "34"}, whose values are strings, becomes
// 12, 34.
std::optional<QPointF> ScreenVision::parsePoint(const QString &reply)
{
    const qsizetype open = reply.indexOf(u'{');
    const qsizetype close = reply.lastIndexOf(u'}');
    if (open >= 0 && close >= 0 && open < close) {
        const QJsonDocument document = QJsonDocument::fromJson(reply.mid(open, close - open + 1).toUtf8());
        const QJsonObject object = document.object();
        const QJsonValue x = object.value(QStringLiteral("x"));
        const QJsonValue y = object.value(QStringLiteral("y"));
        if (document.isObject() && x.isDouble() && y.isDouble())
            return QPointF(x.toDouble(), y.toDouble());
    }
    // In a long reply, loose numbers are more likely part of prose than a coordinate pair, so it
    // is refused, and click asks again.
    if (Text::graphemeCount(reply) >= kReplyExcerpt)
        return std::nullopt;
    // ASCII digits only: the pattern is not given Unicode properties.
    static const QRegularExpression number(QStringLiteral("-?\\d+(?:\\.\\d+)?"));
    QList<double> values;
    for (auto it = number.globalMatch(reply); it.hasNext() && values.size() < 2;) {
        bool ok = false;
        const double value = it.next().captured().toDouble(&ok);
        if (ok)
            values.append(value);
    }
    if (values.size() < 2)
        return std::nullopt;
    return QPointF(values[0], values[1]);
}

// Maps a picture pixel to the screen by undoing the scale and adding the window's origin. With a
// 1600 × 1200 picture of an 800 × 600 window at 100, 50, the point 400, 300 is divided by 2 and
// lands on 300, 200.
QPointF ScreenVision::screenPoint(QPointF picture, const Shot &shot)
{
    // Limits only the upper side, so a point past the right or bottom edge still falls inside the
    // window: x 1700 in a picture 1600 wide becomes 1599. Negative values must be sorted out
    // beforehand, as click does.
    const double x = std::min(picture.x(), double(shot.pixelWidth - 1));
    const double y = std::min(picture.y(), double(shot.pixelHeight - 1));
    const double sx = shot.frame.x() + x / (double(shot.pixelWidth) / std::max(shot.frame.width(), 1));
    const double sy = shot.frame.y() + y / (double(shot.pixelHeight) / std::max(shot.frame.height(), 1));
    return QPointF(sx, sy);
}

QCoro::Task<QString> ScreenVision::click(QString target, std::optional<QString> app)
{
    const Shot shot = co_await capture(app);
    const QString prompt = clickPrompt(shot, target);
    const QString first = co_await chat(shot.jpeg, prompt);
    std::optional<QPointF> point = parsePoint(first);
    // One second try on the same shot, with a reminder about the format; if that has no point
    // either, the error quotes the start of the second reply.
    if (!point) {
        const QString second =
            co_await chat(shot.jpeg, prompt + QStringLiteral("\n注意: 必须输出合法 JSON, x 和 y 两个键名都不能省略。"));
        point = parsePoint(second);
        if (!point)
            throw VisionError::badResponse(excerpt(second, kReplyExcerpt));
    }
    // Must come before the mapping, which would turn -1, -1 into a real point beside the window.
    // It is returned as a normal sentence, so the caller gets an answer and not an error.
    if (point->x() < 0 || point->y() < 0)
        co_return QStringLiteral("视觉模型没有在画面中找到「") + target + QStringLiteral("」");

    // The click goes to a screen position and would hit whatever lies on top there, so the
    // photographed application is activated first. If no entry with a window is found for it, the
    // click goes ahead without activation.
    if (m_deps.windows.frontmostPid() != shot.ownerPID) {
        for (const RunningApplication &running : m_deps.catalog.runningApplications())
            if (running.pid == shot.ownerPID && running.window != 0) {
                m_deps.windows.activate(running.window);
                try {
                    // Gives the window manager time to raise the window. A cancelled sleep only
                    // shortens this pause; the click still follows.
                    co_await m_deps.clock.sleep(activationPause);
                } catch (const CancelledError &) {
                }
                break;
            }
    }
    const QPointF at = screenPoint(*point, shot);
    const AXControl::AXResult clicked = co_await m_deps.clickAt(at);
    if (!clicked.ok)
        throw VisionError::clickFailed(clicked.message);
    // The sentence shows the coordinates cut to whole pixels, while clickAt received the exact
    // point: 300.7 is reported as 300.
    co_return QStringLiteral("已看图点击「") + target + QStringLiteral("」(屏幕坐标 ") +
        QString::number(qint64(at.x())) + QStringLiteral(", ") + QString::number(qint64(at.y())) + QStringLiteral(")");
}
