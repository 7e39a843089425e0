#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;

// The home page's notices (a missing permission, sign-in or API key) share one look: a rounded panel with a faint
// fill and outline. The content is laid out by the page.
class BannerCard final : public QWidget {
    Q_OBJECT
public:
    explicit BannerCard(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

namespace HomeBanners {

// What the quota card shows for the account's figures.
struct QuotaView {
    bool syncing = false; // no limit known yet: only the syncing line
    QString remaining;    // whole minutes left, never below 0
    QString usage;        // "已用 u / l 分钟"
    QString exhausted;    // the used-up message, empty while time is left
    bool operator==(const QuotaView &) const = default;
};
QuotaView quotaView(qint64 usedSeconds, qint64 limitSeconds, qint64 remainingSeconds, const QString &planCode);

struct PermissionActions {
    std::function<void()> requestMicrophone;
    std::function<void()> requestAccessibility;
};
// The warning symbol, then a text and "去授权" for each missing grant, microphone first.
void fillPermissionBanner(QBoxLayout *row, bool micGranted, bool axGranted, const PermissionActions &actions);

// The sign-in banner; with onDismiss, the own-key user's hint banner with its close button.
void fillLoginBanner(QBoxLayout *row, bool hint, bool loginPending, std::function<void()> onLogin,
                     std::function<void()> onDismiss);

// "去配置" and the link to the console's key page.
void fillApiKeyBanner(QBoxLayout *row, std::function<void()> onConfigure, std::function<void()> onHowTo);

// The quota card's header and figures.
void fillQuotaCard(QBoxLayout *column, const QString &planName, qint64 usedSeconds, qint64 limitSeconds,
                   const QuotaView &view);

} // namespace HomeBanners
