/*
 * Draws the fixed key assignments of speaker mode as a table, with a description on the left and a
 * gesture chip on the right of each line, and a note below. The table takes its content from the
 * static functions rows and note, so the texts can be read without creating a widget. A chip lays
 * out its key mark and press name as child widgets and paints just the outline itself.
 */
#include "ui/settings/shortcuts/SpeakerModeTable.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeviceKeyMark.h"
#include "ui/main-window/components/RoundedOutline.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/settings/shortcuts/GestureBindingRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

// The list is built at the first call and lives until the program ends, so the reference stays
// valid. Its order is the order on screen.
const QList<SpeakerModeTable::Row> &SpeakerModeTable::rows()
{
    static const QList<Row> table{
        {DeviceKey::key1, DevicePress::hold, QStringLiteral("开始录音 / 再长按结束本段")},
        {DeviceKey::key1, DevicePress::tap, QStringLiteral("演示上一页 / 网页向上翻页")},
        {DeviceKey::key2, DevicePress::tap, QStringLiteral("演示下一页 / 网页向下翻页")},
        {DeviceKey::key2, DevicePress::hold, QStringLiteral("语音命令（录音不中断）")},
    };
    return table;
}

QString SpeakerModeTable::note()
{
    return QStringLiteral(
        "演讲者模式的按键固定，不可自定义；录音中双击电源键无效。在首页「演讲录音」卡片或托盘菜单进出该模式。");
}

SpeakerModeTable::SpeakerModeTable(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("quillon.shortcuts.speakerTable"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new TableHeader(0, this));
    for (const Row &row : rows()) {
        auto *line = new QWidget(this);
        // The same height as a row of gesture bindings, so a change of that constant reaches this
        // table too.
        line->setFixedHeight(GestureBindingRow::kHeight);
        auto *items = new QHBoxLayout(line);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(10);
        items->addWidget(styledLabel(row.description, textFont(TextStyle::body), primaryColor(this), line), 0,
                         Qt::AlignVCenter);
        // At least 12 wide and growing with the table, it pushes the chip to the right edge
        // whatever the length of the description.
        items->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
        items->addWidget(new GestureChip(row.key, row.press, line), 0, Qt::AlignVCenter);
        column->addWidget(line);
    }
    QLabel *legend = styledLabel(note(), textFont(TextStyle::caption), secondaryColor(this), this);
    legend->setObjectName(QStringLiteral("quillon.shortcuts.speakerNote"));
    legend->setWordWrap(true);
    legend->setContentsMargins(0, 8, 0, 0);
    column->addWidget(legend);
}

GestureChip::GestureChip(DeviceKey key, DevicePress press, QWidget *parent)
    : QWidget(parent)
{
    // The key mark is a drawing, so the name puts it into words: the key's label directly followed
    // by 点按 for a tap, or 长按 for any other press.
    setAccessibleName(DeviceKeyMark::label(key) +
                      (press == DevicePress::tap ? QStringLiteral("点按") : QStringLiteral("长按")));
    auto *content = new QHBoxLayout(this);
    content->setContentsMargins(8, 4, 8, 4);
    content->setSpacing(5);
    // This stretch and its twin at the end centre the mark and the text, so chips of one width
    // look even although their labels differ.
    content->addStretch();
    auto *mark = new DeviceKeyMark(key, this);
    mark->setFixedSize(14, 14);
    content->addWidget(mark, 0, Qt::AlignVCenter);
    content->addWidget(styledLabel(press == DevicePress::tap ? QStringLiteral("点按") : QStringLiteral("长按"),
                                   textFont(TextStyle::body), primaryColor(this), this),
                       0, Qt::AlignVCenter);
    content->addStretch();
    // The 16 are the left and right margins of 8 each: 62 + 16 gives 78. Changing the margins
    // above means changing this number as well.
    setFixedWidth(kContentWidth + 16);
}

// Runs before the children are painted, so the outline and its fill lie behind the mark and the
// text.
void GestureChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedOutline(painter, this, 6, 0.06, 0.18);
}

#include "moc_SpeakerModeTable.cpp"
