#include "ui/main-window/components/DeviceKeyMark.h"

#include <QEvent>
#include <QPainter>
#include <QSvgRenderer>

namespace {

QString assetPath(DeviceKey key)
{
    return key == DeviceKey::key1 ? QStringLiteral(":/assets/device-voice-mark.svg")
                                  : QStringLiteral(":/assets/device-command-mark.svg");
}

QSvgRenderer &renderer(DeviceKey key)
{
    // Parsed once per key: the diagram and the settings rows draw the marks on every repaint.
    static QSvgRenderer voice(assetPath(DeviceKey::key1));
    static QSvgRenderer command(assetPath(DeviceKey::key2));
    return key == DeviceKey::key1 ? voice : command;
}

} // namespace

DeviceKeyMark::DeviceKeyMark(DeviceKey key, QWidget *parent)
    : QWidget(parent)
    , m_key(key)
{
    setAccessibleName(label(key));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void DeviceKeyMark::setTint(const QColor &tint)
{
    if (m_tint == tint)
        return;
    m_tint = tint;
    update();
}

QString DeviceKeyMark::label(DeviceKey key)
{
    return key == DeviceKey::key1 ? QStringLiteral("语音键") : QStringLiteral("星芒键");
}

QRectF DeviceKeyMark::fittedRect(DeviceKey key, const QRectF &frame)
{
    QSizeF natural = renderer(key).defaultSize();
    if (natural.isEmpty())
        natural = QSizeF(1, 1);
    const QSizeF fitted = natural.scaled(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

QImage DeviceKeyMark::render(DeviceKey key, QSize size, const QColor &tint, qreal dpr)
{
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    if (size.isEmpty())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer(key).render(&painter, fittedRect(key, QRectF(QPointF(0, 0), QSizeF(size))));
    // Template rendering: keep the artwork's coverage, replace its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
    return image;
}

void DeviceKeyMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor tint = m_tint.value_or(palette().color(QPalette::WindowText));
    painter.drawImage(QPointF(0, 0), render(m_key, size(), tint, devicePixelRatioF()));
}

void DeviceKeyMark::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

#include "moc_DeviceKeyMark.cpp"
