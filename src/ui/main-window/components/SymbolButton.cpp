#include "ui/main-window/components/SymbolButton.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"

#include <QPainter>

SymbolButton::SymbolButton(QString symbol, int size, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_size(size)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(size, size);
}

void SymbolButton::setOpacity(qreal opacity)
{
    if (m_opacity == opacity)
        return;
    m_opacity = opacity;
    update();
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = IconRegistry::drawSymbol(m_symbol, secondaryColor(this), qRound(m_size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(0, 0, pixmap);
}

#include "moc_SymbolButton.cpp"
