#pragma once

#include "input/SwitchRing.h"

#include <QWidget>

#include <optional>

// The switch ring's card: the targets with the current one highlighted, or the nothing-found state. White on a dark,
// translucent card in the middle of the panel.
class SwitchRingView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 352; // 340 of rows and 6 of padding on each side

    // One line of the list, as drawn.
    struct Row {
        QString icon;
        QString title;
        std::optional<QString> subtitle; // only a non-empty project
        bool selected = false;
        bool terminalMark = false; // the trailing "terminal" symbol of agent and terminal rows
    };

    explicit SwitchRingView(QWidget *parent = nullptr);

    void setDisplay(std::optional<SwitchRing::Display> display);
    const std::optional<SwitchRing::Display> &display() const { return m_display; }

    // What the card shows: the heading only with items, the empty message only without.
    std::optional<QString> heading() const;
    std::optional<QString> emptyMessage() const;
    QString emptySymbol() const { return QStringLiteral("macwindow.on.rectangle"); }
    QList<Row> rows() const;
    // The card in the view's coordinates; null without a display.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int rowHeight(const Row &row) const;
    void paintCard(QPainter &p, const QRect &card) const;

    std::optional<SwitchRing::Display> m_display;
};
