/*
 * Fills the home page's notice panels and quota card with widgets. Each fill function appends to a
 * layout the caller has already set on a widget, and that widget becomes the parent of everything
 * added. Nothing is remembered or updated in place: a second call on the same layout adds a second
 * set, so changed state needs an emptied or new panel. For the quota, quotaView first turns
 * seconds into texts, and fillQuotaCard then lays them out beside a bar drawn from the raw
 * seconds.
 */
#include "ui/main-window/home/HomeBanners.h"

#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/PixelText.h"
#include "ui/main-window/components/PlanBadge.h"
#include "ui/main-window/components/QuotaBar.h"
#include "ui/main-window/components/RoundedOutline.h"
#include "ui/main-window/components/StyledLabel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

BannerCard::BannerCard(QWidget *parent)
    : QWidget(parent)
{}

void BannerCard::paintEvent(QPaintEvent *)
{
    // A parent paints before its children, so the panel lies behind the banner's content.
    QPainter painter(this);
    paintRoundedOutline(painter, this, 12, 0.04, 0.10);
}

namespace HomeBanners {

namespace {

const QString kBannerName = QStringLiteral("quillon.home.");

// Makes a named button whose click runs the action. The action must be callable: invoking an empty
// std::function throws.
QPushButton *button(const QString &text, const QString &name, QWidget *parent, std::function<void()> action)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(kBannerName + name);
    // The parent is the connection's context, so the action is dropped with the panel and cannot
    // run after it.
    QObject::connect(button, &QPushButton::clicked, parent, std::move(action));
    return button;
}

} // namespace

// Works in seconds and shows whole minutes, rounded down. For 3725 used of 18000 with 14275 left,
// it gives "237" and "已用 62 / 300 分钟".
QuotaView quotaView(qint64 usedSeconds, qint64 limitSeconds, qint64 remainingSeconds, const QString &planCode)
{
    QuotaView view;
    // A limit below 1 means no usable figures; the texts stay empty and the caller must look at
    // syncing first.
    if (limitSeconds < 1) {
        view.syncing = true;
        return view;
    }
    // An overdrawn account shows 0 rather than a negative number. The usage text is not capped and
    // may exceed the limit.
    view.remaining = QString::number(std::max<qint64>(remainingSeconds, 0) / 60);
    view.usage = QStringLiteral("已用 %1 / %2 分钟").arg(usedSeconds / 60).arg(limitSeconds / 60);
    // Tests seconds, not the rounded minutes: with 59 seconds left the card shows 0 minutes but no
    // used-up message.
    if (remainingSeconds <= 0) {
        view.exhausted = planCode == QLatin1String("free")
                             ? QStringLiteral("本月免费时长用完了。开通月订阅后可继续使用。")
                             : QStringLiteral("本月套餐时长用完了。如需加时，可联系支持。");
    }
    return view;
}

// Both notices share one row when both grants are missing. With nothing missing the symbol would
// still be added, so the caller decides whether a banner is due.
void fillPermissionBanner(QBoxLayout *row, bool micGranted, bool axGranted, const PermissionActions &actions)
{
    // Must not be null, so the row has to be installed on a widget before this call.
    QWidget *parent = row->parentWidget();
    row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), primaryColor(parent), 16, parent));
    if (!micGranted) {
        // Linux asks no permission for the microphone: what is missing is an input device.
        row->addWidget(new QLabel(QStringLiteral("未找到可用的麦克风"), parent));
        row->addWidget(
            button(QStringLiteral("去检查"), QStringLiteral("requestMicrophone"), parent, actions.requestMicrophone));
    }
    if (!axGranted) {
        row->addWidget(new QLabel(QStringLiteral("未授权辅助功能（快捷键与自动输入需要）"), parent));
        row->addWidget(button(QStringLiteral("去授权"), QStringLiteral("requestAccessibility"), parent,
                              actions.requestAccessibility));
    }
    // Takes the spare width, keeping the texts and buttons together at the leading edge.
    row->addStretch();
}

// The hint flag picks the wording and, together with a callable onDismiss, the close button; a
// dismiss action without the flag has no effect.
void fillLoginBanner(QBoxLayout *row, bool hint, bool loginPending, std::function<void()> onLogin,
                     std::function<void()> onDismiss)
{
    QWidget *parent = row->parentWidget();
    row->addWidget(symbolLabel(QStringLiteral("person.crop.circle.badge.plus"), secondaryColor(parent), 16, parent));
    auto *text = new QLabel(hint ? QStringLiteral("登录 Quillon 账户，同步听写时长与订阅额度")
                                 : QStringLiteral("登录 Quillon 账户即可开始听写，含每月免费额度，无需任何 API Key"),
                            parent);
    text->setWordWrap(true);
    // The text takes the banner's width and wraps only when that is not enough.
    row->addWidget(text, 1);
    QPushButton *login = button(loginPending ? QStringLiteral("登录中…") : QStringLiteral("去登录"),
                                QStringLiteral("login"), parent, std::move(onLogin));
    // Disabled while a sign-in is pending, so a second click cannot start another one.
    login->setEnabled(!loginPending);
    row->addWidget(login);
    row->addStretch();
    if (hint && onDismiss) {
        auto *close = new QToolButton(parent);
        close->setObjectName(kBannerName + QStringLiteral("dismissLoginHint"));
        // The button has only an icon, so a screen reader needs this name.
        close->setAccessibleName(QStringLiteral("关闭"));
        close->setAutoRaise(true);
        setSymbolIcon(close, QStringLiteral("xmark"), secondaryColor(parent));
        close->setIconSize(QSize(textStyleSize(TextStyle::caption2), textStyleSize(TextStyle::caption2)));
        QObject::connect(close, &QToolButton::clicked, parent, std::move(onDismiss));
        row->addWidget(close);
    }
}

