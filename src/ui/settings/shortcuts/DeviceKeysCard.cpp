/*
 * Lays out the device card and keeps its table in step with the settings. An edit takes a round
 * trip: a row's callback opens a picker or clears, the pick writes through DeviceKeyBindings, and
 * the settings' changed signal leads to refreshBindings(), which reads the bindings again and
 * updates the rows. m_editing and m_picker describe one open picker and have to change together,
 * which setEditing() and pickerClosed() see to. The columns are positioned by hand, without a
 * layout, so their height depends on the width given.
 */
#include "ui/settings/shortcuts/DeviceKeysCard.h"

#include "dictation/AppController.h"
#include "speech/SpeakerMode.h"
#include "support/Settings.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeviceKeyDiagram.h"
#include "ui/main-window/components/DeviceKeyMark.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/SettingsSection.h"
#include "ui/settings/shortcuts/GestureBindingRow.h"
#include "ui/settings/shortcuts/KeyedRows.h"
#include "ui/settings/shortcuts/SpeakerModeTable.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The green dot of the connection badge.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(7, 7);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(52, 199, 89));
        p.drawEllipse(QRectF(rect()));
    }
};

QWidget *connectionBadge()
{
    auto *badge = new QWidget;
    badge->setObjectName(QStringLiteral("quillon.shortcuts.deviceConnected"));
    auto *line = new QHBoxLayout(badge);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(new StatusDot(badge), 0, Qt::AlignVCenter);
    line->addWidget(styledLabel(QStringLiteral("已连接"), textFont(TextStyle::caption), secondaryColor(badge), badge),
                    0, Qt::AlignVCenter);
    return badge;
}

} // namespace

TwoColumnArrangement::TwoColumnArrangement(QWidget *left, QWidget *right, QWidget *parent)
    : QWidget(parent)
    , m_left(left)
    , m_right(right)
{
    setObjectName(QStringLiteral("quillon.shortcuts.deviceColumns"));
    m_left->setParent(this);
    m_right->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// With 456 or more (132 + 24 + 300) the columns stand side by side: 456 leaves 300 for the right
// one, 700 would leave 544 and is cut to 480. At 455 they are stacked and the right column gets
// all 455. The lower bound of 1 keeps the result positive for a widget that has no width yet.
int TwoColumnArrangement::rightWidth(int width) const
{
    const int room = sideBySide(width) ? width - kLeftWidth - kGap : width;
    return qBound(1, room, kRightMaximum);
}

// Columns with wrapping text grow taller as they get narrower, so the height is asked for the real
// width where the widget supports it; the size hint serves the others.
int TwoColumnArrangement::heightAt(const QWidget *widget, int width)
{
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

// Has to use the same widths and spacings as arrange(), or the parent reserves a height that the
// columns do not fill or overrun. The left column is measured at its fixed width in both
// arrangements.
int TwoColumnArrangement::heightForWidth(int width) const
{
    const int left = heightAt(m_left, kLeftWidth);
    const int right = heightAt(m_right, rightWidth(width));
    return sideBySide(width) ? qMax(left, right) : left + kStackedSpacing + right;
}

// Prefers both columns at full width: 132 + 24 + 480 = 636.
QSize TwoColumnArrangement::sizeHint() const
{
    const int width = kLeftWidth + kGap + kRightMaximum;
    return {width, heightForWidth(width)};
}

QSize TwoColumnArrangement::minimumSizeHint() const
{
    // The stacked arrangement is the narrow one; it must stay reachable, so the minimum never demands the side by
    // side width.
    const int width = qMax(kLeftWidth, kRightMinimum);
    // The width is max(132, 300) = 300, below the 456 needed for two columns, so this is the
    // stacked height.
    return {width, heightForWidth(width)};
}

bool TwoColumnArrangement::event(QEvent *event)
{
    // A column changed its size (rows added, the legend switched): measure again.
    if (event->type() == QEvent::LayoutRequest) {
        // updateGeometry() tells the parent that the wanted height changed. arrange() is still
        // called directly, because no resize event follows if the parent keeps this widget's size.
        updateGeometry();
        arrange();
    }
    return QWidget::event(event);
}

void TwoColumnArrangement::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void TwoColumnArrangement::arrange()
{
    const int w = width();
    const int right = rightWidth(w);
    const int leftHeight = heightAt(m_left, kLeftWidth);
    m_left->setGeometry(0, 0, kLeftWidth, leftHeight);
    if (sideBySide(w))
        m_right->setGeometry(kLeftWidth + kGap, 0, right, heightAt(m_right, right));
    else
        m_right->setGeometry(0, leftHeight + kStackedSpacing, right, heightAt(m_right, right));
}

// The columns come first: refreshBindings() and showMode() at the end use the rows layout, the
// note, the mode buttons and both tables, which buildRight() creates.
DeviceKeysCard::DeviceKeysCard(AppController &controller, Settings &settings, QWidget *parent)
    : SettingsCard(QStringLiteral("设备按键"), connectionBadge(), nullptr, parent)
    , m_controller(&controller)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("quillon.shortcuts.deviceCard"));
    // C++ leaves open which of the two builders runs first, so neither may use what the other
    // creates.
    m_arrangement = new TwoColumnArrangement(buildLeft(), buildRight(), this);
    // The cast is unchecked and relies on the base card's layout being a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->addWidget(m_arrangement);

    // Other settings change too; only a key that names a gesture can alter the table.
    connect(&settings, &Settings::changed, this, [this](const QString &key) {
        if (deviceGestureFromString(key))
            refreshBindings();
    });
    refreshBindings();
    showMode();
}

