#include "DictationAppHarness.h"
#include "GtkManyMenusScript.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "delivery/CorrectionObserver.h"
#include "stores/DictionaryStore.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kEditorText = QStringLiteral("Meeting notes draft: ");
const QString kMisheard = QStringLiteral("Linuz kernel");
const QString kCorrected = QStringLiteral("Linux kernel");

// Every text the polish request carries, its system and user messages together.
QString requestTexts(const FakeHttpServer::Request &request)
{
    QString all;
    for (const QJsonValue &message : request.json().value("messages").toArray())
        all += message.toObject().value("content").toString() + QLatin1Char('\n');
    return all;
}

QByteArray editorBase64(const QString &text)
{
    return text.toUtf8().toBase64();
}

// Until the editor's newest text line reads text.
bool waitText(ChildProcess &editor, const QString &text)
{
    std::optional<QString> last;
    return pumpUntil(
        [&] {
            if (const std::optional<QString> line = editor.waitLine(QStringLiteral("text "), 1))
                last = QString::fromUtf8(QByteArray::fromBase64(line->toLatin1()));
            return last == text;
        },
        15000);
}

// The editor holds the text with the caret at its end.
std::optional<QString> resetText(ChildProcess &editor)
{
    editor.send("set " + editorBase64(kEditorText));
    if (!waitText(editor, kEditorText))
        return QStringLiteral("the editor did not take its text");
    return std::nullopt;
}

// Three dictations into the editor in front, each into the same text. After each of the first two the user selects the
// misheard word and types the right one over it, then leaves the editor alone: the correction seen twice becomes a
// dictionary term, and every dictation's polish request carries the editor's text.
void dictateAndCorrectTwice(DictationAppHarness &h, ChildProcess &editor)
{
    h.setPolish(true);
    h.asr.finalResults = {{0, kMisheard, true}};
    h.chat.defaultReply = FakeChatServer::assistant(kMisheard);
    CorrectionObserver &observer = h.app().correctionObserver();
    UserKeyboard &keys = h.keyboard();
    constexpr int shift = 42, l = 38, i = 23, n = 49, u = 22, x = 45; // evdev codes

    ASSERT_EQ(resetText(editor), std::nullopt);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A dictation's start ends the watch of the last one, which learns from it: only then may the text change.
        if (round > 0)
            h.beforeStop = [&] { return resetText(editor); };
        const qsizetype requests = h.chat.requests().size();
        if (const std::optional<QString> failure = h.dictateIntoFront())
            FAIL() << failure->toStdString();
        ASSERT_EQ(h.chat.requests().size(), requests + 1);
        const QString prompt = requestTexts(h.chat.requests().last());
        EXPECT_TRUE(prompt.contains(kEditorText.trimmed())) << "the editor's text is in the request:\n"
                                                            << prompt.toStdString();
        ASSERT_TRUE(waitText(editor, kEditorText + kMisheard)) << "the text did not arrive";
        if (round == 2)
            break;

        // The paste is seen in place before the user's keys count as an edit of it.
        ASSERT_TRUE(pumpUntil([&] { return observer.observation() && observer.observation()->verified; }))
            << "the editor's field is not watched after the paste";
        editor.send("select " + QByteArray::number(kEditorText.size()) + " 5");
        ASSERT_TRUE(editor.waitLine(QStringLiteral("done select ")));
        keys.key(shift, true);
        keys.key(l, true);
        keys.key(l, false);
        keys.key(shift, false);
        for (const int key : {i, n, u, x}) {
            keys.key(key, true);
            keys.key(key, false);
        }
        ASSERT_TRUE(waitText(editor, kEditorText + kCorrected));
        ASSERT_TRUE(pumpUntil([&] { return observer.observation() && observer.observation()->edited == kCorrected; }))
            << "the correction was not followed";
        // Learning waits until the user has left the text alone for four seconds.
        QElapsedTimer quiet;
        quiet.start();
        pumpUntil([&] { return quiet.elapsed() > 4500; }, 10000);
    }
    const QList<DictEntry> entries = h.app().dictionary().entries();
    EXPECT_TRUE(std::any_of(entries.cbegin(), entries.cend(), [](const DictEntry &e) {
        return e.text == QStringLiteral("Linux");
    })) << "the correction made twice is a dictionary term";
    EXPECT_EQ(keys.keysHeldByXTestDevice(), std::set<int>{});
}

std::optional<QString> startFocusedEditor(ChildProcess &editor, X11Connection &x, const QString &program,
                                          const QStringList &arguments, const QProcessEnvironment &env)
{
    editor.process().setProcessEnvironment(env);
    editor.start(program, arguments);
    if (!editor.waitLine(QStringLiteral("ready ")))
        return program + QStringLiteral(" did not start: ") +
               QString::fromLocal8Bit(editor.process().readAllStandardError());
    if (!x11test::activateProcess(x, editor.pid()))
        return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
    return std::nullopt;
}

} // namespace

// A KDE-like editor: Qt reports the frames around the editor and the status bar's buttons as focused too, nearer the
// window than the editor, and the editor had the focus before Quillon started (no focus event names it).
TEST(FocusedFieldX11Test, AQtEditorAmongFocusProxiesGivesItsTextAndLearns)
{
    DictationAppHarness h;
    ChildProcess editor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    const auto open = [&](X11Connection &x) {
        return startFocusedEditor(editor, x, testHelperPath("qt_focus_proxies"), {}, env);
    };
    if (const std::optional<QString> failure = h.start(open))
        FAIL() << failure->toStdString();
    dictateAndCorrectTwice(h, editor);
}

// An office suite's or an IDE's window: more than a thousand menu items come before the editor.
TEST(FocusedFieldX11Test, AGtkEditorBehindAThousandMenuItemsGivesItsTextAndLearns)
{
    QTemporaryDir scripts;
    const QString script = scripts.filePath(QStringLiteral("many_menus.py"));
    writeFileBytes(script, kGtkManyMenusScript);
    DictationAppHarness h;
    ChildProcess editor;
    const auto open = [&](X11Connection &x) {
        return startFocusedEditor(editor, x, QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script},
                                  QProcessEnvironment::systemEnvironment());
    };
    if (const std::optional<QString> failure = h.start(open))
        FAIL() << failure->toStdString();
    dictateAndCorrectTwice(h, editor);
}
