#pragma once

#include "dictation/MainPage.h"

#include <QAbstractButton>

// One row of the sidebar's page list: the page's symbol and title on a rounded background that marks the current
// page (control fill with a faint outline) and, on other rows, the pointer (a light tint). Clicking it runs the
// button's clicked signal; the list decides what that means. Assistive technologies read the page's title, the hint
// and "当前页面" or "未选中" as its value, with the selected state on the current row.
class SidebarItem final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SidebarItem(MainPage page, QWidget *parent = nullptr);

    MainPage page() const { return m_page; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_hover; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    void setHover(bool hover);

    MainPage m_page;
    bool m_selected = false;
    bool m_hover = false;
};