QWidget *DeviceKeysCard::buildLeft()
{
    auto *column = new QWidget;
    auto *items = new QVBoxLayout(column);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(10);
    auto *diagram = new DeviceKeyDiagram(std::nullopt, column);
    diagram->setScale(0.8);
    items->addWidget(diagram, 0, Qt::AlignHCenter);
    QLabel *power = styledLabel(QStringLiteral("电源键\n长按开关机 · 双击换绑"), textFont(TextStyle::caption2),
                                secondaryColor(column), column);
    power->setAlignment(Qt::AlignHCenter);
    items->addWidget(power, 0, Qt::AlignHCenter);
    // The marks of the diagram and of the gestures below are drawn by an image plugin; without it they are blank.
    if (const auto missing = DeviceKeyMark::missingLibrary()) {
        QLabel *marks = styledLabel(QStringLiteral("按键图标无法显示：") + *missing, textFont(TextStyle::caption2),
                                    warningColor(), column);
        marks->setObjectName(QStringLiteral("quillon.shortcuts.deviceKeyMarksMissing"));
        marks->setWordWrap(true);
        items->addWidget(marks);
    }
    items->addStretch();
    return column;
}

QWidget *DeviceKeysCard::buildRight()
{
    auto *column = new QWidget;
    auto *items = new QVBoxLayout(column);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(12);

    auto *picker = new QWidget(column);
    describeControl(picker, QStringLiteral("quillon.shortcuts.deviceModePreview"), QStringLiteral("设备按键说明模式"),
                    QStringLiteral("切换查看标准或演讲模式的按键说明，不会切换实际输入模式。"));
    // The standard mode is segment 0, the speaker's 1.
    m_modes = SettingsSection::segments(
        picker, {{QStringLiteral("quillon.shortcuts.deviceModePreview.standard"), QStringLiteral("标准模式")},
                 {QStringLiteral("quillon.shortcuts.deviceModePreview.speaker"), QStringLiteral("演讲者模式")}});
    // idClicked comes from clicks, not from setChecked(), so showMode() can set the checked
    // segment without calling back in here.
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) { setSpeakerMode(id == 1); });
    items->addWidget(picker, 0, Qt::AlignLeft);

    m_speakerTable = new SpeakerModeTable(column);
    items->addWidget(m_speakerTable);

    m_bindingTable = new QWidget(column);
    m_bindingTable->setObjectName(QStringLiteral("quillon.shortcuts.bindingTable"));
    auto *table = new QVBoxLayout(m_bindingTable);
    table->setContentsMargins(0, 0, 0, 0);
    table->setSpacing(2);
    // The inset is the clear button's 16 plus the row's spacing of 10, so the right heading ends
    // where the gesture buttons end, 26 before the edge.
    table->addWidget(new TableHeader(GestureBindingRow::kClearWidth + 10, m_bindingTable));
    // The rows have a layout of their own between the header and the note, so refreshBindings()
    // and rows() deal with rows alone.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    table->addLayout(m_rowsLayout);
    m_note = styledLabel(DeviceKeyBindings::starKeyNote(), textFont(TextStyle::caption), secondaryColor(column),
                         m_bindingTable);
    m_note->setObjectName(QStringLiteral("quillon.shortcuts.starKeyNote"));
    m_note->setWordWrap(true);
    m_note->setContentsMargins(0, 8, 0, 0);
    table->addWidget(m_note);
    items->addWidget(m_bindingTable);
    items->addStretch();
    return column;
}

DeviceKeyBindings::GestureMap DeviceKeysCard::map() const
{
    return DeviceKeyBindings::map(m_settings);
}

QList<DeviceAction> DeviceKeysCard::actions() const
{
    return DeviceKeyBindings::actions(map());
}

