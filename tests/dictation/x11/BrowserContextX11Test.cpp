#include "DictationAppHarness.h"
#include "FakeHttpServer.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "delivery/FocusContext.h"
#include "delivery/FocusContextSource.h"
#include "platform/linux/AtspiAccessibility.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>

namespace {

const char *const kChromium = "/usr/lib/chromium/chromium";
const QString kFieldText = QStringLiteral("上周的会议纪要：预算调整到三十万");
const QString kPageText = QStringLiteral("项目周报草稿");

// A page with a paragraph and a text area that holds text; the area takes the focus when the test says so (as a
// user clicks into it once Quillon runs), and every change of it is posted back, so the test sees what was pasted.
class NotesPage final : public FakeHttpServer {
public:
    using FakeHttpServer::FakeHttpServer;

    bool focusNow = false;

    bool requested(const QString &path) const
    {
        const QList<Request> all = requests();
        return std::any_of(all.cbegin(), all.cend(), [&](const Request &r) { return r.path == path; });
    }

    QStringList posted() const
    {
        QStringList out;
        for (const Request &request : requests())
            if (request.path == QLatin1String("/typed"))
                out.append(QString::fromUtf8(request.body));
        return out;
    }

protected:
    Reply serve(const Request &request) override
    {
        if (request.path == QLatin1String("/typed") || request.path == QLatin1String("/focused"))
            return Reply::raw(204, {});
        if (request.path == QLatin1String("/focus"))
            return Reply::raw(200, focusNow ? "now" : "wait");
        Reply reply = Reply::raw(200, QStringLiteral(R"page(<!doctype html>
<html><head><meta charset="utf-8"><title>笔记</title></head>
<body><p>%1</p>
<textarea id="notes" rows="6" cols="60"
 oninput="fetch('/typed', {method: 'POST', body: this.value})">%2</textarea>
<script>
const notes = document.getElementById('notes');
(function ask() {
  fetch('/focus').then(r => r.text()).then(t => {
    if (t === 'now') { notes.focus(); fetch('/focused', {method: 'POST'}); } else setTimeout(ask, 100);
  });
})();
</script>
</body></html>)page")
                                          .arg(kPageText, kFieldText)
                                          .toUtf8());
        reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
        return reply;
    }
};

// Every text the polish request carries, its system and user messages together.
QString polishRequestText(const FakeHttpServer::Request &request)
{
    QString all;
    for (const QJsonValue &message : request.json().value("messages").toArray())
        all += message.toObject().value("content").toString() + QLatin1Char('\n');
    return all;
}

} // namespace

// Debian's Chromium, started as the desktop's switch alone cannot make it (its page tree appears only with renderer
// accessibility): a dictation into the page's text area carries the area's text to the polish request, and the
// polished text lands in the area.
TEST(BrowserContextX11Test, AChromiumTextAreaGivesItsTextToThePolishRequest)
{
    if (!QFileInfo(QString::fromLatin1(kChromium)).isExecutable())
        GTEST_SKIP() << "Debian's chromium is not installed (package chromium)";
    // Every wait takes from one budget under the runner's timeout, so that a slow machine fails at a step that says
    // what never came, not at the runner's kill.
    const QDeadlineTimer budget(150000);
    const auto upTo = [&](int ms) { return int(std::min<qint64>(ms, std::max<qint64>(budget.remainingTime(), 0))); };
    DictationAppHarness h;
    NotesPage page(h.clock);
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    QProcess chromium;
    const auto stopChromium = qScopeGuard([&] {
        chromium.terminate();
        if (!chromium.waitForFinished(10000)) {
            chromium.kill();
            chromium.waitForFinished();
        }
    });
    const auto openPage = [&](X11Connection &x) -> std::optional<QString> {
        chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test the runner kills takes its browser along, which would otherwise stay on the display of the tests
        // after it.
        chromium.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        chromium.start(QString::fromLatin1(kChromium),
                       {QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                        QStringLiteral("--disable-sync"), QStringLiteral("--disable-gpu"),
                        QStringLiteral("--password-store=basic"), QStringLiteral("--force-renderer-accessibility"),
                        QStringLiteral("--user-data-dir=") + profile.path(), page.origin() + QStringLiteral("/notes")});
        if (!chromium.waitForStarted())
            return QStringLiteral("chromium did not start");
        if (!x11test::activateProcess(x, qint32(chromium.processId()), upTo(60000)))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        if (!pumpUntil([&] { return page.requested(QStringLiteral("/focus")); }, upTo(30000)))
            return QStringLiteral("chromium did not load the page");
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.start(openPage))
        FAIL() << failure->toStdString();
    page.focusNow = true;
    ASSERT_TRUE(pumpUntil([&] { return page.requested(QStringLiteral("/focused")); }, upTo(30000)))
        << "the page never took the focus";
    // The focus event crosses the accessibility bus on its own time, and Chromium builds the page's tree lazily: a
    // user speaks once the field is there for a reader, so the dictation starts when the accessibility tree shows
    // the text area focused with its text, as the application's own reader will find it.
    AtspiAccessibility reader{[] { return true; }, [&] { return std::optional<qint32>(qint32(chromium.processId())); }};
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::optional<std::pair<AxElement, qint32>> focused = FocusContext::focusedElement(reader);
            return focused && FocusContext::valueText(reader, focused->first) == kFieldText;
        },
        upTo(60000)))
        << "the text area never showed focused with its text in the accessibility tree";
    // The application's own reader finds it too: its first search of a page tree this large can outlast the read's
    // budget on a busy machine, and from then on it checks the element it found first, as it does at the chord.
    ASSERT_TRUE(pumpUntil(
        [&] {
            const FocusContext::Snapshot snapshot = QCoro::waitFor(h.app().focusContext().captureSnapshot());
            return snapshot.fieldText && snapshot.fieldText->contains(kFieldText);
        },
        upTo(60000)))
        << "the application's reader never found the text area";

    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    const QList<FakeHttpServer::Request> chats = h.chat.requests();
    ASSERT_FALSE(chats.isEmpty()) << "the transcript was polished";
    const QString sent = polishRequestText(chats.first());
    EXPECT_TRUE(sent.contains(kFieldText)) << "the text area's text: " << sent.toStdString();
    EXPECT_TRUE(sent.contains(DictationAppHarness::kTranscript));
    ASSERT_TRUE(pumpUntil([&] { return !page.posted().isEmpty(); }, upTo(10000))) << "nothing reached the text area";
    EXPECT_TRUE(page.posted().last().contains(DictationAppHarness::kPolished)) << page.posted().last().toStdString();
}
