/*
 * Holds the privacy texts for two places and builds links to the account service's pages. The
 * texts are fixed lists, each built on first use and then shared by reference. A link prefers the
 * configured base and falls back to the built-in endpoint when that base cannot serve as an
 * absolute address.
 */
#include "ui/onboarding/PrivacyPoints.h"

#include "account/AccountAPIClient.h"

namespace PrivacyPoints {

const QList<Point> &points()
{
    static const QList<Point> list{
        {QStringLiteral("checkmark.shield"), QStringLiteral("不拿你的内容训练模型"),
         QStringLiteral("Quillon 不会拿你的语音、文字和历史记录训练模型。")},
        {QStringLiteral("eye.slash"), QStringLiteral("你的内容不留在服务器"),
         QStringLiteral("语音和文字处理后，不留在 Quillon 服务器上。")},
        {QStringLiteral("laptopcomputer"), QStringLiteral("历史留在你的电脑"),
         QStringLiteral("录音和听写历史默认保存在你的电脑，随时可删除。")},
    };
    return list;
}

const QList<Point> &aboutPoints()
{
    // Symbols such as "eye.slash" occur in both lists with different wording, so a symbol does not
    // identify a point.
    static const QList<Point> list{
        {QStringLiteral("eye.slash"), QStringLiteral("不保存你的内容"),
         QStringLiteral("语音和文字只从我们的服务器过一下，不落盘、不记日志。")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("不拿去训练模型"),
         QStringLiteral("你的语音、转写文本和历史记录，不会用来训练任何模型。")},
        {QStringLiteral("internaldrive"), QStringLiteral("不上传你的记录"),
         QStringLiteral("听写历史、录音和词典，只存在你自己的电脑上。")},
        {QStringLiteral("key"), QStringLiteral("不把你锁在我们这"),
         QStringLiteral("想用自己的 API Key 也行，语音和文本直接发给你选择的服务商。")},
        {QStringLiteral("chart.bar"), QStringLiteral("同账号同步数字统计"),
         QStringLiteral("登录后同步听写次数、字数、时长、节省时间与活动日历，不上传历史正文或录音。")},
    };
    return list;
}

QUrl serviceURL(const AccountAPIClient &account, const QString &path)
{
    // A browser needs somewhere to go: a relative or hostless base is no destination (Qt would read "https:///privacy"
    // as the host "privacy").
    const QString base = account.baseURL();
    const QUrl baseURL(base, QUrl::StrictMode);
    // The join is plain concatenation: without its leading "/", path would run into the host name.
    const QUrl url(base + path, QUrl::StrictMode);
    if (baseURL.isValid() && !baseURL.scheme().isEmpty() && !baseURL.host().isEmpty() && url.isValid())
        return url;
    return QUrl(AccountAPIClient::kBuiltInEndpoint + path);
}

} // namespace PrivacyPoints
