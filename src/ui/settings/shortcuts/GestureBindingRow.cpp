/*
 * Draws the gesture table's rows and the popup in which a gesture is chosen. A row shows what
 * setGesture() last gave it; its two buttons only call the functions passed in, and the new state
 * comes back through setGesture(). GesturePicker works the same way: it builds its cells from the
 * map handed to it, passes a click to onPick and emits closed() when it is hidden. Hovering and
 * gesture changes both end in GestureBindingRow::refresh(), which derives the row's changing parts
 * from m_gesture and m_hovering.
 */
#include "ui/settings/shortcuts/GestureBindingRow.h"

#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeviceKeyMark.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/components/SymbolButton.h"
#include "ui/settings/ControlTexts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The padding of both sides together: the label layout takes 6 at each end, and the button is 96 +
// 12 = 108 wide.
constexpr int kButtonPadding = 12;
constexpr int kCellRadius = 10;

// The short name goes into the cells' object names, and GesturePicker::cell() finds them by it, so
// both have to build the name the same way.
QString gestureName(DeviceGesture gesture)
{
    // "device.action.key1Tap" → "key1Tap"
    return toString(gesture).section(QLatin1Char('.'), -1);
}

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    return styledLabel(text, textFont(TextStyle::caption), secondaryColor(parent), parent);
}

} // namespace

TableHeader::TableHeader(int trailingInset, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tableHeader"));
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, trailingInset, 2);
    line->addWidget(captionLabel(QStringLiteral("功能"), this), 0, Qt::AlignVCenter);
    // The spacer pushes the second heading to the right and keeps at least 12 between the two.
    line->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    line->addWidget(captionLabel(QStringLiteral("触发方式"), this), 0, Qt::AlignVCenter);
}

// The button's own text stays empty because paintEvent() draws everything, so the accessible name
// has to be set explicitly.
GestureCell::GestureCell(DeviceGesture gesture, bool selected, std::optional<DeviceAction> takenBy, QWidget *parent)
    : QAbstractButton(parent)
    , m_gesture(gesture)
    , m_selected(selected)
    , m_takenBy(takenBy)
{
    setObjectName(QStringLiteral("quillon.shortcuts.picker.") + gestureName(gesture));
    setAccessibleName(DeviceKeyBindings::spokenLabel(gesture));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kSize);
}

QString GestureCell::caption() const
{
    return m_takenBy ? QStringLiteral("现为 ") + title(*m_takenBy) : QStringLiteral(" ");
}

void GestureCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = primaryColor(this);
    const qreal stroke = m_selected ? 1.5 : 1.0;
    // A pen is centred on its path, so the frame is drawn in by half the stroke, 0.75 for the
    // selected cell's 1.5. Otherwise the outer half of the outline would be clipped at the
    // widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p.setPen(QPen(withOpacity(ink, m_selected ? 0.55 : 0.12), stroke));
    p.setBrush(withOpacity(ink, m_selected ? 0.08 : 0.02));
    p.drawRoundedRect(frame, kCellRadius, kCellRadius);

    const QFont pressFont = textFont(11);
    const QFont captionFont = textFont(9);
    const int pressHeight = QFontMetrics(pressFont).height();
    const int captionHeight = QFontMetrics(captionFont).height();
    constexpr int kGlyph = 20;
    constexpr int kSpacing = 3;
    // The glyph and both text lines are centred as one block. With text heights of 14 and 11 the
    // block is 20 + 3 + 14 + 3 + 11 = 51, and y starts at (66 - 51) / 2 = 7.
    const int total = kGlyph + kSpacing + pressHeight + kSpacing + captionHeight;
    int y = (height() - total) / 2;

    const QRectF glyphFrame((width() - kGlyph) / 2.0, y, kGlyph, kGlyph);
    // The glyph is rendered at its fitted size for the screen's pixel ratio, so that it need not
    // be scaled up on a high-density display.
    p.drawImage(DeviceKeyMark::fittedRect(DeviceKeyBindings::gestureKey(m_gesture), glyphFrame),
                DeviceKeyMark::render(
                    DeviceKeyBindings::gestureKey(m_gesture),
                    DeviceKeyMark::fittedRect(DeviceKeyBindings::gestureKey(m_gesture), glyphFrame).size().toSize(),
                    ink, devicePixelRatioF()));
    y += kGlyph + kSpacing;
    p.setPen(ink);
    p.setFont(pressFont);
    p.drawText(QRect(0, y, width(), pressHeight), Qt::AlignCenter, DeviceKeyBindings::pressLabel(m_gesture));
    y += pressHeight + kSpacing;
    p.setPen(secondaryColor(this));
    p.setFont(captionFont);
    // The action's title can be longer than the cell; the text is cut with an ellipsis at 104 - 8
    // = 96, which leaves 4 free on each side.
    const QString line = QFontMetrics(captionFont).elidedText(caption(), Qt::ElideRight, width() - 8);
    p.drawText(QRect(0, y, width(), captionHeight), Qt::AlignCenter, line);
}

