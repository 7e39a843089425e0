// A terminal emulator as the coding-tool scanner sees one: top-level windows with the given titles in one process
// (start it with "-name xterm" so its WM_CLASS names a terminal), and one program running on a pseudo-terminal of
// its own, as a shell would run a command-line coding agent.
// Arguments: --window <title> (once per window; Qt takes "--title" for itself), --agent <program> (run on the pty with
// argv[0] = its file name and the argument "600"), --cwd <folder> (the agent's working directory). Reports on stdout:
// "ready <pid> <agent pid> <pty path>".
#include "ChildCommands.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include <csignal>
#include <pty.h>
#include <sys/prctl.h>
#include <unistd.h>

using ChildCommands::report;

namespace {

QString argumentAfter(const QStringList &args, const QString &flag)
{
    const qsizetype at = args.indexOf(flag);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

// Forks the agent onto a new pty; its parent is this process, so the scanner finds the terminal above it.
pid_t startAgent(const QString &program, const QString &folder, int *master, QByteArray *ptyPath)
{
    char name[256] = {};
    const QByteArray file = QFile::encodeName(program);
    const QByteArray argv0 = QFile::encodeName(QFileInfo(program).fileName());
    const QByteArray cwd = QFile::encodeName(folder);
    const pid_t child = ::forkpty(master, name, nullptr, nullptr);
    if (child == 0) {
        // Dies with the terminal, as a shell's job does when its terminal goes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::chdir(cwd.constData()) != 0)
            ::_exit(126);
        ::execl(file.constData(), argv0.constData(), "600", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    *ptyPath = name;
    return child;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();

    std::vector<std::unique_ptr<QWidget>> windows;
    for (qsizetype i = 0; i < args.size() - 1; ++i) {
        if (args[i] != QStringLiteral("--window"))
            continue;
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(args[i + 1]);
        // Big enough to count as a usable window, side by side so screen order is window order.
        window->setGeometry(40 + int(windows.size()) * 520, 80, 480, 300);
        window->show();
        windows.push_back(std::move(window));
    }

    int master = -1;
    QByteArray ptyPath;
    const pid_t agent = startAgent(argumentAfter(args, QStringLiteral("--agent")),
                                   argumentAfter(args, QStringLiteral("--cwd")), &master, &ptyPath);
    if (agent < 0)
        return 1;
    QTimer::singleShot(0, [agent, ptyPath] {
        report("ready " + QByteArray::number(QCoreApplication::applicationPid()) + ' ' + QByteArray::number(agent) +
               ' ' + ptyPath);
    });
    const int code = app.exec();
    ::kill(agent, SIGKILL);
    ::close(master);
    return code;
}
