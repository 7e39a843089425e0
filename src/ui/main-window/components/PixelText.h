#pragma once

#include "ui/Inks.h"

#include <QColor>
#include <QHash>
#include <QStringList>
#include <QWidget>

// Digits (and a few other characters) in a 5 × 7 dot-matrix font with slightly rounded dots.
class PixelText final : public QWidget {
    Q_OBJECT
public:
    PixelText(QString text, qreal pixel, QColor color, qreal gap, QWidget *parent = nullptr);

    // Character → 7 rows of 5 "0"/"1", top row first. Case-sensitive.
    static const QHash<QString, QStringList> &glyphs();
    // 0 for no text; else (5p + 4g) × n + p × (n − 1) for n user-perceived characters.
    static qreal width(const QString &text, qreal pixel, qreal gap);
    static qreal height(qreal pixel, qreal gap) { return 7 * pixel + 6 * gap; }

    const QString &text() const { return m_text; }
    void setText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateSize();

    QString m_text;
    qreal m_pixel;
    // The palette's text colour, drawn as the palette is now; or a colour of its own.
    PaletteInk m_color;
    qreal m_gap;
};
