/*
 * Draws one sidebar row by hand and describes it to assistive technologies. The selected and hover
 * flags drive the painting; setSelected also refreshes the accessible value and announces the
 * change, while hover only repaints. An accessibility factory, installed by the first row built,
 * wraps each row in an interface that reads the selection and the value from the row itself. Mouse
 * clicks and the accessible press action both end in the button's clicked signal.
 */
#include "ui/main-window/SidebarItem.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/PageTitles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kItemPadX = 11;
constexpr int kItemPadY = 9;
constexpr int kSymbolFrame = 20;
constexpr int kItemSymbolSize = 15;
constexpr int kItemSpacing = 11;
// The dynamic property that carries the value text: the row writes it, SidebarItemAccessible reads
// it back. Both sides must use the same name.
const char *const kValueProperty = "accessibleValue";

// What assistive technologies read of a row: a button with the page's title, the hint, the value text and the
// selected state.
class SidebarItemAccessible final : public QAccessibleWidget {
public:
    explicit SidebarItemAccessible(SidebarItem *item)
        : QAccessibleWidget(item, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return widget()->property(kValueProperty).toString();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<const SidebarItem *>(widget())->isSelected();
        return s;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &actionName) override
    {
        // Goes through click(), so the press emits clicked as a mouse click does, and a disabled
        // row ignores it.
        if (actionName == pressAction())
            static_cast<SidebarItem *>(widget())->click();
    }
};

// Qt offers the factory objects of other classes too; null leaves those to the other factories.
QAccessibleInterface *sidebarItemFactory(const QString &, QObject *object)
{
    if (auto *item = qobject_cast<SidebarItem *>(object))
        return new SidebarItemAccessible(item);
    return nullptr;
}

QFont titleFont(bool selected)
{
    return textFont(14, selected ? QFont::DemiBold : QFont::Normal);
}

} // namespace

SidebarItem::SidebarItem(MainPage page, QWidget *parent)
    : QAbstractButton(parent)
    , m_page(page)
{
    // A static local runs its initializer once per process, however many rows are built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sidebarItemFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled)

    setObjectName(QStringLiteral("quillon.navigation.") + toString(page));
    setText(title(page));
    setAccessibleName(title(page));
    const QString hint = QStringLiteral("打开 Quillon 的") + title(page) + QStringLiteral("页面。");
    setAccessibleDescription(hint);
    setToolTip(hint);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Set here because setSelected(false) on a new row returns early and would leave the value
    // empty.
    setProperty(kValueProperty, QStringLiteral("未选中"));
}

void SidebarItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    setProperty(kValueProperty, selected ? QStringLiteral("当前页面") : QStringLiteral("未选中"));
    updateGeometry();
    update();
    // The event says which state changed, not its new value. Readers then ask state(), so
    // m_selected and the value text have to be up to date before it is sent.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QSize SidebarItem::sizeHint() const
{
    // Measured in the weight now drawn: the semi-bold title of a selected row may be wider, which
    // is why setSelected calls updateGeometry. With a frame of 20 and a lower font, the row is 20
    // + 2 * 9 = 38 high and 11 + 20 + 11 + 11 = 53 wide plus the title.
    const QFontMetrics metrics(titleFont(m_selected));
    const int frame = IconRegistry::scaledSize(kSymbolFrame);
    const int content = std::max(metrics.height(), frame);
    return {kItemPadX * 2 + frame + kItemSpacing + metrics.horizontalAdvance(text()), content + kItemPadY * 2};
}

void SidebarItem::setHover(bool hover)
{
    if (m_hover == hover)
        return;
    m_hover = hover;
    update();
}

void SidebarItem::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHover(true);
}

void SidebarItem::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHover(false);
}

void SidebarItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = primaryColor(this);
    QPainterPath shape;
    // Half a pixel in on each side, so the one-pixel outline is centred on whole pixels and is not
    // cut off at the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    // Selection wins over hover: the current row looks the same under the pointer.
    if (m_selected) {
        painter.fillPath(shape, controlBackground(this));
        painter.setPen(QPen(withAlpha(ink, 0.1), 1));
        painter.drawPath(shape);
    } else if (m_hover) {
        painter.fillPath(shape, withAlpha(ink, 0.05));
    }

    const QColor content = m_selected ? ink : secondaryColor(this);
    const int middle = height() / 2;
    // The symbol stands beside the title and grows with it when the desktop's font is larger.
    const int frame = IconRegistry::scaledSize(kSymbolFrame);
    const int size = IconRegistry::scaledSize(kItemSymbolSize);
    const QRect symbolFrame(kItemPadX, middle - frame / 2, frame, frame);
    const QPixmap symbol = IconRegistry::icon(symbolName(m_page), content).pixmap(size, size);
    // In logical pixels: on a high-density screen the pixmap may hold more pixels than it covers.
    const QSize drawn = symbol.deviceIndependentSize().toSize();
    // QRect::center() rounds down for an even frame, and the + 1 makes up for it. A frame of 20 at
    // x 11 has its centre at 20, so a symbol 15 wide starts at 20 - 7 + 1 = 14, with 3 pixels free
    // on the left and 2 on the right.
    painter.drawPixmap(QRect(QPoint(symbolFrame.center().x() - drawn.width() / 2 + 1,
                                    symbolFrame.center().y() - drawn.height() / 2 + 1),
                             drawn),
                       symbol);
    painter.setFont(titleFont(m_selected));
    painter.setPen(content);
    const int textX = kItemPadX + frame + kItemSpacing;
    // The title gets what the symbol and padding leave: in a row 200 wide with a frame of 20, it
    // starts at 42 and has 147 pixels before it is elided.
    painter.drawText(QRect(textX, 0, width() - textX - kItemPadX, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - textX - kItemPadX));
}

#include "moc_SidebarItem.cpp"
