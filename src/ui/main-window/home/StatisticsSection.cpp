/*
 * Fills the home page's five figure cards and its activity card. HomeStatisticsSources tells
 * whether someone is signed in and hands out the account snapshot; the functions in HomeStatistics
 * turn that, or the local history, into finished texts and inputs without touching a widget.
 * StatisticsSection and makeActivityCard then follow the same pattern: fill once while being
 * built, then let every observed change request a deferred refresh. A refresh rereads its sources
 * in full, so no figure is carried over from the one before.
 */
#include "ui/main-window/home/StatisticsSection.h"

#include "account/AccountStatisticsStore.h"
#include "account/AccountStore.h"
#include "stores/HistoryStore.h"
#include "support/Text.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeferredRefresh.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/home/HomeStatCard.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>

#include <cmath>

bool HomeStatisticsSources::signedIn() const
{
    return account.isLoggedIn();
}

// Sign-in is checked first, so a signed-out caller gets nothing without the store being asked for
// any scope.
std::optional<AccountStatistics> HomeStatisticsSources::snapshot() const
{
    if (!account.isLoggedIn())
        return std::nullopt;
    return statistics.snapshot(account.statisticsScope());
}

// The receiver is the context of every connection, so they all end with it and onChange may hold a
// plain pointer to it. One event can raise more than one of these signals, so onChange should be
// cheap; both callers here only request a deferred refresh.
void HomeStatisticsSources::observe(QObject *receiver, const std::function<void()> &onChange) const
{
    QObject::connect(&account, &AccountStore::loggedInChanged, receiver, onChange);
    // The scope is made of the user id.
    QObject::connect(&account, &AccountStore::userIDChanged, receiver, onChange);
    QObject::connect(&statistics, &AccountStatisticsStore::revisionChanged, receiver, onChange);
    QObject::connect(&history, &HistoryStore::recordsChanged, receiver, onChange);
}

namespace HomeStatistics {

// Inserts the commas from the right, so the positions still to be visited do not shift: 1234567
// has 7 digits, gets a comma at 4, then at 1, and becomes "1,234,567".
QString formatCount(qint64 value)
{
    const QString digits = QString::number(value);
    // Index of the first digit, after any minus sign. For -123456 the loop inserts at 4 and stops
    // at 1, which avoids "-,123,456".
    const qsizetype first = value < 0 ? 1 : 0;
    QString grouped = digits;
    for (qsizetype at = digits.size() - 3; at > first; at -= 3)
        grouped.insert(at, QLatin1Char(','));
    return grouped;
}

// 1000 characters in 300 seconds give 25 - 5 = 20 minutes; 100 characters in the same time give
// 2.5 - 5 = -2.5, which is shown as 0.
std::optional<qint64> savedMinutesEstimate(qint64 characters, double seconds)
{
    const double minutes = std::trunc(double(characters) / 40.0 - seconds / 60.0);
    // 2^63 is the first double beyond the range; a sum of stored durations can still overflow to infinity.
    constexpr double kLimit = 9223372036854775808.0;
    // Converting a double outside the qint64 range is undefined, so infinity, NaN and too large
    // values leave here.
    if (!std::isfinite(minutes) || minutes >= kLimit)
        return std::nullopt;
    // Negative values become 0 before the conversion, which is why no lower limit is needed above.
    return minutes < 0 ? 0 : qint64(minutes);
}

// The order of the five texts must match kCards, since the section pairs them by index. An account
// without a snapshot shows placeholders instead of falling back to local figures.
Values values(bool signedIn, const std::optional<AccountStatistics> &snapshot, const LocalTotals &local)
{
    if (signedIn) {
        if (!snapshot)
            return {kAccountSource, {kPlaceholder, kPlaceholder, kPlaceholder, kPlaceholder, kPlaceholder}};
        // Consumed time is turned from milliseconds into minutes with one decimal: 90000 becomes
        // "1.5".
        return {kAccountSource,
                {formatCount(snapshot->count), formatCount(snapshot->characters),
                 QString::asprintf("%.1f", double(snapshot->consumedMS) / 60000.0),
                 formatCount(snapshot->charactersPerMinute), formatCount(snapshot->savedMinutes)}};
    }
    // Local records have no consumed minutes, so the third card keeps the placeholder. The last
    // one shows "0" when nothing was saved and the placeholder only when the estimate has no
    // value.
    const std::optional<qint64> saved = savedMinutesEstimate(local.characters, local.seconds);
    return {kLocalSource,
            {formatCount(local.records), formatCount(local.characters), kPlaceholder,
             formatCount(local.charactersPerMinute), saved ? formatCount(*saved) : kPlaceholder}};
}

LumoActivityCard::Inputs activityInputs(bool signedIn, const std::optional<AccountStatistics> &snapshot,
                                        const QList<DictationRecord> &records, const QTimeZone &localZone)
{
    LumoActivityCard::Inputs inputs;
    if (signedIn) {
        inputs.zone = QTimeZone(kAccountDayOffsetSeconds);
        inputs.helpText = kAccountActivityHelp;
        // Without a snapshot the entries and the reference date keep their defaults; the account's
        // zone and help text are set either way.
        if (snapshot) {
            inputs.entries = snapshot->activityEntries();
            inputs.referenceDate = snapshot->parseDay();
        }
        return inputs;
    }
    inputs.zone = localZone;
    inputs.helpText = kLocalActivityHelp;
    inputs.entries.reserve(records.size());
    // One entry per record, each counting as a single dictation; the card's inputs carry the zone
    // in which they are split into days.
    for (const DictationRecord &record : records)
        inputs.entries.append({record.date, record.countedDurationSec(), Text::graphemeCount(record.renderText), 1});
    return inputs;
}

} // namespace HomeStatistics

