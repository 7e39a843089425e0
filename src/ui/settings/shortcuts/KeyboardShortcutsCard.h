#pragma once

#include "input/HotkeySlot.h"
#include "ui/settings/SettingsCard.h"

#include <QList>
#include <QMap>
#include <QPointer>

#include <optional>

class AppController;
class HotkeyMonitor;
class ChordCaptureControl;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;
class SecureInputProbe;
class Settings;

// One shortcut of the keyboard card: the slot's symbol, title and hint, and its chord capture control, whose clear
// button shows only while the pointer is over the row.
class HotkeyRow final : public QWidget {
    Q_OBJECT
public:
    HotkeyRow(Settings &settings, HotkeyMonitor &monitor, HotkeySlot slot, bool autoStart, QWidget *parent = nullptr);

    HotkeySlot slot() const { return m_slot; }
    ChordCaptureControl *capture() const { return m_capture; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitCapture();

    HotkeySlot m_slot;
    ChordCaptureControl *m_capture;
};

// The card of the global keyboard chords. It starts empty (the microphone's keys need none) and the user adds a row
// per function from the "添加快捷键" menu; a row added here records at once. Under the rows: the first collision of
// two chords, and why the chords cannot work right now. The chords live only in the settings; the slots added during
// this card's life (pending) stay shown without a chord until the card is created anew. Main thread.
class KeyboardShortcutsCard final : public SettingsCard {
    Q_OBJECT
public:
    KeyboardShortcutsCard(AppController &controller, Settings &settings, const SecureInputProbe &secureInput,
                          QWidget *parent = nullptr);

    const QList<HotkeySlot> &pending() const { return m_pending; }
    QList<HotkeySlot> visibleSlots() const;
    QList<HotkeySlot> addableSlots() const;
    void addSlot(HotkeySlot slot);
    std::optional<QString> conflictMessage() const;
    std::optional<QString> hotkeyWarning() const;

    QToolButton *addButton() const { return m_add; }
    QMenu *addMenu() const { return m_menu; }
    HotkeyRow *row(HotkeySlot slot) const { return m_rows.value(slot); }
    // The rows in order.
    QList<HotkeyRow *> rows() const;
    QLabel *emptyText() const { return m_empty; }
    QLabel *conflictLabel() const { return m_conflict; }
    QLabel *warningLabel() const { return m_warning; }

    // Reads the settings and the keyboard state again.
    void refresh();
    // Puts the addable slots into the menu (done as it opens).
    void fillMenu();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPointer<AppController> m_controller;
    Settings &m_settings;
    const SecureInputProbe &m_secureInput;
    QList<HotkeySlot> m_pending;

    QToolButton *m_add = nullptr;
    QMenu *m_menu = nullptr;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QMap<HotkeySlot, HotkeyRow *> m_rows;
    QLabel *m_conflict = nullptr;
    QLabel *m_warning = nullptr;
};
