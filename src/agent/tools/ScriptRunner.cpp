/*
 * Feeds a script to an interpreter process over standard input, waits without blocking the thread,
 * and turns the way the process ended into a success flag and a short text. The deadline and a
 * cancel stop the process through the same function, so a flag set on the cancel path tells them
 * apart afterwards. The static functions build the System Events line for a key combination and
 * start nothing.
 */
#include "agent/tools/ScriptRunner.h"

#include "support/Text.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <memory>

namespace {

const QString kScriptCancelled = QStringLiteral("已取消");

// Undecodable bytes count as no text at all.
QString outputText(const QByteArray &bytes)
{
    return Text::trimmed(Text::strictUtf8(bytes).value_or(QString()));
}

QString modifierTerm(KeyCombo::Modifier modifier)
{
    switch (modifier) {
    case KeyCombo::Modifier::command:
        return QStringLiteral("command down");
    case KeyCombo::Modifier::shift:
        return QStringLiteral("shift down");
    case KeyCombo::Modifier::option:
        return QStringLiteral("option down");
    case KeyCombo::Modifier::control:
        return QStringLiteral("control down");
    }
    return QString();
}

} // namespace

ScriptRunner::ScriptRunner(Clock &clock, QString interpreter)
    : m_clock(clock)
    , m_interpreter(std::move(interpreter))
{}

QCoro::Task<ScriptRunner::Result> ScriptRunner::run(QString script, Clock::Duration timeout, CancelToken token)
{
    if (token.isCancelled())
        co_return Result{false, kScriptCancelled};
    const QFileInfo interpreter(m_interpreter);
    if (!interpreter.isFile() || !interpreter.isExecutable())
        co_return Result{false, QStringLiteral("无法运行 osascript: 本机没有 AppleScript")};

    auto process = std::make_unique<QProcess>();
    process->setProgram(m_interpreter);
    const QPointer<QProcess> guard = process.get();
    // Needs no lock: it is written in the queued call and read after the wait, both on the
    // process's thread.
    auto cancelled = std::make_shared<bool>(false);
    const auto terminate = [guard] {
        if (guard && guard->state() != QProcess::NotRunning)
            guard->terminate();
    };
    // The token may fire on another thread: the process is only touched on its own.
    const CancelToken::CallbackId callback = token.onCancel([guard, cancelled, terminate] {
        QMetaObject::invokeMethod(
            guard.data(),
            [cancelled, terminate] {
                *cancelled = true;
                terminate();
            },
            Qt::QueuedConnection);
    });

    process->start(QIODevice::ReadWrite);
    if (!co_await qCoro(*process).waitForStarted(-1)) {
        token.removeCallback(callback);
        co_return Result{false, QStringLiteral("无法运行 osascript: ") + process->errorString()};
    }
    // A process that is still starting has nothing to signal yet, so a cancel that arrived
    // meanwhile is applied again here.
    if (token.isCancelled())
        terminate();
    const TimerHandle deadline = m_clock.schedule(timeout, terminate);
    process->write(script.toUtf8());
    // The interpreter reads its script up to the end of input; with the channel left open it would
    // wait until the deadline.
    process->closeWriteChannel();
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(*process).waitForFinished(-1);
    deadline.cancel();
    token.removeCallback(callback);

    // Tested before the exit status, because a process ended by a cancel would otherwise be
    // reported as a timeout. The token is asked too, since the queued call that sets the flag may
    // not have run yet.
    if (*cancelled || token.isCancelled())
        co_return Result{false, kScriptCancelled};
    if (process->exitStatus() == QProcess::CrashExit) {
        // The cast drops fractions: 2500 ms is shown as 2s.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        co_return Result{false, QStringLiteral("脚本超时 (") + QString::number(seconds) + QStringLiteral("s), 已终止")};
    }
    if (process->exitCode() == 0) {
        const QString output = outputText(process->readAllStandardOutput());
        co_return Result{true, output.isEmpty() ? QStringLiteral("已执行") : output};
    }
    co_return Result{false, QStringLiteral("执行失败: ") + outputText(process->readAllStandardError())};
}

std::optional<QString> ScriptRunner::keystrokeScript(const QString &combo)
{
    const std::optional<KeyCombo> parsed = parseCombo(combo);
    return parsed ? std::optional(keystrokeScript(*parsed)) : std::nullopt;
}

QString ScriptRunner::keystrokeScript(const KeyCombo &combo)
{
    QStringList terms;
    for (KeyCombo::Modifier modifier : combo.modifiers)
        terms.append(modifierTerm(modifier));
    // Command and shift with the character s end up as: keystroke "s" using {command down, shift
    // down}. Without modifiers the clause is empty.
    const QString clause =
        terms.isEmpty() ? QString() : QStringLiteral(" using {") + terms.join(QStringLiteral(", ")) + u'}';
    if (combo.keyCode)
        return QStringLiteral("tell application \"System Events\" to key code ") + QString::number(*combo.keyCode) +
               clause;
    QString key = combo.character;
    // Backslashes go first. In the reverse order, the backslash added before a quote would itself
    // be doubled, and the quote would then end the AppleScript string.
    key.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    key.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral("tell application \"System Events\" to keystroke \"") + key + u'"' + clause;
}
