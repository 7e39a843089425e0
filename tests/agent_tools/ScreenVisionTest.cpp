/*
 * Follows ScreenVision from choosing a window, through the screenshot and the chat request, to
 * reading a point from the reply and clicking it. Windows and pictures come from fakes, while
 * requests travel through a real network manager to a chat server with scripted replies. The
 * helper drive therefore has to turn the Qt event loop and the test clock together. Key, endpoint,
 * hosted mode, token failure and click result are fixture fields read at call time, so a test
 * changes them between calls. Requests pile up over a test, which is why counts are cumulative and
 * last() is the newest.
 */
#include "agent/tools/ScreenVision.h"

#include "FakeAppCatalog.h"
#include "FakeChatServer.h"
#include "FakeWindowCapture.h"
#include "FakeWindowSystem.h"
#include "TestClock.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <stdexcept>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// Given to vision as its own process id, whose windows must never be captured or clicked.
constexpr qint32 kVisionSelfPid = 4242;

// What a call came to: its value or the message of what it threw.
template <typename T> struct Settled {
    // One of the two fields is set once the call ends; both empty means that it is still running.
    std::optional<T> value;
    std::optional<QString> error;
};

// The result is shared, so a coroutine that outlives drive after a timeout still has somewhere
// valid to write. The task is taken by value and lives in the coroutine frame.
template <typename T> QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Settled<T>> out)
{
    try {
        out->value = co_await std::move(task);
    } catch (const AppError &e) {
        // Only AppError is recorded. A different exception leaves both fields empty, and drive
        // then reports a call that never settled.
        out->error = e.message();
    }
}

class ScreenVisionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolved.apiKey = QStringLiteral("sk-own");
        // Ends in a slash on purpose: the request test checks that joining the path doesn't double
        // it.
        resolved.restBase = server.baseURL() + QStringLiteral("/");
        addApp(QStringLiteral("com.example.Editor"), QStringLiteral("Editor"), 10, QRect(100, 50, 800, 500));
        // Filed under window id 100, that is pid 10 × 10. The picture is twice the 800×500 frame,
        // so a picture point must be halved and moved by (100, 50) to become a screen point.
        capture.pictures.insert(100, picture(1600, 1000));
        windows.frontPid = 10;
    }

    static QImage picture(int w, int h)
    {
        QImage image(w, h, QImage::Format_ARGB32);
        // A new QImage has undefined pixels until it is filled.
        image.fill(QColor(30, 120, 200));
        return image;
    }
    // A running application with one window (pid × 10) at the frame.
    void addApp(const QString &identifier, const QString &name, qint32 pid, const QRect &frame)
    {
        catalog.running.append({identifier, name, pid, QString(), quint64(pid) * 10});
        windows.windowList.append(
            DesktopWindow{quint64(pid) * 10, pid, {}, {}, {}, name, frame, true, true, 0u, false});
    }

    // Pumps events and moves the test clock 1 ms a turn until the call settles (5 s of real time at most).
    template <typename T> Settled<T> drive(QCoro::Task<T> task)
    {
        // Held jointly with the coroutine, so returning early from here leaves no dangling result.
        auto out = std::make_shared<Settled<T>>();
        // The returned task is dropped, but the coroutine has started and runs on; out is how its
        // end is noticed.
        settle(std::move(task), out);
        QElapsedTimer timer;
        timer.start();
        // Bounded in real time, because the HTTP exchange needs the real event loop and the test
        // clock can't hurry it.
        while (!out->value && !out->error && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Pauses inside the code under test run on this clock, so a 200 ms wait takes about
            // 200 turns.
            clock.advance(milliseconds(1));
        }
        // The empty result is still returned, so the caller's own checks fail too instead of
        // crashing.
        EXPECT_TRUE(out->value || out->error) << "the call never settled";
        return *out;
    }
    Settled<QString> click(const QString &target) { return drive(vision.click(target, std::nullopt)); }

    // The request bodies the chat server received.
    QList<QJsonObject> bodies() const
    {
        QList<QJsonObject> list;
        for (const auto &request : server.requests())
            list.append(request.json());
        return list;
    }
    // The picture is the first content part and the text the second, an order the request test
    // pins down.
    static QString promptOf(const QJsonObject &body) { return body["messages"][0]["content"][1]["text"].toString(); }

    // vision is built from the members above it and comes last, so it is destroyed before what it
    // refers to.
    TestClock clock;
    FakeWindowSystem windows;
    FakeAppCatalog catalog;
    FakeWindowCapture capture;
    QNetworkAccessManager network;
    FakeChatServer server{clock};
    ModelCatalog::Resolved resolved;
    bool managed = false;
    // When set, fetching the hosted token fails with this message.
    std::optional<QString> tokenError;
    QList<QPointF> clicks;
    // Runs parallel to clicks: entry i is the test-clock time of click i.
    QList<qint64> clickTimes;
    AXControl::AXResult clickAnswer{true, QString()};
    ScreenVision vision{{windows, catalog, capture, network, clock,
                         ScreenVision::Access{[this] { return resolved; }, [this] { return managed; },
                                              [this]() -> QCoro::Task<QString> {
                                                  // Thrown inside a coroutine, so it surfaces where
                                                  // the token is awaited, just like a real login
                                                  // failure.
                                                  if (tokenError)
                                                      throw AppError(*tokenError);
                                                  co_return QStringLiteral("hosted-token");
                                              }},
                         [this](QPointF point) -> QCoro::Task<AXControl::AXResult> {
                             clicks.append(point);
                             clickTimes.append(clock.elapsed().count());
                             // Returned after the click has been recorded, so a refused click
                             // still shows up in clicks.
                             co_return clickAnswer;
                         },
                         kVisionSelfPid}};
};

