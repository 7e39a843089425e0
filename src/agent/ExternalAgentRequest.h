#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// A task asked for by a "quillon://agent?goal=…" link from another program or a web page. The link is checked
// strictly, the user confirms the exact goal, and only then does the task start. One request waits at a time; every
// other link is dropped silently meanwhile. Main thread.
class ExternalAgentRequest : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxGoalBytes = 16384;

    using Confirm = std::function<QCoro::Task<bool>(QString goal)>;
    using Start = std::function<void(const QString &goal)>;

    ExternalAgentRequest(Confirm confirm, Start start, QObject *parent = nullptr);

    bool isPending() const { return m_pending; }

    // The raw link text as opened.
    void handle(const QString &link);

    // The goal the link carries, exactly as decoded; none for a link this entry does not accept. A link that is
    // malformed (not a valid URL, or a goal whose escapes are no UTF-8 text) also says why in *malformed.
    static std::optional<QString> goalOf(const QString &link, QString *malformed = nullptr);

private:
    QCoro::Task<void> confirmAndStart(QString goal);

    Confirm m_confirm;
    Start m_start;
    bool m_pending = false;
};
