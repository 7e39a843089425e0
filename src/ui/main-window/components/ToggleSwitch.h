#pragma once

#include <QAbstractButton>

// A checkable button drawn as a sliding switch (track and knob), in two sizes. Its text is not drawn: it is the
// accessible name; callers put a label beside it.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Size { regular, large };

    explicit ToggleSwitch(QWidget *parent = nullptr);
    explicit ToggleSwitch(Size size, QWidget *parent = nullptr);

    Size switchSize() const { return m_size; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    Size m_size;
};