TEST_F(ScreenVisionTest, TheRequestCarriesThePictureThePromptAndTheKey)
{
    // The spaces and the newline around the sentence have to be gone from the answer.
    server.script(FakeChatServer::assistant(QStringLiteral("  左上角有一个保存按钮\n")));
    // The fragment "edit" in lower case is enough to find Editor.
    const Settled<QString> answer = drive(vision.look(QStringLiteral("保存按钮在哪?"), QStringLiteral("edit")));
    EXPECT_EQ(answer.value, QStringLiteral("左上角有一个保存按钮")) << answer.error.value_or(QString()).toStdString();

    ASSERT_EQ(server.requests().size(), 1);
    const auto request = server.requests().first();
    EXPECT_EQ(request.path, QStringLiteral("/v1/chat/completions")) << "one slash before chat/completions";
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-own"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = request.json();
    // The fixture sets no model, so this is the default.
    EXPECT_EQ(body["model"].toString(), QStringLiteral("qwen3-vl-plus"));
    EXPECT_EQ(body["temperature"].toDouble(), 0.1);
    // With no provider kind and no thinking mode set, neither form of the reasoning switch may
    // appear.
    EXPECT_FALSE(body.contains("enable_thinking") || body.contains("thinking"));
    const QJsonArray messages = body["messages"].toArray();
    // Sizes are asserted before indexing, so a wrong shape ends the test here instead of reading
    // absent parts.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0]["role"].toString(), QStringLiteral("user"));
    const QJsonArray content = messages[0]["content"].toArray();
    ASSERT_EQ(content.size(), 2);
    EXPECT_EQ(content[0]["type"].toString(), QStringLiteral("image_url"));
    const QString url = content[0]["image_url"]["url"].toString();
    ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
    // 23 is the length of the data URL prefix checked just above.
    const QImage sent = QImage::fromData(QByteArray::fromBase64(url.mid(23).toLatin1()), "JPEG");
    // A width of exactly 1600 is the limit and isn't shrunk.
    EXPECT_EQ(sent.size(), QSize(1600, 1000));
    EXPECT_EQ(content[1]["type"].toString(), QStringLiteral("text"));
    EXPECT_EQ(promptOf(body),
              QStringLiteral("这是 Linux 应用窗口的截图。回答问题时具体、简洁, 涉及界面元素请说明其大致位置。"
                             "\n问题: 保存按钮在哪?"));

    // Hosted: the account's token, the slot's model and its reasoning switch.
    managed = true;
    // Hosted mode has to work without a key of the user's own; only the token may end up in the
    // header.
    resolved.apiKey.clear();
    resolved.model = QStringLiteral("vl-hosted");
    resolved.kind = ProviderKind::dashscope;
    resolved.thinking = ThinkingMode::off;
    // No reply is scripted; the server's default answer is enough, since only the request matters
    // here.
    EXPECT_TRUE(drive(vision.chat(QByteArray(), QStringLiteral("看"))).value);
    const auto hosted = server.requests().last();
    EXPECT_EQ(hosted.header("Authorization"), QByteArray("Bearer hosted-token"));
    EXPECT_EQ(hosted.json()["model"].toString(), QStringLiteral("vl-hosted"));
    // Compared with a JSON false, so a missing switch would fail as well.
    EXPECT_EQ(hosted.json()["enable_thinking"], QJsonValue(false));
    // An empty picture still goes out.
    EXPECT_EQ(hosted.json()["messages"][0]["content"][0]["image_url"]["url"].toString(),
              QStringLiteral("data:image/jpeg;base64,"));
}

