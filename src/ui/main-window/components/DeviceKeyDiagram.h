#pragma once

#include <QWidget>

#include <optional>

// A schematic drawing of the microphone: body with dotted outline and texture, status dots, the voice, star and power
// keys and the brand text, optionally pointing at one key with a ring and an arrow. Pure drawing, 120 × 240 at scale 1;
// callers shrink it with setScale. Hidden from accessibility: callers describe it themselves where needed.
class DeviceKeyDiagram final : public QWidget {
    Q_OBJECT
public:
    enum class Highlight { voice, command, power };

    static constexpr QSizeF kSize{120, 240};
    // The lime of the key faces and the dark of their glyphs (their own values, not the brand accent).
    static QColor keyFaceColor() { return QColor::fromRgbF(0.77f, 0.97f, 0.12f); }
    static QColor keyIconColor() { return QColor::fromRgbF(0.14f, 0.16f, 0.13f); }
    // The y of a highlighted key's centre (the arrow's y).
    static qreal keyCentreY(Highlight highlight);

    explicit DeviceKeyDiagram(std::optional<Highlight> highlight = std::nullopt, QWidget *parent = nullptr);

    std::optional<Highlight> highlight() const { return m_highlight; }
    // Repaints only when the value differs.
    void setHighlight(std::optional<Highlight> highlight);
    qreal scale() const { return m_scale; }
    void setScale(qreal scale);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<Highlight> m_highlight;
    qreal m_scale = 1.0;
    bool m_painted = false;
};
