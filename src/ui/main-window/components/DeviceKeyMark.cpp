#include "ui/main-window/components/DeviceKeyMark.h"

#include "platform/MissingLibrary.h"
#include "support/Log.h"

#include <QCache>
#include <QEvent>
#include <QImageReader>
#include <QPainter>

namespace {

QString assetPath(DeviceKey key)
{
    return key == DeviceKey::key1 ? QStringLiteral(":/assets/device-voice-mark.svg")
                                  : QStringLiteral(":/assets/device-command-mark.svg");
}

QSize naturalSize(DeviceKey key)
{
    // Read once per key: the settings rows place the marks on every repaint.
    static const QSize voice = QImageReader(assetPath(DeviceKey::key1)).size();
    static const QSize command = QImageReader(assetPath(DeviceKey::key2)).size();
    return key == DeviceKey::key1 ? voice : command;
}

// The artwork drawn by Qt's SVG image plugin at exactly the device pixels it will cover, so it is as sharp as the
// vectors themselves; the plugin, and Qt Svg with it, is loaded by the first mark drawn, not by the start. Kept per
// key and size: the diagram and the settings rows draw the marks on every repaint.
QImage artwork(DeviceKey key, QSize pixels)
{
    static QCache<QString, QImage> drawn(1024 * 1024);
    const QString id = QStringLiteral("%1:%2x%3").arg(int(key)).arg(pixels.width()).arg(pixels.height());
    if (const QImage *image = drawn.object(id))
        return *image;
    QImageReader reader(assetPath(key));
    reader.setScaledSize(pixels);
    const QImage image = reader.read();
    if (image.isNull())
        return image;
    drawn.insert(id, new QImage(image), int(qint64(pixels.width()) * pixels.height()));
    return image;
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
    QSizeF natural = naturalSize(key);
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
    // On whole device pixels, where the glyph is copied pixel for pixel from the artwork read at that size: a frame
    // that centres it between two pixels moves it by half a pixel instead of blurring it.
    const QRectF glyph = fittedRect(key, QRectF(QPointF(0, 0), QSizeF(size)));
    const QRect pixels(qRound(glyph.x() * dpr), qRound(glyph.y() * dpr), qRound(glyph.width() * dpr),
                       qRound(glyph.height() * dpr));
    if (pixels.isEmpty())
        return image;
    QPainter painter(&image);
    painter.drawImage(QRectF(QPointF(pixels.topLeft()) / dpr, QSizeF(pixels.size()) / dpr),
                      artwork(key, pixels.size()));
    // Template rendering: keep the artwork's coverage, replace its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
    return image;
}

std::optional<QString> DeviceKeyMark::missingLibrary()
{
    static const std::optional<QString> missing = []() -> std::optional<QString> {
        QImageReader reader(assetPath(DeviceKey::key1));
        if (reader.canRead())
            return std::nullopt;
        Log::line(QStringLiteral("[UI] The device key marks cannot be drawn: %@"), {reader.errorString()});
        return MissingLibrary::message(QStringLiteral("图像插件"), QStringLiteral("libqsvg.so"),
                                       QStringLiteral("libqt6svg6"));
    }();
    return missing;
}

void DeviceKeyMark::paintEvent(QPaintEvent *)
{
    // Asked at the first paint, which loads the image plugin anyway.
    if (!std::exchange(m_painted, true)) {
        if (const auto missing = missingLibrary())
            setToolTip(label(m_key) + QStringLiteral("：") + *missing);
    }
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