// Both actions are moved into their connections and live as long as these do; both must be
// callable.
void fillApiKeyBanner(QBoxLayout *row, std::function<void()> onConfigure, std::function<void()> onHowTo)
{
    QWidget *parent = row->parentWidget();
    row->addWidget(symbolLabel(QStringLiteral("key.fill"), secondaryColor(parent), 16, parent));
    auto *text = new QLabel(QStringLiteral("还差一步：配置阿里云百炼 API Key 后即可开始听写"), parent);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    row->addWidget(button(QStringLiteral("去配置"), QStringLiteral("configureKey"), parent, std::move(onConfigure)));
    auto *link = new QToolButton(parent);
    link->setObjectName(kBannerName + QStringLiteral("keyHelp"));
    link->setText(QStringLiteral("如何获取 Key？"));
    link->setAutoRaise(true);
    link->setCursor(Qt::PointingHandCursor);
    // font() hands out a font to copy; the underline takes effect only through setFont.
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    setLinkInk(link);
    QObject::connect(link, &QToolButton::clicked, parent, std::move(onHowTo));
    row->addWidget(link);
    row->addStretch();
}

// The view and the seconds must describe the same figures, since the texts come from one and the
// bar from the other.
void fillQuotaCard(QBoxLayout *column, const QString &planName, qint64 usedSeconds, qint64 limitSeconds,
                   const QuotaView &view)
{
    QWidget *parent = column->parentWidget();
    const QColor secondary = secondaryColor(parent);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(
        styledLabel(QStringLiteral("本月听写额度"), textFont(14, QFont::DemiBold), primaryColor(parent), parent));
    auto *badge = new PlanBadge(planName, true, parent);
    badge->setObjectName(kBannerName + QStringLiteral("planBadge"));
    header->addWidget(badge);
    header->addStretch();
    // The header layout has no owner until it is added here; its labels already belong to the
    // parent widget.
    column->addLayout(header);
    // Returning here also means that, for a view made by quotaView from these figures, the bar is
    // never built with a limit below 1.
    if (view.syncing) {
        auto *syncing = styledLabel(QStringLiteral("正在同步套餐额度…"), textFont(12), secondary, parent);
        syncing->setObjectName(kBannerName + QStringLiteral("quotaSyncing"));
        column->addWidget(syncing);
        return;
    }
    auto *usageRow = new QHBoxLayout;
    // The number and its unit form a nested row with their own narrow spacing, so the stretch
    // after it pushes only the usage text to the far side.
    auto *left = new QHBoxLayout;
    left->setSpacing(7);
    auto *remaining = new PixelText(view.remaining, 5, primaryColor(parent), 1, parent);
    remaining->setObjectName(kBannerName + QStringLiteral("quotaRemaining"));
    left->addWidget(remaining, 0, Qt::AlignBottom);
    auto *unit = styledLabel(QStringLiteral("分钟可用"), textFont(12), secondary, parent);
    // Lifts the unit text 2 pixels from the bottom edge it shares with the large digits.
    unit->setContentsMargins(0, 0, 0, 2);
    left->addWidget(unit, 0, Qt::AlignBottom);
    usageRow->addLayout(left);
    usageRow->addStretch();
    auto *usage = styledLabel(view.usage, monospacedFont(12), secondary, parent);
    usage->setObjectName(kBannerName + QStringLiteral("quotaUsage"));
    usageRow->addWidget(usage, 0, Qt::AlignBottom);
    column->addLayout(usageRow);
    auto *bar = new QuotaBar(usedSeconds, limitSeconds, parent);
    bar->setObjectName(kBannerName + QStringLiteral("quotaBar"));
    column->addWidget(bar);
    // An empty text means time is left, so the card then ends with the bar.
    if (!view.exhausted.isEmpty()) {
        auto *message = styledLabel(view.exhausted, textFont(12), secondary, parent);
        message->setObjectName(kBannerName + QStringLiteral("quotaExhausted"));
        message->setWordWrap(true);
        column->addWidget(message);
    }
}

} // namespace HomeBanners

#include "moc_HomeBanners.cpp"
