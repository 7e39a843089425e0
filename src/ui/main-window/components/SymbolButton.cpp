#include "ui/main-window/components/SymbolButton.h"

#include "ui/IconRegistry.h"
#include "ui/Palette.h"

#include <QHash>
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
    // An invisible button (a chip's delete button until the pointer is over the chip) draws nothing.
    if (m_opacity <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    const QColor color = secondaryColor(this);
    const int pixels = qRound(m_size * ratio);
    // One drawing per symbol, colour and size for every button of the application: a page of many chips paints
    // hundreds of these. Symbols, palette colours and sizes are few; painting runs on the GUI thread only.
    static QHash<QString, QPixmap> drawn;
    const QString key = m_symbol + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|') +
                        QString::number(pixels);
    auto found = drawn.find(key);
    if (found == drawn.end())
        found = drawn.insert(key, IconRegistry::drawSymbol(m_symbol, color, pixels));
    QPixmap pixmap = *found;
    pixmap.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(0, 0, pixmap);
}

#include "moc_SymbolButton.cpp"
