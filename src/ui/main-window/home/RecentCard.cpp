/*
 * Builds the home page's list of recent dictations inside a column layout supplied by the caller.
 * The fill function adds a header, then either a hint for an empty history or at most four rows
 * with dividers. A row takes its time, badge and text from the record once, in its constructor,
 * and keeps no link to it. Because fill only appends, showing a changed history means emptying the
 * column before calling it again.
 */
#include "ui/main-window/home/RecentCard.h"

#include "support/ChineseDates.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/RoundedOutline.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/components/TailElidedLabel.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QToolButton>

using HistoryFormat::setInk;
using HistoryFormat::tertiaryColor;

namespace {

const QString kRecentName = QStringLiteral("quillon.home.");

// The application's name in capitals on a small rounded tag.
class AppBadge final : public QLabel {
public:
    AppBadge(const QString &name, QWidget *parent)
        : QLabel(name.toUpper(), parent)
    {
        setObjectName(kRecentName + QStringLiteral("recentApp"));
        setFont(monospacedFont(9, QFont::DemiBold));
        setInk(this, secondaryColor(parent));
        setContentsMargins(6, 3, 6, 3);
        // Fixed in both directions, the tag stays at its size hint, text plus margins, and leaves
        // the row's spare width to the dictated text.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        paintRoundedOutline(painter, this, 5, 0.06, 0.12);
        // The painter has to end before the base class draws the text, because QLabel opens its
        // own painter on this widget and Qt allows only one active painter per device.
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

RecentRow::RecentRow(const DictationRecord &record, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kRecentName + QStringLiteral("recentRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(14);
    auto *time = new QLabel(timeText(record.date), this);
    time->setObjectName(kRecentName + QStringLiteral("recentTime"));
    time->setFont(monospacedFont(12));
    setInk(time, tertiaryColor(this));
    // One width for the times makes whatever follows them start at the same place in each row.
    time->setFixedWidth(48);
    row->addWidget(time);
    // A missing name and an empty one are treated alike: no tag is added and the text moves up to
    // the time.
    if (record.appName && !record.appName->isEmpty())
        row->addWidget(new AppBadge(*record.appName, this));
    // Section 0 is what precedes the first separator: "a\r\nb" gives "a", a text without a break
    // comes back whole, and one that starts with a break gives an empty line.
    const QString firstLine =
        record.renderText.section(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]")), 0, 0);
    auto *text = new TailElidedLabel(firstLine, this);
    text->setObjectName(kRecentName + QStringLiteral("recentText"));
    text->setFont(textFont(13));
    setInk(text, primaryColor(this));
    row->addWidget(text, 1);
}

QString RecentRow::timeText(const QDateTime &date)
{
    return ChineseDates::shortTime(date);
}

namespace RecentCard {

QList<DictationRecord> shownRecords(const QList<DictationRecord> &records)
{
    // Four records and five both give four rows. The cut keeps the front of the list, so callers
    // must pass the newest first.
    return records.size() < 5 ? records : records.mid(0, 4);
}

QString emptyHint(bool microphoneConnected, bool hasChord)
{
    // With neither microphone nor chord, the hint still names the device's key.
    return !microphoneConnected && hasChord ? QStringLiteral("还没有听写记录，按一下已设置的快捷键，说点什么试试。")
                                            : QStringLiteral("还没有听写记录，点按设备语音键，说点什么试试。");
}

void fill(QBoxLayout *column, const QList<DictationRecord> &records, bool microphoneConnected, bool hasChord,
          std::function<void()> onShowAll)
{
    // The column must already be installed on a widget: that widget becomes the parent of what is
    // created here, the source of its colors and the context of the click connection.
    QWidget *parent = column->parentWidget();
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 12, 14, 12);
    auto *title = new QLabel(QStringLiteral("最近听写"), parent);
    title->setFont(textFont(14, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch();
    if (!records.isEmpty()) {
        auto *showAll = new QToolButton(parent);
        showAll->setObjectName(kRecentName + QStringLiteral("showAllHistory"));
        showAll->setText(QStringLiteral("查看全部"));
        setSymbolIcon(showAll, QStringLiteral("arrow.right"), secondaryColor(parent));
        setSymbolIconSize(showAll, 12);
        // The arrow follows the text.
        showAll->setLayoutDirection(Qt::RightToLeft);
        showAll->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        showAll->setAutoRaise(true);
        showAll->setFont(textFont(12));
        setPaletteInk(showAll, QPalette::ButtonText, secondaryColor(parent));
        // With the parent as context, the connection ends when the parent is destroyed. The
        // callback must be callable, since a click invokes it unchecked.
        QObject::connect(showAll, &QToolButton::clicked, parent, std::move(onShowAll));
        header->addWidget(showAll);
    }
    column->addLayout(header);
    if (records.isEmpty()) {
        auto *hint = new QLabel(emptyHint(microphoneConnected, hasChord), parent);
        hint->setObjectName(kRecentName + QStringLiteral("recentEmpty"));
        hint->setFont(textFont(13));
        setInk(hint, secondaryColor(parent));
        hint->setWordWrap(true);
        hint->setContentsMargins(14, 0, 14, 14);
        column->addWidget(hint);
        return;
    }
    for (const DictationRecord &record : shownRecords(records)) {
        // A divider precedes each row, the first included, so it also separates the header from
        // the list.
        QWidget *line = hairlineDivider(0.1 * 0.4, parent);
        line->setObjectName(kRecentName + QStringLiteral("recentDivider"));
        column->addWidget(line);
        column->addWidget(new RecentRow(record, parent));
    }
}

} // namespace RecentCard

#include "moc_RecentCard.cpp"
