#pragma once

#include <QLayout>
#include <QList>

#include <optional>

// Places its items in order from the leading edge, each at its size hint (never shrunk), and starts a new row when
// the next item would pass the available width; rows are top-aligned and `spacing` apart, as are the items in a row.
// An item wider than the width still gets a row of its own. Nothing is cached between passes. Margins start at 0.
class FlowLayout final : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(int spacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // The size the items take within the given width (unbounded when none), placing them inside bounds when given.
    QSize flow(std::optional<int> width, const QRect *bounds) const;

    QList<QLayoutItem *> m_items;
};
