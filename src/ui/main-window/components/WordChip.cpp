/*
 * Shows one dictionary entry as a painted capsule and turns pointer input on it into callbacks.
 * The constructor copies the entry and builds the child row once; after that only colours, hover
 * state and the press flag change, so a changed entry needs a new chip. Clicks on the capsule, the
 * two buttons and the menu's edit, toggle and delete actions go through later(), which queues the
 * callback, while copying writes to the clipboard at once. Colours follow the palette:
 * paintEvent() reads it on each paint, and applyColors() pushes it into the labels.
 */
#include "ui/main-window/components/WordChip.h"

#include "platform/Clipboard.h"
#include "ui/Fonts.h"
#include "ui/IconRegistry.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/SymbolButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace {

// Scales with textScale() and rounds to whole pixels: 10 at a scale of 1.25 is 12.5 and becomes
// 13. The floor of 1 is there because QFont refuses a pixel size of 0 or less.
QFont fontOfPixelSize(const QFont &base, int pixelSize)
{
    QFont font = withCjkFamily(base);
    font.setPixelSize(std::max(1, int(std::lround(pixelSize * textScale()))));
    return font;
}

// Draws at device pixels, then marks the ratio so the logical size stays the same: size 10 at
// ratio 1.5 is drawn 15 pixels wide and still takes up 10 in the layout.
QPixmap symbolPixmap(const QString &symbol, const QColor &color, int size, qreal ratio)
{
    QPixmap pixmap = IconRegistry::drawSymbol(symbol, color, qRound(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

// The entry and callbacks are held by value, but the clipboard is a reference and must outlive the
// chip.
WordChip::WordChip(const DictEntry &entry, std::function<void()> onToggle, std::function<void()> onEdit,
                   std::function<void()> onDelete, Clipboard &clipboard, QWidget *parent)
    : QWidget(parent)
    , m_entry(entry)
    , m_onToggle(std::move(onToggle))
    , m_onEdit(std::move(onEdit))
    , m_onDelete(std::move(onDelete))
    , m_clipboard(clipboard)
{
    // Set on the chip itself, so the term label made below inherits it.
    setFont(fontOfPixelSize(font(), kTextPixelSize));
    // The size hint is final in both directions: a layout neither stretches nor squeezes a chip.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(m_entry.enabled ? QStringLiteral("点按停用（不再注入润色提示词）") : QStringLiteral("点按启用"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
    row->setSpacing(kItemSpacing);

    // For any other source m_sparkles stays null, which applyColors() checks, as it does for
    // m_hint.
    if (m_entry.source == DictEntry::Source::automatic) {
        m_sparkles = new QLabel(this);
        m_sparkles->setObjectName(QStringLiteral("sparkles"));
        m_sparkles->setFixedSize(kSparklesPixelSize, kSparklesPixelSize);
        m_sparkles->setToolTip(QStringLiteral("由「归纳关键字」自动添加"));
        row->addWidget(m_sparkles, 0, Qt::AlignVCenter);
    }

    // Terms are the user's own text: never let one that looks like markup be rendered as rich text.
    m_term = new QLabel(m_entry.text, this);
    m_term->setObjectName(QStringLiteral("term"));
    m_term->setTextFormat(Qt::PlainText);
    row->addWidget(m_term, 0, Qt::AlignVCenter);

    if (!m_entry.hint.isEmpty()) {
        m_hint = new QLabel(m_entry.hint, this);
        m_hint->setObjectName(QStringLiteral("hint"));
        m_hint->setTextFormat(Qt::PlainText);
        // font() is already the scaled chip font here; only its pixel size is replaced, so the
        // scale is not applied twice.
        m_hint->setFont(fontOfPixelSize(font(), kHintPixelSize));
        row->addWidget(m_hint, 0, Qt::AlignVCenter);
    }

    m_edit = new SymbolButton(QStringLiteral("pencil.circle"), kButtonPixelSize, this);
    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->setToolTip(QStringLiteral("编辑"));
    m_edit->setAccessibleName(QStringLiteral("编辑"));
    connect(m_edit, &QAbstractButton::clicked, this, [this] { later(m_onEdit); });
    row->addWidget(m_edit, 0, Qt::AlignVCenter);

    // Kept in the row while invisible, so the chip never changes size under the pointer.
    m_delete = new SymbolButton(QStringLiteral("xmark.circle.fill"), kButtonPixelSize, this);
    m_delete->setObjectName(QStringLiteral("delete"));
    m_delete->setToolTip(QStringLiteral("删除"));
    m_delete->setAccessibleName(QStringLiteral("删除"));
    m_delete->setOpacity(0);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { later(m_onDelete); });
    row->addWidget(m_delete, 0, Qt::AlignVCenter);

    // Must follow the creation of the labels, since m_term is used there without a null check.
    applyColors();
}

WordChip::~WordChip() = default;

// The queued lambda holds its own copy of the callback, so the function stays alive while it runs
// even if it destroys the chip and the member it was copied from. An empty callback queues
// nothing.
void WordChip::later(const std::function<void()> &callback)
{
    // Delivered to the application object, not to this chip, so the callback may destroy the chip; a chip destroyed
    // before the turn comes reports nothing.
    if (callback)
        QMetaObject::invokeMethod(
            qApp,
            [self = QPointer<WordChip>(this), callback] {
                if (self)
                    callback();
            },
            Qt::QueuedConnection);
}

void WordChip::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    m_delete->setOpacity(hovering ? 1.0 : 0.0);
}

// Sets palettes on the child labels, not on the chip, so the palette change events this causes go
// to the labels and do not lead back here through changeEvent(). The note is secondary in both
// states; the term and the mark follow the enabled flag.
void WordChip::applyColors()
{
    const QColor text = m_entry.enabled ? primaryColor(this) : secondaryColor(this);
    QPalette termPalette = m_term->palette();
    termPalette.setColor(QPalette::WindowText, text);
    m_term->setPalette(termPalette);
    if (m_hint) {
        QPalette hintPalette = m_hint->palette();
        hintPalette.setColor(QPalette::WindowText, secondaryColor(this));
        m_hint->setPalette(hintPalette);
    }
    // The colour is baked into the pixmap, so it has to be drawn again rather than recoloured.
    if (m_sparkles)
        m_sparkles->setPixmap(symbolPixmap(QStringLiteral("sparkles"), text, kSparklesPixelSize, devicePixelRatioF()));
}

// Keeps the corners of the widget's rectangle from acting as the chip. With a height of 24 the
// radius is 12, and the point (1, 1) lies about 15.6 from the corner's centre (12, 12), so it is
// outside.
bool WordChip::onCapsule(QPointF pos) const
{
    const qreal radius = height() / 2.0;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    return capsule.contains(pos);
}

void WordChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen of width 1 is centred on its path; the half-pixel inset keeps the whole stroke inside
    // the widget, where it would otherwise be clipped to half its width.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    const QColor primary = primaryColor(this);
    painter.fillPath(capsule, withAlpha(primary, m_entry.enabled ? kFillOpacityEnabled : kFillOpacityDisabled));
    const QColor stroke = m_entry.enabled ? withAlpha(primary, kStrokeOpacityEnabled)
                                          : withOpacity(secondaryColor(this), kStrokeOpacityDisabled);
    painter.strokePath(capsule, QPen(stroke, 1.0));
}