// As a Qt::Popup this is a window of its own that Qt closes on a click outside it, even though it
// has a parent widget.
GesturePicker::GesturePicker(DeviceAction action, std::optional<DeviceGesture> current,
                             const DeviceKeyBindings::GestureMap &map, std::function<void(DeviceGesture)> onPick,
                             QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_action(action)
{
    setObjectName(QStringLiteral("quillon.shortcuts.picker"));
    // The object deletes itself after closing, so whoever keeps a pointer to it needs one that
    // notices, like the card's QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto *heading = styledLabel(QStringLiteral("「") + title(action) + QStringLiteral("」的触发方式"),
                                textFont(12, QFont::DemiBold), primaryColor(this), this);
    heading->setObjectName(QStringLiteral("quillon.shortcuts.picker.title"));
    column->addWidget(heading);

    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    // Each point is (column, row), while addWidget() takes the row first; hence y before x below.
    // key2Tap at {1, 0} lands in row 0, column 1.
    const std::pair<DeviceGesture, QPoint> places[] = {{DeviceGesture::key1Tap, {0, 0}},
                                                       {DeviceGesture::key2Tap, {1, 0}},
                                                       {DeviceGesture::key1Hold, {0, 1}},
                                                       {DeviceGesture::key2Hold, {1, 1}}};
    for (const auto &[gesture, place] : places) {
        const DeviceAction holder = map.value(gesture, DeviceAction::none);
        // Only a gesture held by a different action counts as taken. The action's own gestures and
        // unbound ones get the blank caption.
        const bool taken = holder != DeviceAction::none && holder != action;
        auto *cell = new GestureCell(gesture, current == gesture, taken ? std::optional(holder) : std::nullopt, this);
        // Each cell keeps its own copy of onPick, which outlives the constructor's parameter. A
        // click does not close the popup; that is left to onPick.
        connect(cell, &QAbstractButton::clicked, this, [onPick, gesture = gesture] { onPick(gesture); });
        grid->addWidget(cell, place.y(), place.x(), Qt::AlignCenter);
    }
    column->addLayout(grid);
}

// The search is by type and name, so the heading, whose name has the same prefix, cannot match.
GestureCell *GesturePicker::cell(DeviceGesture gesture) const
{
    return findChild<GestureCell *>(QStringLiteral("quillon.shortcuts.picker.") + gestureName(gesture));
}

// Both close() and Qt's own dismissal of a popup hide the widget, so one signal from here covers
// them.
void GesturePicker::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

