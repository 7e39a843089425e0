#include "ClipboardOwnerChange.h"
#include "DictationAppHarness.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "delivery/FocusContext.h"
#include "delivery/FocusContextSource.h"
#include "dictation/AppController.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11FrontmostApplication.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>
#include <memory>
#include <utility>

namespace {

const char *const kChromium = "/usr/lib/chromium/chromium";
const char *const kFirefox = "/usr/lib/firefox-esr/firefox-esr";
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
    if (t !== 'now') { setTimeout(ask, 100); return; }
    notes.focus();
    // Focused where the keys go: the area is the page's focus, and the page has the window's.
    (function focused() {
      if (document.hasFocus() && document.activeElement === notes) fetch('/focused', {method: 'POST'});
      else setTimeout(focused, 100);
    })();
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

void endProcess(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// Debian's Chromium on the page's notes, in a profile of its own, its window in front once the page has loaded.
std::optional<QString> openInChromium(QProcess &chromium, const QString &profile, const NotesPage &page,
                                      X11Connection &x, const std::function<int(int)> &upTo)
{
    chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test the runner kills takes its browser along, which would otherwise stay on the display of the tests after
    // it.
    chromium.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    chromium.start(QString::fromLatin1(kChromium),
                   {QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                    QStringLiteral("--disable-sync"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--password-store=basic"), QStringLiteral("--force-renderer-accessibility"),
                    QStringLiteral("--user-data-dir=") + profile, page.origin() + QStringLiteral("/notes")});
    if (!chromium.waitForStarted())
        return QStringLiteral("chromium did not start");
    if (!x11test::activateProcess(x, qint32(chromium.processId()), upTo(60000)))
        return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
    if (!pumpUntil([&] { return page.requested(QStringLiteral("/focus")); }, upTo(30000)))
        return QStringLiteral("chromium did not load the page");
    return std::nullopt;
}

// The processes below the one given, as /proc has them.
QList<qint32> descendantsOf(qint32 ancestor)
{
    QHash<qint32, qint32> parents;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint32 pid = entry.toInt(&number);
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
        const QByteArray stat = readFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields[1].toInt());
    }
    QList<qint32> found;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it)
        for (qint32 up = it.value(); up > 1; up = parents.value(up, 0))
            if (up == ancestor) {
                found.append(it.key());
                break;
            }
    return found;
}

// Chromium's page processes (its renderers), which run the page's script and its text area. Chromium rewrites its
// processes' command lines into one string with spaces.
QList<qint32> renderersOf(qint32 chromium)
{
    QList<qint32> renderers;
    for (const qint32 pid : descendantsOf(chromium))
        if (readFileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("--type=renderer"))
            renderers.append(pid);
    return renderers;
}

// Every text the polish request carries, its system and user messages together.
QString polishRequestText(const FakeHttpServer::Request &request)
{
    QString all;
    for (const QJsonValue &message : request.json().value("messages").toArray())
        all += message.toObject().value("content").toString() + QLatin1Char('\n');
    return all;
}

} // namespace

// Debian's Chromium on the notes page, its text area focused, with the application started.
class ChromiumPageX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QString::fromLatin1(kChromium)).isExecutable())
            GTEST_SKIP() << "Debian's chromium is not installed (package chromium)";
        ASSERT_TRUE(profile.isValid());
        if (const std::optional<QString> failure =
                h.start([this](X11Connection &x) { return openInChromium(chromium, profile.path(), page, x, upTo); }))
            FAIL() << failure->toStdString();
        page.focusNow = true;
        ASSERT_TRUE(pumpUntil([&] { return page.requested(QStringLiteral("/focused")); }, upTo(30000)))
            << "the page's text area never had the focus";
    }
    void TearDown() override { endProcess(chromium); }

    // Every wait takes from one budget under the runner's timeout, so that a slow machine fails at a step that says
    // what never came, not at the runner's kill.
    const QDeadlineTimer budget{150000};
    const std::function<int(int)> upTo = [this](int ms) {
        return int(std::min<qint64>(ms, std::max<qint64>(budget.remainingTime(), 0)));
    };
    DictationAppHarness h;
    NotesPage page{h.clock};
    QTemporaryDir profile;
    QProcess chromium;
};

