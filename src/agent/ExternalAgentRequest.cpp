#include "agent/ExternalAgentRequest.h"

#include "support/Text.h"

#include <QPointer>
#include <QUrl>

ExternalAgentRequest::ExternalAgentRequest(Confirm confirm, Start start, QObject *parent)
    : QObject(parent)
    , m_confirm(std::move(confirm))
    , m_start(std::move(start))
{}

std::optional<QString> ExternalAgentRequest::goalOf(const QString &link)
{
    // Scheme and host are compared on the raw text: the URL parser lower-cases both.
    static const QString prefix = QStringLiteral("quillon://");
    if (!link.startsWith(prefix) || !QUrl(link, QUrl::TolerantMode).isValid())
        return std::nullopt;
    const QString rest = link.mid(prefix.size());
    qsizetype authorityEnd = rest.size();
    for (const QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0)
            authorityEnd = std::min(authorityEnd, at);
    }
    QString host = rest.left(authorityEnd);
    host = host.mid(host.lastIndexOf(u'@') + 1);
    if (const qsizetype port = host.indexOf(u':'); port >= 0)
        host.truncate(port);
    if (host != QLatin1String("agent"))
        return std::nullopt;

    const qsizetype queryStart = rest.indexOf(u'?', authorityEnd);
    const qsizetype fragment = rest.indexOf(u'#', authorityEnd);
    if (queryStart < 0 || (fragment >= 0 && fragment < queryStart))
        return std::nullopt;
    const QString query = rest.mid(queryStart + 1, fragment < 0 ? -1 : fragment - queryStart - 1);
    std::optional<QString> value;
    int goals = 0;
    for (const QString &item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        const QString name = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (name != QLatin1String("goal"))
            continue;
        ++goals;
        // "+" is no space here: only percent escapes are decoded.
        value = equals < 0 ? std::nullopt
                           : std::optional<QString>(QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8()));
    }
    if (goals != 1 || !value)
        return std::nullopt;
    if (Text::trimmed(*value).isEmpty() || value->toUtf8().size() > kMaxGoalBytes)
        return std::nullopt;
    return value;
}

void ExternalAgentRequest::handle(const QString &link)
{
    if (m_pending)
        return;
    const std::optional<QString> goal = goalOf(link);
    if (!goal)
        return;
    m_pending = true;
    QCoro::Task<void> confirming = confirmAndStart(*goal);
    Q_UNUSED(confirming)
}

QCoro::Task<void> ExternalAgentRequest::confirmAndStart(QString goal)
{
    const QPointer<ExternalAgentRequest> self(this);
    bool allowed = false;
    try {
        if (m_confirm) {
            QCoro::Task<bool> asking = m_confirm(goal);
            allowed = co_await std::move(asking);
        }
    } catch (...) {
        allowed = false;
    }
    if (!self)
        co_return;
    if (allowed && self->m_start)
        self->m_start(goal);
    self->m_pending = false;
}

#include "moc_ExternalAgentRequest.cpp"
