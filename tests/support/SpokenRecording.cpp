/*
 * Makes test speech by running two command-line programs in turn, with a temporary folder that
 * carries the WAV file from the first to the second and the raw samples back to the caller.
 */
#include "SpokenRecording.h"

#include "TestUtil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The exit status is checked beside the code, as the code of a crashed process means nothing.
    // A program that could not start makes the wait fail.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

QByteArray spokenPcm(const QString &sentence, QString *error)
{
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (espeak.isEmpty() || sox.isEmpty()) {
        *error = QStringLiteral("espeak-ng and sox are installed by scripts/setup");
        return {};
    }
    // Deleted with both files on return, after the bytes are read.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.raw"));
    if (!runTool(espeak, {"-v", "en", "-w", wav, sentence})) {
        *error = QStringLiteral("espeak-ng failed");
        return {};
    }
    if (!runTool(sox, {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw", raw})) {
        *error = QStringLiteral("sox failed");
        return {};
    }
    return readFileBytes(raw);
}