// Debian's Chromium, started as the desktop's switch alone cannot make it (its page tree appears only with renderer
// accessibility): a dictation into the page's text area carries the area's text to the polish request, and the
// polished text lands in the area.
TEST_F(ChromiumPageX11Test, AChromiumTextAreaGivesItsTextToThePolishRequest)
{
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

// Chromium's page processes stopped from the stop chord for 2 s, as a busy machine or a page's long script holds them:
// the keys reach the browser, which hands them to the page once it runs again. The dictation lands in the text area
// that has the focus, once.
TEST_F(ChromiumPageX11Test, AChromiumPageStoppedAtTheStopChordGetsTheTextOnce)
{
    QList<qint32> stopped;
    const auto continueStopped = qScopeGuard([&] {
        for (const qint32 pid : stopped)
            ::kill(pid, SIGCONT);
    });
    QTimer resume;
    resume.setSingleShot(true);
    QObject::connect(&resume, &QTimer::timeout, [&stopped] {
        for (const qint32 pid : std::exchange(stopped, {}))
            ::kill(pid, SIGCONT);
    });
    // The paste writes the clipboard while the page still stands still.
    std::unique_ptr<OwnerChangeWatch> write;
    std::optional<bool> writtenWhileStopped;
    h.beforeStop = [&]() -> std::optional<QString> {
        stopped = renderersOf(qint32(chromium.processId()));
        if (stopped.isEmpty())
            return QStringLiteral("chromium has no page process");
        for (const qint32 pid : stopped)
            ::kill(pid, SIGSTOP);
        resume.start(2000);
        write = std::make_unique<OwnerChangeWatch>([&] { writtenWhileStopped = !stopped.isEmpty(); });
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    const auto field = [&] { return page.posted().value(page.posted().size() - 1); };
    ASSERT_TRUE(pumpUntil([&] { return field().contains(DictationAppHarness::kPolished); }, upTo(30000)))
        << "nothing reached the text area (it holds \"" << field().toStdString()
        << "\"); HUD: " << h.app().controller().hud().message.toStdString();
    EXPECT_EQ(writtenWhileStopped, std::optional(true)) << "the paste came after the page ran again";
    EXPECT_EQ(field().count(DictationAppHarness::kPolished), 1) << field().toStdString();
    EXPECT_TRUE(field().contains(kFieldText)) << field().toStdString();
    EXPECT_EQ(h.app().controller().hud(), AppController::HUDPhase::hidden());
}

// Debian's Firefox ESR started just before the dictation, on a page whose text area takes the focus as it loads.
// Firefox builds its accessibility tree on the first request that reaches it and answers that request late: the
// first dictation's context still finds the focused element in the page and reads the screen around it.
// Not run by default: now and then the first search finds the text area focused, but the area's parents do not yet
// lead up to the page ("scope=none ... visited=0"), so the screen around it is not read; and a Firefox that shows
// its tree only as the dictation starts moves its focus to the area within seconds, not always within the snapshot's
// time. Run it by hand with --gtest_also_run_disabled_tests.
TEST(BrowserContextX11Test, DISABLED_AFreshlyStartedFirefoxGivesItsPageToTheFirstDictation)
{
    if (!QFileInfo(QString::fromLatin1(kFirefox)).isExecutable())
        GTEST_SKIP() << "Debian's Firefox ESR is not installed (package firefox-esr)";
    const QDeadlineTimer budget(150000);
    const auto upTo = [&](int ms) { return int(std::min<qint64>(ms, std::max<qint64>(budget.remainingTime(), 0))); };
    DictationAppHarness h;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString profile = scratch.filePath(QStringLiteral("profile"));
    ASSERT_TRUE(QDir().mkpath(profile));
    // A profile of its own that opens the page and nothing else: no welcome page, no default-browser question.
    QFile prefs(profile + QStringLiteral("/user.js"));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.sessionstore.resume_from_crash", false);
)");
    prefs.close();
    // The text area takes the focus as the page loads, and the title says so once it has it.
    QFile page(scratch.filePath(QStringLiteral("notes.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(QStringLiteral(R"page(<!doctype html>
<html><head><meta charset="utf-8"><title>笔记</title></head>
<body><p>%1</p>
<textarea id="notes" rows="6" cols="60">%2</textarea>
<script>
const notes = document.getElementById('notes');
notes.addEventListener('focus', () => { document.title = '笔记 已聚焦'; });
window.addEventListener('load', () => notes.focus());
</script>
</body></html>)page")
                   .arg(kPageText, kFieldText)
                   .toUtf8());
    page.close();

    QProcess firefox;
    const auto stopFirefox = qScopeGuard([&] { endProcess(firefox); });
    const auto openPage = [&](X11Connection &x) -> std::optional<QString> {
        firefox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        firefox.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Accessibility on from the start, as on a desktop with a screen reader's switch set.
        environment.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        firefox.setProcessEnvironment(environment);
        firefox.start(QString::fromLatin1(kFirefox),
                      {QStringLiteral("--no-remote"), QStringLiteral("--new-instance"), QStringLiteral("--profile"),
                       profile, QUrl::fromLocalFile(page.fileName()).toString()});
        if (!firefox.waitForStarted())
            return QStringLiteral("firefox did not start");
        if (!x11test::activateProcess(x, qint32(firefox.processId()), upTo(60000)))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        X11FrontmostApplication front;
        if (!pumpUntil(
                [&] { return front.activeWindowTitle().value_or(QString()).contains(QStringLiteral("笔记 已聚焦")); },
                upTo(60000)))
            return QStringLiteral("the page's text area never took the focus (the window's title: %1)")
                .arg(front.activeWindowTitle().value_or(QStringLiteral("none")));
        return std::nullopt;
    };
    if (const std::optional<QString> failure = h.start(openPage))
        FAIL() << failure->toStdString();

    // The user speaks at once, the first request to Firefox's accessibility tree being the dictation's own.
    LogCapture log;
    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    EXPECT_TRUE(log.text().contains(QStringLiteral("[ContextAX] scope=AXWebArea browser=yes")))
        << log.text().toStdString();
}
