#pragma once

#include "ui/settings/SettingsCard.h"
#include "ui/settings/shortcuts/DeviceKeyBindings.h"
#include "ui/settings/shortcuts/GestureBindingRow.h"

#include <QMap>
#include <QPointer>

#include <optional>

class AppController;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QVBoxLayout;
class Settings;
class SpeakerModeTable;

// Two columns side by side (top-aligned, 24 apart) when the width holds the fixed left column, the gap and the right
// column's minimum, else stacked (leading-aligned, 18 apart). The right column grows up to its maximum width.
class TwoColumnArrangement final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeftWidth = 132;
    static constexpr int kGap = 24;
    static constexpr int kStackedSpacing = 18;
    static constexpr int kRightMinimum = 300;
    static constexpr int kRightMaximum = 480;

    TwoColumnArrangement(QWidget *left, QWidget *right, QWidget *parent = nullptr);

    static bool sideBySide(int width) { return width >= kLeftWidth + kGap + kRightMinimum; }
    bool isSideBySide() const { return sideBySide(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int rightWidth(int width) const;
    static int heightAt(const QWidget *widget, int width);
    void arrange();

    QWidget *m_left;
    QWidget *m_right;
};

// The card of the microphone's keys: which action each of the four gestures runs. A drawing of the device with the
// power key's fixed meaning on the left; on the right a preview switch between the standard binding table and the
// fixed speaker-mode legend (it never changes the real mode; each showing starts on the mode the device is in), and
// the binding table: one row per action, its gesture picker, and the star-key note. The bindings live only in the
// settings; the card re-reads them at every change. At most one picker is open. Main thread.
class DeviceKeysCard final : public SettingsCard {
    Q_OBJECT
public:
    DeviceKeysCard(AppController &controller, Settings &settings, QWidget *parent = nullptr);

    DeviceKeyBindings::GestureMap map() const;
    QList<DeviceAction> actions() const;
    void bind(DeviceAction action, DeviceGesture gesture);
    void clear(DeviceAction action);

    // The action whose picker is open; setting another closes the open one first.
    const std::optional<DeviceAction> &editing() const { return m_editing; }
    void setEditing(std::optional<DeviceAction> action);
    GesturePicker *picker() const { return m_picker; }

    bool speakerMode() const { return m_speakerMode; }
    void setSpeakerMode(bool speakerMode);

    GestureBindingRow *row(DeviceAction action) const { return m_rows.value(action); }
    // The rows in table order.
    QList<GestureBindingRow *> rows() const;
    QLabel *starKeyNote() const { return m_note; }
    QWidget *bindingTable() const { return m_bindingTable; }
    SpeakerModeTable *speakerTable() const { return m_speakerTable; }
    TwoColumnArrangement *arrangement() const { return m_arrangement; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildLeft();
    QWidget *buildRight();
    void refreshBindings();
    void showMode();
    void pickerClosed(GesturePicker *picker);

    QPointer<AppController> m_controller;
    Settings &m_settings;
    bool m_speakerMode = false;
    std::optional<DeviceAction> m_editing;
    QPointer<GesturePicker> m_picker;

    TwoColumnArrangement *m_arrangement = nullptr;
    QButtonGroup *m_modes = nullptr;
    QWidget *m_bindingTable = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QMap<DeviceAction, GestureBindingRow *> m_rows;
    QLabel *m_note = nullptr;
    SpeakerModeTable *m_speakerTable = nullptr;
};