// Builds the fixed parts once and leaves those that depend on the gesture to refresh(). The action
// never changes for a row, so its title, tooltip and object names are set here only.
GestureBindingRow::GestureBindingRow(DeviceAction action, std::function<void()> onOpen, std::function<void()> onClear,
                                     QWidget *parent)
    : QWidget(parent)
    , m_action(action)
{
    setObjectName(QStringLiteral("quillon.shortcuts.deviceRow.") + toString(action));
    setFixedHeight(kHeight);
    setToolTip(detail(action));
    setAttribute(Qt::WA_Hover);

    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    QLabel *symbol = symbolLabel(symbolName(action), primaryColor(this), 14, this);
    fitToSymbol(symbol, 18, 14);
    symbol->setAlignment(Qt::AlignCenter);
    line->addWidget(symbol, 0, Qt::AlignVCenter);
    line->addWidget(styledLabel(title(action), textFont(TextStyle::body), primaryColor(this), this), 0,
                    Qt::AlignVCenter);
    line->addStretch();

    m_button = new QPushButton(this);
    // In a dialog, an auto-default button could be triggered by Return; this one opens only when
    // it is activated itself.
    m_button->setAutoDefault(false);
    m_button->setFixedWidth(kButtonLabelWidth + kButtonPadding);
    const QString hint = detail(action) + QStringLiteral("。打开触发方式选择；选择已被占用的手势会替换原有绑定。");
    describeControl(m_button, QStringLiteral("quillon.shortcuts.device.") + toString(action),
                    title(action) + QStringLiteral("的设备按键"), hint);
    // The button has no text of its own. Key glyph, press label and chevron are child widgets in a
    // layout inside it, with stretches at both ends to centre them.
    auto *label = new QHBoxLayout(m_button);
    label->setContentsMargins(kButtonPadding / 2, 0, kButtonPadding / 2, 0);
    label->setSpacing(5);
    label->addStretch();
    // key1 is just a starting value; refresh() replaces the mark when the gesture belongs to the
    // other key and hides it when there is no gesture.
    m_buttonKey = new DeviceKeyMark(DeviceKey::key1, m_button);
    m_buttonKey->setFixedSize(14, 14);
    label->addWidget(m_buttonKey, 0, Qt::AlignVCenter);
    m_buttonText = new QLabel(m_button);
    m_buttonText->setTextFormat(Qt::PlainText);
    m_buttonText->setFont(textFont(TextStyle::body));
    label->addWidget(m_buttonText, 0, Qt::AlignVCenter);
    label->addWidget(symbolLabel(QStringLiteral("chevron.down"), secondaryColor(this), 9, m_button), 0,
                     Qt::AlignVCenter);
    label->addStretch();
    // The children lie on top of the button and would otherwise be the targets of the mouse
    // events. Marks created later in refresh() need the same attribute.
    for (QWidget *child : m_button->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_button, &QPushButton::clicked, this, [onOpen] { onOpen(); });
    line->addWidget(m_button, 0, Qt::AlignVCenter);

    m_clear = new SymbolButton(QStringLiteral("xmark.circle.fill"), kClearWidth, this);
    describeControl(m_clear, QStringLiteral("quillon.shortcuts.device.") + toString(action) + QStringLiteral(".clear"),
                    QStringLiteral("取消") + title(action) + QStringLiteral("的设备按键"),
                    QStringLiteral("立即解除这项功能的设备按键绑定。"));
    connect(m_clear, &QAbstractButton::clicked, this, [onClear] { onClear(); });
    line->addWidget(m_clear, 0, Qt::AlignVCenter);
    refresh();
}

void GestureBindingRow::setGesture(std::optional<DeviceGesture> gesture)
{
    if (m_gesture == gesture)
        return;
    m_gesture = gesture;
    refresh();
}

QString GestureBindingRow::buttonText() const
{
    return m_buttonText->text();
}

void GestureBindingRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovering = true;
    refresh();
}

void GestureBindingRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
    refresh();
}

// Can be called at any time after the constructor has created the buttons, since it works from the
// current members and not from what changed.
void GestureBindingRow::refresh()
{
    if (m_gesture) {
        const DeviceKey key = DeviceKeyBindings::gestureKey(*m_gesture);
        // Tap and hold of one key share a glyph, so going from key1Tap to key1Hold keeps the mark
        // and changes only the text.
        if (m_buttonKey->key() != key) {
            // The glyph is fixed per widget; a key change swaps it in place.
            auto *mark = new DeviceKeyMark(key, m_button);
            mark->setFixedSize(14, 14);
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_button->layout()->replaceWidget(m_buttonKey, mark);
            delete m_buttonKey;
            m_buttonKey = mark;
        }
    }
    // Also shows a mark that was just swapped in, as a child added to a visible parent stays
    // hidden until it is shown. With no gesture the old mark stays in place, hidden.
    m_buttonKey->setVisible(m_gesture.has_value());
    m_buttonText->setText(m_gesture ? DeviceKeyBindings::pressLabel(*m_gesture) : QStringLiteral("未设置"));
    setPaletteInk(m_buttonText, QPalette::WindowText, m_gesture ? primaryColor(this) : secondaryColor(this));
    m_button->setProperty("accessibleValue",
                          m_gesture ? DeviceKeyBindings::spokenLabel(*m_gesture) : QStringLiteral("未设置"));

    m_clear->setEnabled(m_gesture.has_value());
    // Opacity is used because a hidden widget gives up its place in the layout: the gesture button
    // would move right by 16 + 10 = 26 whenever the pointer left the row, and no longer line up
    // with the heading.
    m_clear->setOpacity(m_hovering && m_gesture ? 1.0 : 0.0);
}

#include "moc_GestureBindingRow.cpp"