// Remembers whether a left press began on the capsule. Other presses are left unaccepted, so they
// pass on to the parent widget.
void WordChip::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton && onCapsule(event->position());
    event->setAccepted(m_pressed);
}

void WordChip::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs both press and release on the capsule: dragging off before letting go cancels
    // it, dragging back on restores it.
    const bool click = m_pressed && event->button() == Qt::LeftButton && onCapsule(event->position());
    m_pressed = false;
    if (click)
        later(m_onToggle);
    event->setAccepted(click);
}

// The menu is also a child of the chip. A caller that keeps the returned pointer must let it go
// before the chip is destroyed, or the menu would be deleted twice.
std::unique_ptr<QMenu> WordChip::createContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    connect(menu->addAction(QStringLiteral("编辑…")), &QAction::triggered, this, [this] { later(m_onEdit); });
    connect(menu->addAction(m_entry.enabled ? QStringLiteral("停用") : QStringLiteral("启用")), &QAction::triggered,
            this, [this] { later(m_onToggle); });
    // Not deferred: the owner is not involved, so the chip cannot be destroyed by this action.
    // Only the term is copied, without its note.
    connect(menu->addAction(QStringLiteral("复制词条")), &QAction::triggered, this,
            [this] { m_clipboard.writeText(m_entry.text); });
    menu->addSeparator();
    QAction *remove = menu->addAction(IconRegistry::icon(QStringLiteral("exclamationmark.triangle"), Qt::red),
                                      QStringLiteral("删除"));
    connect(remove, &QAction::triggered, this, [this] { later(m_onDelete); });
    return menu;
}

void WordChip::contextMenuEvent(QContextMenuEvent *event)
{
    // A popup rather than exec(): no nested event loop runs under this chip, so the owner may destroy the chip (and
    // the menu with it) from any callback.
    QMenu *menu = createContextMenu().release();
    // After release() the menu belongs to its parent, the chip; deleting it on close keeps
    // repeated right clicks from piling up menus for the chip's lifetime.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void WordChip::enterEvent(QEnterEvent *)
{
    setHovering(true);
}

void WordChip::leaveEvent(QEvent *)
{
    setHovering(false);
}

void WordChip::changeEvent(QEvent *event)
{
    // Labels and the mark keep the colours they were given, so a theme change has to set them
    // again.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

#include "moc_WordChip.cpp"
