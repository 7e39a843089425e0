#pragma once

#include "stores/DictEntry.h"

#include <QWidget>

#include <functional>
#include <memory>

class Clipboard;
class QLabel;
class QMenu;
class SymbolButton;

// One dictionary term as a capsule: an optional "added automatically" mark, the term, its note, an edit button and a
// delete button that shows only while the pointer is over the chip. The chip changes nothing itself: a click, the
// buttons and the context menu report the user's intent through the three callbacks, always on a later turn of the
// event loop, because the owner typically answers by destroying and re-creating its chips.
class WordChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTextPixelSize = 12;
    static constexpr int kHintPixelSize = 10;
    static constexpr int kSparklesPixelSize = 10;
    static constexpr int kButtonPixelSize = 14;
    static constexpr int kPaddingX = 10;
    static constexpr int kPaddingY = 5;
    static constexpr int kItemSpacing = 5;
    static constexpr qreal kFillOpacityEnabled = 0.10;
    static constexpr qreal kFillOpacityDisabled = 0.04;
    static constexpr qreal kStrokeOpacityEnabled = 0.38;
    static constexpr qreal kStrokeOpacityDisabled = 0.30;

    WordChip(const DictEntry &entry, std::function<void()> onToggle, std::function<void()> onEdit,
             std::function<void()> onDelete, Clipboard &clipboard, QWidget *parent = nullptr);
    ~WordChip() override;

    const DictEntry &entry() const { return m_entry; }
    bool hovering() const { return m_hovering; }

    // The context menu as the chip shows it; its actions report through the callbacks like the rest of the chip.
    std::unique_ptr<QMenu> createContextMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void later(const std::function<void()> &callback);
    void setHovering(bool hovering);
    void applyColors();
    bool onCapsule(QPointF pos) const;

    DictEntry m_entry;
    std::function<void()> m_onToggle;
    std::function<void()> m_onEdit;
    std::function<void()> m_onDelete;
    Clipboard &m_clipboard;
    bool m_hovering = false;
    bool m_pressed = false;
    QLabel *m_sparkles = nullptr;
    QLabel *m_term = nullptr;
    QLabel *m_hint = nullptr;
    SymbolButton *m_edit = nullptr;
    SymbolButton *m_delete = nullptr;
};
