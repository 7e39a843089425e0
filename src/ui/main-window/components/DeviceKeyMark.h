#pragma once

#include "device/DeviceGesture.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

// The glyph of one microphone key (the voice key or the star key), as a template image: it fills the frame its caller
// gives it, keeps its aspect ratio and takes the tint given (the widget's text colour when none).
class DeviceKeyMark final : public QWidget {
    Q_OBJECT
public:
    explicit DeviceKeyMark(DeviceKey key, QWidget *parent = nullptr);

    DeviceKey key() const { return m_key; }
    void setTint(const QColor &tint);

    // The accessible name of the key: "语音键" or "星芒键".
    static QString label(DeviceKey key);
    // The key's glyph inside size, aspect kept and centred on whole device pixels, every opaque pixel in the tint;
    // device-pixel ratio dpr.
    static QImage render(DeviceKey key, QSize size, const QColor &tint, qreal dpr = 1.0);
    // Where in a frame the glyph lands when its aspect ratio is kept.
    static QRectF fittedRect(DeviceKey key, const QRectF &frame);
    // What the user is told where the marks would show when they cannot be drawn (Qt's SVG image plugin, loaded by
    // the first mark, is missing); none when they can. Asks once, at the first call, and logs the reader's reason.
    static std::optional<QString> missingLibrary();

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    DeviceKey m_key;
    std::optional<QColor> m_tint;
    bool m_painted = false;
};