// Each collaborator is required: a missing one would quietly send no key or click nothing.
TEST_F(ScreenVisionTest, ABuildWithoutACollaboratorIsRefused)
{
    const ScreenVision::Access access{[] { return ModelCatalog::Resolved{}; }, [] { return false; },
                                      []() -> QCoro::Task<QString> { co_return QString(); }};
    const auto clickAt = [](QPointF) -> QCoro::Task<AXControl::AXResult> { co_return AXControl::AXResult{}; };
    const auto build = [&](ScreenVision::Access a, bool withClick) {
        // clickAt starts out empty and is filled only on request, which gives the last case its
        // missing click.
        ScreenVision::Dependencies deps{windows, catalog, capture, network, clock, std::move(a), {}, kVisionSelfPid};
        if (withClick)
            deps.clickAt = clickAt;
        // Construction is the whole test: the object is dropped at once and no call is made on it.
        ScreenVision built(std::move(deps));
    };
    // The complete set must be accepted first; otherwise the refusals below might have some other
    // cause.
    EXPECT_NO_THROW(build(access, true));
    ScreenVision::Access noResolve = access;
    noResolve.resolve = nullptr;
    ScreenVision::Access noManaged = access;
    noManaged.isManaged = nullptr;
    ScreenVision::Access noToken = access;
    noToken.accessToken = nullptr;
    // Each copy lacks exactly one function, so every throw can be traced to a single collaborator.
    for (const ScreenVision::Access &a : {noResolve, noManaged, noToken})
        EXPECT_THROW(build(a, true), std::invalid_argument);
    EXPECT_THROW(build(access, false), std::invalid_argument) << "no click";
}

TEST_F(ScreenVisionTest, FailuresOfTheChatRequest)
{
    // 199 letters and a three-byte character make 202 bytes. A cut at 200 leaves one byte of the
    // character, which isn't valid UTF-8, and the error then ends after "HTTP 500 " with no
    // excerpt at all.
    const QByteArray longBody = QByteArray(199, 'a') + QByteArray("\xE4\xBD\xA0"); // a character cut at byte 200
    const struct {
        const char *label;
        FakeHttpServer::Reply reply;
        QString expected;
    } cases[] = {
        {"unauthorized", FakeHttpServer::Reply::raw(401, "{\"error\":\"token expired\"}"),
         "视觉模型响应异常: HTTP 401 {\"error\":\"token expired\"}"},
        {"cut inside a character", FakeHttpServer::Reply::raw(500, longBody), "视觉模型响应异常: HTTP 500 "},
        {"not JSON", FakeHttpServer::Reply::raw(200, "<html>"), "视觉模型响应异常: 解析失败"},
        {"no choices", FakeHttpServer::Reply::json(200, QJsonObject{{"choices", QJsonArray{}}}),
         "视觉模型响应异常: 解析失败"},
        {"content not text", FakeChatServer::completion({{"role", "assistant"}, {"content", 5}}),
         "视觉模型响应异常: 解析失败"},
    };
    for (const auto &c : cases) {
        server.script(c.reply);
        EXPECT_EQ(drive(vision.chat(QByteArray("jpg"), QStringLiteral("p"))).error, c.expected) << c.label;
    }

    // The five replies above each cost one request; the failures below must not add to that.
    const int sent = server.requests().size();
    const auto failsWith = [&](const QString &expected) {
        EXPECT_EQ(drive(vision.chat(QByteArray("jpg"), QStringLiteral("p"))).error, expected);
    };
    // An empty key in own-key mode is reported as not configured, while the endpoint is still
    // valid.
    resolved.apiKey.clear();
    failsWith(QStringLiteral("未配置视觉模型（设置 › Agent）"));
    resolved.apiKey = QStringLiteral("sk-own");
    // The key is back, so only the endpoint can be at fault.
    resolved.restBase = QStringLiteral("not a url");
    failsWith(QStringLiteral("视觉模型响应异常: 视觉端点无效"));
    // The endpoint is still broken, yet the login message is what comes out: the token is fetched
    // before the address is checked. The message passes through without the 视觉模型响应异常 prefix.
    managed = true;
    tokenError = QStringLiteral("登录已过期，请重新登录");
    failsWith(QStringLiteral("登录已过期，请重新登录"));
    EXPECT_EQ(server.requests().size(), sent) << "nothing is sent without a key or an endpoint";
}

