#include "agent/ExternalAgentRequest.h"

#include "support/Log.h"
#include "support/Text.h"

#include <QPointer>
#include <QUrl>

namespace {

// Percent escapes decoded to bytes, which must be UTF-8 text: none otherwise (a replacement character would show
// the user something the link never said).
std::optional<QString> decodedText(const QString &encoded)
{
    return Text::strictUtf8(QByteArray::fromPercentEncoding(encoded.toUtf8()));
}

} // namespace

ExternalAgentRequest::ExternalAgentRequest(Confirm confirm, Start start, QObject *parent)
    : QObject(parent)
    , m_confirm(std::move(confirm))
    , m_start(std::move(start))
{}

std::optional<QString> ExternalAgentRequest::goalOf(const QString &link, QString *malformed)
{
    // Scheme and host are compared on the raw text: the URL parser lower-cases both.
    static const QString prefix = QStringLiteral("quillon://");
    if (!link.startsWith(prefix))
        return std::nullopt;
    // Strictly: the tolerant parser would mend "%ZZ" into "%25ZZ" and so accept a link that is not one.
    if (!QUrl(link, QUrl::StrictMode).isValid()) {
        if (malformed)
            *malformed = QStringLiteral("不是有效的链接");
        return std::nullopt;
    }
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
    bool undecodable = false;
    int goals = 0;
    for (const QString &item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        if (decodedText(item.left(equals < 0 ? item.size() : equals)) != QLatin1String("goal"))
            continue;
        ++goals;
        // "+" is no space here: only percent escapes are decoded. Escapes that are no UTF-8 text give no value.
        value = equals < 0 ? std::nullopt : decodedText(item.mid(equals + 1));
        undecodable = equals >= 0 && !value;
    }
    if (goals != 1 || !value) {
        if (goals == 1 && undecodable && malformed)
            *malformed = QStringLiteral("goal 不是 UTF-8 文本");
        return std::nullopt;
    }
    if (Text::trimmed(*value).isEmpty() || value->toUtf8().size() > kMaxGoalBytes)
        return std::nullopt;
    return value;
}

void ExternalAgentRequest::handle(const QString &link)
{
    if (m_pending)
        return;
    QString malformed;
    const std::optional<QString> goal = goalOf(link, &malformed);
    if (!goal) {
        // Only a link that is broken is worth a line: the rest are simply not requests for a task.
        if (!malformed.isEmpty())
            Log::line(QStringLiteral("[ExternalAgentRequest] 忽略无法解析的链接 (%@), 长度 %@"),
                      {malformed, QString::number(link.size())});
        return;
    }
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
