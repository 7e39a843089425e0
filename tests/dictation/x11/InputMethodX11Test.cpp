#include "DictationAppHarness.h"
#include "InputMethodDaemon.h"
#include "TestUtil.h"

#include "dictation/AppController.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A GTK 3 text view in its own process: reports "ready <pid>", "text <base64>" at each change of its text and
// "preedit <base64>" at each change of the composition the input method shows in it.
constexpr const char *kGtkTargetScript = R"PY(
import base64, os, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib

def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()

def encoded(text):
    return base64.b64encode(text.encode()).decode()

win = Gtk.Window(title="input method target (GTK 3)")
win.set_default_size(400, 120)
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.connect("changed", lambda b: report("text " + encoded(b.get_text(b.get_start_iter(), b.get_end_iter(), True))))
view.connect("preedit-changed", lambda v, preedit: report("preedit " + encoded(preedit)))
win.add(view)
win.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda *a: Gtk.main_quit() if not sys.stdin.readline() else True)
win.show_all()
view.grab_focus()
report("ready %d" % os.getpid())
Gtk.main()
)PY";

enum class Toolkit { gtk3, qt };

// How the user starts and stops the dictation: the chord on the keyboard, or the chord's action without its key (as
// the device key starts one), which grabs no key. A chord's key grab that took the keyboard's focus from the window
// for a moment would have GTK's input-method modules end the composition before the paste (fcitx5's commits it as
// shown, "ni hao", ibus's drops it).
enum class Start { chord, withoutKey };

struct Case {
    const char *name;
    InputMethodDaemon::Kind method;
    Toolkit toolkit;
    Start start;
};

QString line(const char *prefix, const QString &text)
{
    return QString(QString::fromLatin1(prefix) + u' ' + QString::fromLatin1(text.toUtf8().toBase64())).trimmed();
}

// evdev codes of the letters the user types.
constexpr int kN = 49, kI = 23, kH = 35, kA = 30, kO = 24;

void typeKeys(UserKeyboard &keyboard, std::initializer_list<int> keys)
{
    for (const int key : keys) {
        keyboard.key(key, true);
        keyboard.key(key, false);
    }
}

// The user has typed "nihao" with pinyin on and not committed it; then dictates. The composition is committed as
// typed, the dictated text follows it once, and the input method goes on composing afterwards.
class InputMethodX11Test : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { h.keyboard().releaseAll(); }

    // Starts the input method, then the target, and brings the target to the front.
    std::optional<QString> openTarget(X11Connection &x)
    {
        if (std::optional<QString> failure = daemon.start())
            return failure;
        target.process().setProcessEnvironment(daemon.clientEnvironment());
        if (GetParam().toolkit == Toolkit::gtk3) {
            const QString script = scratch.filePath(QStringLiteral("ime_target.py"));
            QFile file(script);
            if (!file.open(QIODevice::WriteOnly) || file.write(kGtkTargetScript) < 0)
                return QStringLiteral("cannot write the GTK target");
            file.close();
            target.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), script});
        } else {
            target.start(testHelperPath("ime_target"), {});
        }
        if (!target.waitLine(QStringLiteral("ready "), 30000))
            return QStringLiteral("the target did not start: ") +
                   QString::fromLocal8Bit(target.process().readAllStandardError());
        if (!x11test::activateProcess(x, target.pid()))
            return QString::fromStdString(x11test::describeDesktop(x, X11WindowManager::shared()));
        return daemon.focusTarget();
    }

    // Waits for the composition to show text for which done holds.
    bool waitPreedit(const std::function<bool(const QString &)> &done, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (const std::optional<QString> seen = target.waitLine(QStringLiteral("preedit "), 100))
                if (done(QString::fromUtf8(QByteArray::fromBase64(seen->toLatin1()))))
                    return true;
        }
        return false;
    }

    QTemporaryDir scratch;
    InputMethodDaemon daemon{GetParam().method};
    ChildProcess target;
    DictationAppHarness h;
};

TEST_P(InputMethodX11Test, AnOpenCompositionIsCommittedBeforeTheDictatedText)
{
    if (const std::optional<QString> failure = h.start([this](X11Connection &x) { return openTarget(x); }))
        FAIL() << failure->toStdString();
    if (GetParam().start == Start::withoutKey)
        h.toggleDictation = [this] { h.app().controller().handleHotkeyToggle(DictationMode::dictation); };

    typeKeys(h.keyboard(), {kN, kI, kH, kA, kO});
    const QString composing = daemon.nihaoPreedit();
    ASSERT_TRUE(waitPreedit([&](const QString &preedit) { return preedit == composing; }))
        << "the input method never composed " << composing.toStdString();

    if (const std::optional<QString> failure = h.dictateIntoFront())
        FAIL() << failure->toStdString();
    const QString expected = QStringLiteral("nihao") + DictationAppHarness::kPolished;
    if (!target.waitExactLine(line("text", expected), 15000)) {
        const std::optional<QString> last = target.waitLine(QStringLiteral("text "), 100);
        ADD_FAILURE() << "the field never held the committed composition and the text after it; it holds \""
                      << QString::fromUtf8(QByteArray::fromBase64(last.value_or(QString()).toLatin1())).toStdString()
                      << "\"; HUD: " << h.app().controller().hud().message.toStdString();
    }
    EXPECT_EQ(h.app().controller().hud(), AppController::HUDPhase::hidden());

    // The input method is on as before: the user's next letters compose again.
    typeKeys(h.keyboard(), {kN});
    EXPECT_TRUE(waitPreedit([](const QString &preedit) { return !preedit.isEmpty(); }))
        << "pinyin no longer composes after the paste";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, InputMethodX11Test,
    ::testing::Values(Case{"Fcitx5Gtk3", InputMethodDaemon::Kind::fcitx5, Toolkit::gtk3, Start::withoutKey},
                      Case{"Fcitx5Qt", InputMethodDaemon::Kind::fcitx5, Toolkit::qt, Start::chord},
                      Case{"IbusGtk3", InputMethodDaemon::Kind::ibus, Toolkit::gtk3, Start::withoutKey},
                      Case{"IbusQt", InputMethodDaemon::Kind::ibus, Toolkit::qt, Start::chord},
                      Case{"Fcitx5Gtk3Chord", InputMethodDaemon::Kind::fcitx5, Toolkit::gtk3, Start::chord},
                      Case{"IbusGtk3Chord", InputMethodDaemon::Kind::ibus, Toolkit::gtk3, Start::chord}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
