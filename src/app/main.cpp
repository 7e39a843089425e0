#include "app/AppFront.h"
#include "app/LaunchOptions.h"
#include "app/QtInputMethodChoice.h"
#include "app/QtPlatformChoice.h"
#include "app/Quillon3App.h"
#include "app/SingleInstance.h"
#include "app/UnixSignalWatcher.h"
#include "app/UrlSchemeRegistration.h"
#include "platform/linux/LinuxPermissionProbes.h"
#include "platform/linux/PulseAudioInput.h"
#include "platform/linux/SoxrLibrary.h"
#include "platform/linux/X11SessionEnd.h"
#include "support/AppInfo.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "ui/Fonts.h"
#include "ui/Inks.h"
#include "ui/QtChineseTranslations.h"
#include "ui/WheelGuard.h"
#include "ui/main-window/components/BrandMark.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <csignal>

#include <memory>
#include <optional>
#include <utility>

namespace {

// Once for every window, the guide and the dialogs as well as the main window: task bars and window switchers show
// Quillon's icon for each. Drawn in six sizes, which the tray's icon does not need: not before the tray has painted
// it, since Qt would also give the icon's own window all six at its creation. Qt hands it to the windows that exist.
void giveWindowsTheIcon()
{
    QApplication::setWindowIcon(BrandMark::applicationIcon());
}

} // namespace

int main(int argc, char *argv[])
{
    // The start's first steps, main's alone; the application's follow from 6 on (Quillon3App.h).
    // 1. One instance per user, before anything else: a second start hands its arguments (a link, or none to open
    //    the window again) to the running instance and leaves, without waiting for the X server, the buses or an
    //    input method, any of which a busy login can hold for many seconds.
    QStringList startArguments;
    for (int i = 1; i < argc; ++i)
        startArguments.append(QString::fromLocal8Bit(argv[i]));
    SingleInstance instance;
    const SingleInstance::RelayResult relay = instance.claimOrRelay(startArguments);
    if (relay == SingleInstance::RelayResult::relayed)
        return 0;
    //    Otherwise this start listens at once, so that a start soon after finds it and waits in the socket's queue.
    const bool listening = relay == SingleInstance::RelayResult::noInstance && instance.listen();
    // 2. Qt's platform and the application object. Before the object exists: Qt picks its platform when it is built.
    const QtPlatformChoice platform = QtPlatformChoice::apply();
    //    The object also makes Qt's context for our own fields: an ibus that does not answer is left out of this run,
    //    not waited for inside the constructor.
    const SystemClock startClock;
    const QtInputMethodChoice inputMethod = QtInputMethodChoice::apply(startClock);
    std::optional<QtPlatformChoice::GtkBridgeHold> gtkBridge(std::in_place);
    //    No X display reached (none named, or the session ended before Quillon got to it) ends the start with a line
    //    and a status, not Qt's abort.
    std::optional<QtPlatformChoice::NoDisplayEnd> noDisplayEnd(std::in_place);
    QApplication app(argc, argv);
    noDisplayEnd.reset();
    gtkBridge.reset();
    platform.restore();
    inputMethod.restore();
    if (inputMethod.leftOut)
        Log::write(QStringLiteral("[App] 启动时 ibus 没有回答: 本次运行 Quillon 自己的输入框不使用 ibus"));
    // 3. The buses' questions, ahead: their first connections are made meanwhile, by the session's facts, since Qt's
    //    look for a tray, before the icon docks, goes over the session bus.
    if (relay == SingleInstance::RelayResult::noInstance)
        LinuxPermissionProbes::askBusesAhead();
    // 4. Names, Chinese texts and fonts.
    // Also the class of every window (WM_CLASS), which the desktop entry names (UrlSchemeRegistration::kWindowClass).
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setOrganizationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    // The entry the login item and the link registration write, which every window names: task bars and window
    // switchers tie the windows to it. (The windows' icon comes once the tray has painted its own, below.)
    QApplication::setDesktopFileName(QFileInfo(UrlSchemeRegistration::kDesktopFileName).completeBaseName());
    app.setProperty(kAppCopyrightProperty, QStringLiteral(QUILLON_COPYRIGHT));
    QApplication::setQuitOnLastWindowClosed(false);
    // Before any window, the relay's message box included: Qt's own texts in Chinese, and Chinese punctuation in
    // widgets that keep the default font ("？" of a message box's text) from the CJK font, not a Latin one.
    QtChineseTranslations::install(app);
    QApplication::setFont(withCjkFamily(QApplication::font()));
    const LegiblePlaceholders placeholderKeeper;
    WheelGuard wheelGuard;
    app.installEventFilter(&wheelGuard);

    if (relay != SingleInstance::RelayResult::noInstance) {
        // This start shows nothing else: without a word, the user would think the link was opened.
        giveWindowsTheIcon();
        QMessageBox::warning(nullptr, QStringLiteral("Quillon"),
                             SingleInstance::relayFailureMessage(startArguments, relay));
        return 1;
    }
    const QStringList arguments = QApplication::arguments().mid(1);

    // Served before the slow start-up work: a later start's arguments wait for the application.
    instance.serve();

    // 5. Quitting through the event loop lets the stores' termination flush run.
    UnixSignalWatcher signalWatcher;
    std::unique_ptr<Quillon3App> quillon;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &app, [&quillon](int signalNumber) {
        if (quillon && signalNumber == SIGTERM)
            quillon->endOnTermination();
        QCoreApplication::quit();
    });
    //    The X server's end (a logout) ends us where Qt would call exit(): what a quit writes is written first.
    X11SessionEnd::install([&quillon] {
        if (quillon)
            quillon->keepAtSessionEnd();
    });

    // 6 and 7: the chords listen, the icon shows.
    AppFront front(nullptr);
    // 8. The event loop runs until the tray has painted the icon: the user sees it as soon as a bare tray program's.
    // Later starts' arguments that come meanwhile wait for the application.
    QList<QStringList> relayedMeanwhile;
    if (listening)
        QObject::connect(&instance, &SingleInstance::argumentsReceived, &app, [&](const QStringList &relayed) {
            if (quillon)
                quillon->handleRelayedArguments(relayed);
            else
                relayedMeanwhile.append(relayed);
        });
    front.afterIconPainted([&] {
        // The sound server is asked for as soon as the icon is painted, on a thread of its own: a chord pressed soon
        // after the icon opens the microphone as soon as its listener is built, which on a slow login is seconds
        // later still. Loading libpulse beside the paint held the loader's lock that the paint's own work waits for.
        PulseAudioInput::connectAhead();
        // 9 to 12: the windows' icon is drawn, the rest is built (the microphone and its listener first), wired and
        // launched.
        giveWindowsTheIcon();
        LaunchOptions options = LaunchOptions::parse(arguments);
        options.ibusLeftOut = inputMethod.leftOut.has_value();
        quillon = std::make_unique<Quillon3App>(options, front);
        // 13. The resampler's library loads once the start's own work is done, on a thread of its own: the first
        // dictation converts the microphone's rate with it, and its key press should not wait for the load.
        SoxrLibrary::loadAhead();
        for (const QStringList &relayed : std::exchange(relayedMeanwhile, {}))
            quillon->handleRelayedArguments(relayed);
    });
    const int status = app.exec();
    // The application before the front it was built on.
    quillon.reset();
    return status;
}