TEST_F(ScreenVisionTest, PicturesWiderThan1600PixelsAreShrunk)
{
    // Only the width counts, so 1500×4000 stays as it is. A wider picture becomes 1600 wide and
    // its height is scaled alike: 2000 × 1600 / 3200 = 1000.
    const struct {
        QSize captured;
        QSize expected;
    } cases[] = {
        {{3200, 2000}, {1600, 1000}},
        {{1600, 900}, {1600, 900}},
        {{1500, 4000}, {1500, 4000}},
        {{3000, 1001}, {1600, 533}}, // 533.86 truncated
    };
    for (const auto &c : cases) {
        const ScreenVision::Encoded encoded =
            ScreenVision::shrinkAndEncode(picture(c.captured.width(), c.captured.height()));
        EXPECT_EQ(QSize(encoded.width, encoded.height), c.expected);
        // Decoding proves that the size reported beside the bytes is the size of the picture
        // actually sent.
        const QImage decoded = QImage::fromData(encoded.jpeg, "JPEG");
        EXPECT_EQ(decoded.size(), c.expected);
    }
    // Transparent pixels keep their colour, not black.
    QImage clear(100, 100, QImage::Format_ARGB32);
    // White with zero alpha. JPEG has no alpha channel, so flattening such a pixel onto black
    // would turn it black.
    clear.fill(QColor(255, 255, 255, 0));
    const QImage decoded = QImage::fromData(ScreenVision::shrinkAndEncode(clear).jpeg, "JPEG");
    // A threshold rather than an exact value, since JPEG is lossy.
    EXPECT_GT(qGray(decoded.pixel(50, 50)), 200);
}

