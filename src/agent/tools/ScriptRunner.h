#pragma once

#include "agent/tools/KeyCombo.h"
#include "support/CancelToken.h"
#include "support/Clock.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

// Runs one AppleScript source through the osascript interpreter (the script goes on its standard input) and says
// whether it succeeded, with a short text for the model or the user. A deadline on the clock or a cancel ends the
// interpreter with SIGTERM. Where no interpreter is installed (any Linux desktop) nothing starts and the answer says
// that AppleScript is not available here. Main thread.
class ScriptRunner {
public:
    struct Result {
        bool ok = false;
        QString output;

        bool operator==(const Result &) const = default;
    };

    static inline const QString kDefaultInterpreter = QStringLiteral("/usr/bin/osascript");

    explicit ScriptRunner(Clock &clock, QString interpreter = kDefaultInterpreter);

    QCoro::Task<Result> run(QString script, Clock::Duration timeout, CancelToken token = {});

    // The System Events line that types the combination; none when it names no key.
    static std::optional<QString> keystrokeScript(const QString &combo);
    static QString keystrokeScript(const KeyCombo &combo);

private:
    Clock &m_clock;
    QString m_interpreter;
};
