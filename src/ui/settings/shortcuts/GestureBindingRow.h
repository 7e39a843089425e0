#pragma once

#include "ui/settings/shortcuts/DeviceKeyBindings.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class DeviceKeyMark;
class SymbolButton;

// The two-column heading of the gesture tables: "功能" on the left, "触发方式" on the right, trailingInset kept free
// after it so that it ends where the controls of the column below end.
class TableHeader final : public QWidget {
    Q_OBJECT
public:
    explicit TableHeader(int trailingInset, QWidget *parent = nullptr);
};

// One gesture of the picker: the key's glyph, "点按"/"长按" and, when another action holds the gesture, "现为 " and
// that action's title (else a blank line, so that every cell is as tall). The selected cell has the stronger fill
// and outline. Painted as one button.
class GestureCell final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSize kSize{104, 66};

    GestureCell(DeviceGesture gesture, bool selected, std::optional<DeviceAction> takenBy, QWidget *parent = nullptr);

    DeviceGesture gesture() const { return m_gesture; }
    bool selected() const { return m_selected; }
    // The third line: "现为 …" or a single space.
    QString caption() const;

    QSize sizeHint() const override { return kSize; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DeviceGesture m_gesture;
    bool m_selected;
    std::optional<DeviceAction> m_takenBy;
};

// The popup of a row's gesture button: "「title」的触发方式" above the four gestures (key 1 and key 2 across, tap and
// hold down). Every cell, the selected one and taken ones included, calls onPick; the popup announces its closing,
// whether by a pick or by a click elsewhere.
class GesturePicker final : public QFrame {
    Q_OBJECT
public:
    GesturePicker(DeviceAction action, std::optional<DeviceGesture> current, const DeviceKeyBindings::GestureMap &map,
                  std::function<void(DeviceGesture)> onPick, QWidget *parent = nullptr);

    DeviceAction action() const { return m_action; }
    GestureCell *cell(DeviceGesture gesture) const;

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    DeviceAction m_action;
};

// One action of the device keys table: its symbol and title, the button naming the gesture that triggers it (or
// "未设置"), and a clear button that shows only while the pointer is over the row and the action has a gesture. The
// row writes nothing: the button and the clear button call the card back.
class GestureBindingRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr int kButtonLabelWidth = 96;
    static constexpr int kClearWidth = 16;

    GestureBindingRow(DeviceAction action, std::function<void()> onOpen, std::function<void()> onClear,
                      QWidget *parent = nullptr);

    DeviceAction action() const { return m_action; }
    const std::optional<DeviceGesture> &gesture() const { return m_gesture; }
    void setGesture(std::optional<DeviceGesture> gesture);
    bool hovering() const { return m_hovering; }

    QPushButton *gestureButton() const { return m_button; }
    SymbolButton *clearButton() const { return m_clear; }
    // The button's text: the press label, or "未设置".
    QString buttonText() const;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void refresh();

    DeviceAction m_action;
    std::optional<DeviceGesture> m_gesture;
    bool m_hovering = false;
    QPushButton *m_button = nullptr;
    DeviceKeyMark *m_buttonKey = nullptr;
    QLabel *m_buttonText = nullptr;
    SymbolButton *m_clear = nullptr;
};