// Writes the settings and touches no row; the table follows through the changed signal connected
// in the constructor.
void DeviceKeysCard::bind(DeviceAction action, DeviceGesture gesture)
{
    DeviceKeyBindings::bind(m_settings, action, gesture);
}

void DeviceKeysCard::clear(DeviceAction action)
{
    DeviceKeyBindings::clear(m_settings, action);
}

// Taken from the layout because m_rows is sorted by the action's enum value, not by table
// position.
QList<GestureBindingRow *> DeviceKeysCard::rows() const
{
    return rowsOf<GestureBindingRow>(m_rowsLayout);
}

// Ends the current editing, then opens a picker under the action's row. Passing nullopt only
// closes. Asking for the action already being edited changes nothing, so its picker stays as it
// is.
void DeviceKeysCard::setEditing(std::optional<DeviceAction> action)
{
    if (m_editing == action)
        return;
    if (m_picker) {
        // Closed by us: its closing must not clear the editing being set.
        GesturePicker *open = m_picker;
        m_picker = nullptr;
        open->close();
    }
    m_editing = action;
    // An action without a row has no button to attach a picker to, so the request ends with
    // nothing being edited.
    GestureBindingRow *row = action ? m_rows.value(*action) : nullptr;
    if (!row) {
        m_editing.reset();
        return;
    }
    const DeviceAction chosen = *action;
    // The picker reports a pick through this callback and does not close itself: the binding is
    // written first, then ending the editing closes it. The action is captured by value since the
    // callback outlives this call.
    auto *picker = new GesturePicker(
        chosen, row->gesture(), map(),
        [this, chosen](DeviceGesture gesture) {
            bind(chosen, gesture);
            setEditing(std::nullopt);
        },
        row);
    m_picker = picker;
    connect(picker, &GesturePicker::closed, this, [this, picker] { pickerClosed(picker); });
    // The popup needs its final size before it is placed, as its width goes into the centring.
    picker->adjustSize();
    QPushButton *button = row->gestureButton();
    // A popup is positioned in screen coordinates although the row is its parent. It is centred
    // below the button: for a button 108 wide and a picker 250 wide, 54 - 125 = -71, so it starts
    // 71 to the left of the button.
    const QPoint below = button->mapToGlobal(QPoint(button->width() / 2 - picker->width() / 2, button->height()));
    picker->move(below);
    picker->show();
}

// When setEditing() closes a picker it drops m_picker first, so the signal of that picker fails
// the comparison here and cannot wipe the editing that is about to start.
void DeviceKeysCard::pickerClosed(GesturePicker *picker)
{
    // Dismissed from outside (a click elsewhere, Escape): nothing is being edited any more.
    if (m_picker == picker) {
        m_picker = nullptr;
        m_editing.reset();
    }
}

void DeviceKeysCard::setSpeakerMode(bool speakerMode)
{
    m_speakerMode = speakerMode;
    showMode();
}

void DeviceKeysCard::showEvent(QShowEvent *event)
{
    SettingsCard::showEvent(event);
    // Each showing starts on the mode the device is in; later phase changes are not followed.
    if (m_controller)
        setSpeakerMode(m_controller->speaker().phase() != SpeakerMode::Phase::off);
}

void DeviceKeysCard::showMode()
{
    m_modes->button(m_speakerMode ? 1 : 0)->setChecked(true);
    m_speakerTable->setVisible(m_speakerMode);
    m_bindingTable->setVisible(!m_speakerMode);
    // The legend hides the rows, and with them the button the picker belongs to, so editing ends
    // here. Without an open picker the call returns at once.
    if (m_speakerMode)
        setEditing(std::nullopt);
}

void DeviceKeysCard::refreshBindings()
{
    // One snapshot serves the row list, the gestures and the note, so they cannot disagree within
    // a refresh.
    const DeviceKeyBindings::GestureMap current = map();
    const QList<DeviceAction> wanted = DeviceKeyBindings::actions(current);
    // An action outside the fixed rows drops out of the list when its last gesture goes. Its
    // picker is a child of the row, so the editing is ended before the rows are rearranged.
    if (m_editing && !wanted.contains(*m_editing))
        setEditing(std::nullopt);
    placeKeyedRows(m_rowsLayout, m_rows, wanted, [this](DeviceAction action) {
        return new GestureBindingRow(
            action, [this, action] { setEditing(action); }, [this, action] { clear(action); }, m_bindingTable);
    });
    // Runs after the placing, because a new row starts without a gesture. Rows whose gesture is
    // unchanged return early from setGesture().
    for (GestureBindingRow *row : std::as_const(m_rows))
        row->setGesture(DeviceKeyBindings::gesture(row->action(), current));
    m_note->setVisible(DeviceKeyBindings::showsStarKeyNote(current));
}

#include "moc_DeviceKeysCard.cpp"
