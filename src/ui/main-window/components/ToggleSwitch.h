#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

// A checkable button drawn as a sliding switch (track and knob), in two sizes. Its text is not drawn: it is the
// accessible name; callers put a label beside it. An "on" track takes the window's one tint, the primary text colour,
// unless the caller gives it its own.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Size { regular, large };

    explicit ToggleSwitch(QWidget *parent = nullptr);
    explicit ToggleSwitch(Size size, QWidget *parent = nullptr);

    Size switchSize() const { return m_size; }
    // The colour of the "on" track (also set as the switch's highlight colour); the primary colour until set.
    void setTint(const QColor &tint);
    QColor tint() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    Size m_size;
    std::optional<QColor> m_tint;
};
