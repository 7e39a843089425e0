#pragma once

#include <QScrollArea>

// The bubble's content holder: as tall as its content for the width, up to 360 points, scrolling beyond; 80 points
// until the content was first measured. It never scrolls by itself, so appended content leaves the position alone.
class AssistantBubbleScroll final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 360;
    static constexpr int kInitialHeight = 80;

    explicit AssistantBubbleScroll(QWidget *content, QWidget *parent = nullptr);

    // The content's last measured height for the width.
    int contentHeight() const { return m_contentHeight; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void measure();

    int m_contentHeight = kInitialHeight;
};