TEST_F(ScreenVisionTest, PointsAreReadFromJsonOrFromAShortReply)
{
    // Long enough to turn off the search for loose numbers: "(120, 45)" is accepted in a short
    // reply and refused after this text.
    const QString longText = QString(200, u'无');
    // A JSON object with numeric x and y wins, even with words around it. Failing that, the first
    // two numbers of a short reply are taken, so the text "12" and the 4 give (12, 4) and the
    // later 7, 9 are ignored. Fewer than two numbers, or a long reply, give no point.
    const struct {
        QString reply;
        std::optional<QPointF> expected;
    } cases[] = {
        {"{\"x\": 812, \"y\": 96}", QPointF(812, 96)},
        {"好的 {\"x\": 12.5, \"y\": -1} 完毕", QPointF(12.5, -1)},
        {"坐标是 (120, 45)", QPointF(120, 45)},
        {"{\"x\": \"12\", \"y\": 4} 在 7, 9", QPointF(12, 4)}, // a text x: the first numbers of the short reply
        {"{\"x\": 3}", std::nullopt},                          // 3 is one number
        {"} 1 2 {", QPointF(1, 2)},
        {"只有一个 5", std::nullopt},
        {"１２０, ４５", std::nullopt}, // full-width digits are not numbers here
        {longText + "(120, 45)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScreenVision::parsePoint(c.reply), c.expected) << c.reply.toStdString();
}

TEST_F(ScreenVisionTest, ClicksTheScreenPointOfThePicturePoint)
{
    // The frame is 800×500 at (100, 50) and the picture 1600×1000, so 812 becomes 100 + 406 = 506
    // and 96 becomes 50 + 48 = 98. A clamped 1599 becomes 100 + 799.5 = 899.5; the click keeps the
    // fraction, while the sentence drops it and says 899.
    const struct {
        QString reply;
        QPointF expected;
        QString answer;
    } cases[] = {
        {"{\"x\": 812, \"y\": 96}", QPointF(506, 98), "已看图点击「保存」(屏幕坐标 506, 98)"},
        // Clamped to pixel 1599 and 999.
        {"{\"x\": 5000, \"y\": 5000}", QPointF(899.5, 549.5), "已看图点击「保存」(屏幕坐标 899, 549)"},
    };
    for (const auto &c : cases) {
        // Emptied for each row, so the comparison also proves that one reply leads to one click.
        clicks.clear();
        server.script(FakeChatServer::assistant(c.reply));
        EXPECT_EQ(click(QStringLiteral("保存")).value, c.answer);
        EXPECT_EQ(clicks, QList<QPointF>{c.expected});
    }
    const QString prompt = promptOf(bodies().last());
    EXPECT_EQ(prompt,
              QStringLiteral("在这张 Linux 窗口截图 (宽 1600 高 1000 像素) 中找到: 保存\n只输出该元素中心点的像素坐标 "
                             "JSON, 格式 {\"x\": 123, \"y\": 456}, 不要任何其他文字。\n如果找不到, 输出 "
                             "{\"x\": -1, \"y\": -1}。"));

    clicks.clear();
    // This is the pair the prompt asks for when nothing is found, so it must not be clamped to the
    // corner like an oversized point.
    server.script(FakeChatServer::assistant(QStringLiteral("{\"x\": -1, \"y\": -1}")));
    // Not finding the target is an ordinary answer, not an error, and nothing is clicked.
    EXPECT_EQ(click(QStringLiteral("保存")).value, QStringLiteral("视觉模型没有在画面中找到「保存」"));
    EXPECT_TRUE(clicks.isEmpty());

    // Our own window under the point: the click refuses and the tool fails with its sentence.
    clickAnswer = {false, QStringLiteral("点击失败: 目标位置是 Quillon 自己的窗口")};
    server.script(FakeChatServer::assistant(QStringLiteral("{\"x\": 1, \"y\": 1}")));
    // The point itself is valid; the click's own sentence becomes the error, with nothing added.
    EXPECT_EQ(click(QStringLiteral("保存")).error, QStringLiteral("点击失败: 目标位置是 Quillon 自己的窗口"));
}

TEST_F(ScreenVisionTest, AnUnreadableReplyIsAskedOnceMore)
{
    // Contains no number and no JSON, so no point can be read from it.
    const QString rambling = QString(200, u'嗯');
    server.script(FakeChatServer::assistant(rambling));
    server.script(FakeChatServer::assistant(QStringLiteral("坐标是 (120, 45)")));
    // 100 + 120 / 2 = 160 and 50 + 45 / 2 = 72.5, shown as 72.
    EXPECT_EQ(click(QStringLiteral("保存")).value, QStringLiteral("已看图点击「保存」(屏幕坐标 160, 72)"));
    ASSERT_EQ(server.requests().size(), 2);
    const QString first = promptOf(bodies()[0]);
    // The second prompt repeats the first in full and adds the reminder, so the model still has
    // the target and the picture size.
    EXPECT_EQ(promptOf(bodies()[1]), first + QStringLiteral("\n注意: 必须输出合法 JSON, x 和 y 两个键名都不能省略。"));

    server.script(FakeChatServer::assistant(rambling));
    server.script(FakeChatServer::assistant(rambling + QStringLiteral("尾巴")));
    // The unreadable reply is quoted up to 120 characters, so neither the rest nor the added tail
    // appears.
    EXPECT_EQ(click(QStringLiteral("保存")).error, QStringLiteral("视觉模型响应异常: ") + QString(120, u'嗯'));
    // Two clicks with two requests each.
    EXPECT_EQ(server.requests().size(), 4) << "no third request";
}

TEST_F(ScreenVisionTest, ABackgroundApplicationIsActivatedBeforeTheClick)
{
    // Pid 99 belongs to no known application, so Editor counts as being in the background.
    windows.frontPid = 99;
    qint64 activatedAt = 0;
    // Only the time is noted; the front pid stays 99, and the click must follow all the same.
    windows.onActivate = [&](quint64) { activatedAt = clock.elapsed().count(); };
    // (0, 0) is a valid point, the top left corner of the window, and must not be mistaken for
    // "not found".
    server.script(FakeChatServer::assistant(QStringLiteral("{\"x\": 0, \"y\": 0}")));
    // Named: the front application is another one.
    const Settled<QString> first = drive(vision.click(QStringLiteral("保存"), QStringLiteral("editor")));
    ASSERT_TRUE(first.value) << first.error.value_or(QString()).toStdString();
    EXPECT_EQ(windows.activated, QList<quint64>{100});
    ASSERT_EQ(clickTimes.size(), 1);
    // Measured on the test clock from the activation, so the window has time to come up before it
    // is clicked.
    EXPECT_GE(clickTimes[0] - activatedAt, 200) << "the click waits for the activation";

    // Forgets the first activation; otherwise the emptiness check below could not hold.
    windows.activated.clear();
    windows.frontPid = 10;
    server.script(FakeChatServer::assistant(QStringLiteral("{\"x\": 0, \"y\": 0}")));
    ASSERT_TRUE(drive(vision.click(QStringLiteral("保存"), QStringLiteral("editor"))).value);
    EXPECT_TRUE(windows.activated.isEmpty()) << "already in front";
}

TEST_F(ScreenVisionTest, TheWindowIsTheLargestSuitableOneOfTheApplication)
{
    // Gives the id of the one window photographed, or nothing when the capture failed. The list is
    // emptied first, so it can't report an earlier call's window.
    const auto captured = [&](const std::optional<QString> &app) -> std::optional<quint64> {
        capture.grabbed.clear();
        const Settled<ScreenVision::Shot> shot = drive(vision.capture(app));
        if (!shot.value)
            return std::nullopt;
        EXPECT_EQ(capture.grabbed.size(), 1);
        return capture.grabbed.value(0);
    };
    // A second Editor window of the same size behind the first, a bigger hidden one and a bigger dialog layer.
    windows.windowList.append(DesktopWindow{101, 10, {}, {}, {}, "后", QRect(0, 0, 800, 500), true, true, 0u, false});
    windows.windowList.append(DesktopWindow{102, 10, {}, {}, {}, "藏", QRect(0, 0, 900, 900), true, true, 0u, true});
    windows.windowList.append(DesktopWindow{103, 10, {}, {}, {}, "层", QRect(0, 0, 900, 900), false, true, 0u, false});
    // Larger than Editor's first window, but on desktop 1 and off screen, so it must lose as well.
    windows.windowList.append(
        DesktopWindow{104, 10, {}, {}, {}, "别处", QRect(0, 0, 900, 900), true, false, 1u, false});
    // Upper case finds Editor too. Windows 100 and 101 both cover 800×500, so the order of the
    // list decides.
    EXPECT_EQ(captured(QStringLiteral("EDIT")), 100u) << "of equal areas the front one";
    // Without a name the front application, pid 10, is the target.
    EXPECT_EQ(captured(std::nullopt), 100u);

    // The name will match, but the only window is 59 pixels wide, too narrow to be a target.
    addApp(QStringLiteral("org.example.Tiny"), QStringLiteral("Tiny"), 20, QRect(0, 0, 59, 400));
    addApp(QStringLiteral("org.quillon.Quillon3"), QStringLiteral("Quillon"), kVisionSelfPid, QRect(0, 0, 800, 600));
    const QString noWindow = QStringLiteral("找不到目标窗口");
    // An application without a suitable window and an unknown one give the same message.
    EXPECT_EQ(drive(vision.capture(QStringLiteral("tiny"))).error, noWindow);
    EXPECT_EQ(drive(vision.capture(QStringLiteral("nothing like it"))).error, noWindow);
    // Our own windows are never photographed: by name, nor as the front application.
    EXPECT_EQ(drive(vision.look(QStringLiteral("?"), QStringLiteral("quillon"))).error, noWindow);
    windows.frontPid = kVisionSelfPid;
    EXPECT_EQ(drive(vision.click(QStringLiteral("x"), std::nullopt)).error, noWindow);
    // With no front application there is nothing to fall back on.
    windows.frontPid.reset();
    // Editor still has suitable windows here, so an empty name must not count as matching every
    // application.
    EXPECT_EQ(drive(vision.capture(QString())).error, noWindow);
    // All these failures come before the network, so the model is never asked about a window that
    // wasn't found.
    EXPECT_TRUE(server.requests().isEmpty());

    // A window that gives no picture.
    windows.frontPid = 10;
    // Window 100 is still found; only its picture is missing, which gives a different message from
    // a window that can't be found.
    capture.pictures.clear();
    EXPECT_EQ(drive(vision.capture(std::nullopt)).error,
              QStringLiteral("截图失败 (读不到窗口画面: 需要 X11 桌面会话, Wayland 会话暂不支持)"));
}

} // namespace
