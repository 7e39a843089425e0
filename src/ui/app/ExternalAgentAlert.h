#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

class FrontmostApplication;
class QMessageBox;
class QPlainTextEdit;

// Asks before an external link starts an agent task: a warning with the whole task text, "取消" as the default button
// (so Return cancels) and "允许执行". The window that was active before gets the focus back afterwards.
class ExternalAgentAlert {
public:
    explicit ExternalAgentAlert(FrontmostApplication &frontmost)
        : m_frontmost(frontmost)
    {}

    // The alert, not yet shown; true from its result only for "允许执行".
    static QMessageBox *build(const QString &goal);
    static bool allowed(QMessageBox *box);

    // The goal's field: this wide, as tall as the goal's lines up to the maximum (then it scrolls).
    static constexpr int kGoalWidth = 480;
    static constexpr int kGoalMaxHeight = 220;
    static int goalHeight(const QPlainTextEdit *field, const QString &goal);

    // Suspends the caller until the alert closes.
    QCoro::Task<bool> confirm(QString goal);

private:
    FrontmostApplication &m_frontmost;
};
