/*
 * Paints the switch ring's card from one stored display: setDisplay() keeps it and asks for a
 * repaint. Without a display nothing is drawn, a display without items gives a symbol and a
 * message, and one with items gives a heading above a list of rows. cardRect() adds up the same
 * fonts and gaps that paintEvent() steps through, so a changed distance has to be changed in both.
 * It also depends on the widget's size, so the view has to be resized before the rectangle is
 * asked for.
 */
#include "ui/hud/SwitchRingView.h"

#include "ui/IconRegistry.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kRingInset = 16;
constexpr int kRowSpacing = 4;

QFont sizedFont(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QColor ringWhite(double alpha)
{
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}

int lineHeight(const QFont &f)
{
    return QFontMetrics(f).height();
}

QSize emptyContentSize()
{
    // The height is the paint order added up: 18 above the symbol, its 22, a gap of 8, the text
    // line and 18 below, hence the 36. The width leaves 22 on each side of the message.
    const QFont text = sizedFont(13, QFont::Medium);
    return {QFontMetrics(text).horizontalAdvance(QStringLiteral("没有正在运行的 coding 工具")) + 44,
            22 + 8 + lineHeight(text) + 36};
}

} // namespace

SwitchRingView::SwitchRingView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void SwitchRingView::setDisplay(std::optional<SwitchRing::Display> display)
{
    m_display = std::move(display);
    update();
}

std::optional<QString> SwitchRingView::heading() const
{
    if (!m_display || m_display->items.isEmpty())
        return std::nullopt;
    return QStringLiteral("切换到");
}

std::optional<QString> SwitchRingView::emptyMessage() const
{
    if (!m_display || !m_display->items.isEmpty())
        return std::nullopt;
    return QStringLiteral("没有正在运行的 coding 工具");
}

QList<SwitchRingView::Row> SwitchRingView::rows() const
{
    QList<Row> rows;
    if (!m_display)
        return rows;
    for (int i = 0; i < m_display->items.size(); ++i) {
        const CodingTarget &item = m_display->items[i];
        Row row;
        row.icon = item.icon;
        row.title = item.toolName;
        // An empty project counts as none: a subtitle that is set, even to an empty string, would
        // make rowHeight() add a second line.
        if (item.project && !item.project->isEmpty())
            row.subtitle = item.project;
        row.selected = i == m_display->index;
        row.terminalMark = item.kind == CodingTarget::Kind::terminalAgent;
        rows.append(row);
    }
    return rows;
}

int SwitchRingView::rowHeight(const Row &row) const
{
    int text = lineHeight(sizedFont(13, QFont::DemiBold));
    if (row.subtitle)
        text += 1 + lineHeight(sizedFont(11, QFont::Normal));
    return 16 + text;
}

QRect SwitchRingView::cardRect() const
{
    if (!m_display)
        return {};
    QSize size;
    if (m_display->items.isEmpty()) {
        size = emptyContentSize();
    } else {
        // 6 above the heading block, 6 of that block beyond its text line (4 above the text, 2
        // below) and 6 under the last row.
        int height = 12 + 6 + lineHeight(sizedFont(11, QFont::DemiBold));
        for (const Row &row : rows())
            height += kRowSpacing + rowHeight(row);
        size = QSize(cardWidth, height);
    }
    const QRect area = rect().adjusted(kRingInset, kRingInset, -kRingInset, -kRingInset);
    // In a panel of 380 by 320 the area is 348 by 288, so a list card of 352 is cut to 348.
    size = size.boundedTo(area.size());
    // QRect::center() rounds down: in that panel its x is 189, and 189 - 174 + 1 = 16 puts a card
    // 348 wide exactly on the area's left edge.
    return QRect(QPoint(area.center().x() - size.width() / 2 + 1, area.center().y() - size.height() / 2 + 1), size);
}

void SwitchRingView::paintCard(QPainter &p, const QRect &card) const
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card), 14, 14);
    // Shadow and base; the desktop offers no blur behind the window, so the dark fill alone stands for the material.
    p.fillPath(shape.translated(0, 6), QColor(0, 0, 0, 40));
    p.fillPath(shape, QColor(0, 0, 0, 77));
    p.fillPath(shape, QColor(0, 0, 0, 107));
    QPainterPath border;
    // Half a pixel in, with the radius reduced by the same, so that the 1 wide line covers whole
    // pixels along the card's edge and follows its corners.
    border.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
    p.setPen(QPen(ringWhite(0.14), 1));
    p.drawPath(border);
}

void SwitchRingView::paintEvent(QPaintEvent *)
{
    if (!m_display)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect();
    paintCard(p, card);

    // The message and the heading are dereferenced below without a check of their own: they have a
    // value under just the conditions tested here and above.
    if (m_display->items.isEmpty()) {
        const QPixmap symbol = IconRegistry::drawSymbol(emptySymbol(), ringWhite(0.7), 22);
        p.drawPixmap(card.center().x() - 11, card.top() + 18, symbol);
        p.setFont(sizedFont(13, QFont::Medium));
        p.setPen(ringWhite(0.85));
        p.drawText(QRect(card.left(), card.top() + 18 + 22 + 8, card.width(), lineHeight(sizedFont(13, QFont::Medium))),
                   Qt::AlignCenter, *emptyMessage());
        return;
    }

    int y = card.top() + 6;
    const QFont headingFont = sizedFont(11, QFont::DemiBold);
    p.setFont(headingFont);
    p.setPen(ringWhite(0.55));
    p.drawText(QRect(card.left() + 16, y + 4, card.width() - 32, lineHeight(headingFont)), Qt::AlignLeft, *heading());
    y += 6 + lineHeight(headingFont);
    for (const Row &row : rows()) {
        y += kRowSpacing;
        const QRect area(card.left() + 6, y, card.width() - 12, rowHeight(row));
        if (row.selected) {
            QPainterPath highlight;
            highlight.addRoundedRect(QRectF(area), 8, 8);
            p.fillPath(highlight, ringWhite(0.18));
        }
        const QRect inner = area.adjusted(10, 8, -10, -8);
        const QPixmap icon = IconRegistry::drawSymbol(row.icon, row.selected ? ringWhite(1) : ringWhite(0.7), 13);
        p.drawPixmap(inner.left() + 3, inner.center().y() - 6, icon);
        int textRight = inner.right();
        if (row.terminalMark) {
            p.drawPixmap(inner.right() - 10, inner.center().y() - 5,
                         IconRegistry::drawSymbol(QStringLiteral("terminal"), ringWhite(0.4), 10));
            // 10 for the mark and about 10 of gap: a long title is elided before it reaches the
            // mark.
            textRight -= 20;
        }
        const QFont titleFont = sizedFont(13, QFont::DemiBold);
        const QFont subtitleFont = sizedFont(11, QFont::Normal);
        const int textLeft = inner.left() + 30;
        const int width = textRight - textLeft;
        p.setFont(titleFont);
        p.setPen(row.selected ? ringWhite(1) : ringWhite(0.85));
        p.drawText(QRect(textLeft, inner.top(), width, lineHeight(titleFont)), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(titleFont).elidedText(row.title, Qt::ElideRight, width));
        if (row.subtitle) {
            p.setFont(subtitleFont);
            p.setPen(row.selected ? ringWhite(0.7) : ringWhite(0.45));
            p.drawText(QRect(textLeft, inner.top() + lineHeight(titleFont) + 1, width, lineHeight(subtitleFont)),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(subtitleFont).elidedText(*row.subtitle, Qt::ElideRight, width));
        }
        y += area.height();
    }
}

#include "moc_SwitchRingView.cpp"