namespace {

const QString kStatName = QStringLiteral("quillon.home.stat");

// The fixed part of a card. The name ends up in its object name; a null help means the card is
// given an empty help text.
struct CardSpec {
    const char *name;
    const char *icon;
    const char *label;
    const char *unit;
    const char *help;
};

// Index i here belongs to Values::cards[i]: moving a row without moving its value in values()
// would put figures under the wrong label.
const CardSpec kCards[5] = {
    {"count", "waveform", "听写次数", "次", nullptr},
    {"characters", "keyboard", "听写字数", "字", nullptr},
    {"consumed", "clock", "消耗时长", "分钟", "账号累计消耗的托管语音分钟，由服务端计量；自带 Key 不扣平台额度。"},
    {"speed", "bolt.fill", "平均语速", "字 / 分钟", nullptr},
    {"saved", "hourglass", "节省时间", "分钟", "按每分钟手打 40 字减去听写用时估算，各平台使用同一口径。"},
};

} // namespace

StatisticsSection::StatisticsSection(HomeStatisticsSources sources, QWidget *parent)
    : QWidget(parent)
    , m_sources(sources)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(styledLabel(QStringLiteral("使用概览"), textFont(14, QFont::DemiBold), primaryColor(this), this));
    header->addStretch();
    m_source = styledLabel({}, textFont(11), secondaryColor(this), this);
    m_source->setObjectName(kStatName + QStringLiteral("Source"));
    header->addWidget(m_source);
    column->addLayout(header);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    for (int i = 0; i < 5; ++i) {
        const CardSpec &spec = kCards[i];
        m_cards[i] = new HomeStatCard(kStatName + QLatin1Char('.') + QLatin1String(spec.name), QLatin1String(spec.icon),
                                      QString::fromUtf8(spec.label), QString::fromUtf8(spec.unit),
                                      spec.help ? QString::fromUtf8(spec.help) : QString(), this);
        // The same stretch and the same small minimum for each column keep the widths equal,
        // whatever the length of a figure.
        grid->addWidget(m_cards[i], 0, i);
        grid->setColumnStretch(i, 1);
        grid->setColumnMinimumWidth(i, 10);
    }
    column->addLayout(grid);

    // Each delivered dictation changes the history: counted again after the delivery, or when next shown.
    auto *deferred = new DeferredRefresh(this, m_sources.delivery, [this] { refresh(); });
    m_sources.observe(this, [deferred] { deferred->request(); });
    // The deferred refresh waits for a change, so the first figures are put in directly.
    refresh();
}

// Needs the source label and all five cards, so it must not run before the constructor has made
// them.
void StatisticsSection::refresh()
{
    const bool signedIn = m_sources.signedIn();
    // The local totals walk the history: only worth it while they are shown.
    HomeStatistics::LocalTotals local;
    if (!signedIn) {
        const HistoryStore &history = m_sources.history;
        local = {history.records().size(), history.totalCharacters(), history.totalDuration(),
                 history.charactersPerMinute()};
    }
    const HomeStatistics::Values values = HomeStatistics::values(signedIn, m_sources.snapshot(), local);
    m_source->setText(values.source);
    for (int i = 0; i < 5; ++i)
        m_cards[i]->setValue(values.cards[i]);
}

// Read back from the widgets rather than computed again, so it tells what is on screen even while
// a refresh is pending.
HomeStatistics::Values StatisticsSection::shown() const
{
    HomeStatistics::Values values;
    values.source = m_source->text();
    for (int i = 0; i < 5; ++i)
        values.cards[i] = m_cards[i]->value();
    return values;
}

// The lambda's copy of sources is a set of references: the account, the stores and the delivery
// object must outlive the card. The connections end with the card, their receiver.
LumoActivityCard *makeActivityCard(HomeStatisticsSources sources, Clock &clock, QWidget *parent,
                                   const QTimeZone &localZone)
{
    auto *card = new LumoActivityCard(clock, LumoActivityCard::Inputs(), parent);
    auto update = [card, sources, localZone] {
        card->setInputs(HomeStatistics::activityInputs(sources.signedIn(), sources.snapshot(),
                                                       sources.history.records(), localZone));
    };
    auto *deferred = new DeferredRefresh(card, sources.delivery, update);
    sources.observe(card, [deferred] { deferred->request(); });
    update();
    return card;
}

#include "moc_StatisticsSection.cpp"
