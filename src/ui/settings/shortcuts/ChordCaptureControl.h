#pragma once

#include "input/HotkeySlot.h"
#include "platform/KeyChord.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class HotkeyMonitor;
class QHBoxLayout;
class QLabel;
class QPushButton;
class Settings;
class SymbolButton;

// One part of a chord ("右 Super", "空格") as a key cap: 11-point medium text, digits of equal width, on a rounded
// rectangle of radius 5.
class KeyCapsule final : public QWidget {
    Q_OBJECT
public:
    explicit KeyCapsule(const QString &text, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// The chord of one shortcut slot, recorded by really pressing it: the stored chord as key caps (or "未设置"), a
// record button ("更改"/"取消") and a clear button. Recording runs through the hotkey monitor's capture, which sees
// the real key events and swallows them; this control only writes the result ("hotkey.chord." + slot) and never
// checks whether another slot holds the chord. autoStart begins a capture each time the control is shown; hiding
// the control ends its capture without a chord. Main thread.
class ChordCaptureControl final : public QWidget {
    Q_OBJECT
public:
    ChordCaptureControl(Settings &settings, HotkeyMonitor &monitor, HotkeySlot slot, bool autoStart, bool showsRemove,
                        QWidget *parent = nullptr);
    ~ChordCaptureControl() override;

    HotkeySlot slot() const { return m_slot; }
    bool recording() const { return m_recording; }
    // The stored chord; none for empty or unparsable text.
    std::optional<KeyChord> chord() const;

    // Lets the clear button show (the row passes whether the pointer is over it).
    void setShowsRemove(bool shows);

    // The record button's action: starts a capture, or cancels the running one.
    void toggleRecording();
    // The clear button's action: stores the empty text (the setting stays).
    void clear();

    QPushButton *recordButton() const { return m_record; }
    SymbolButton *clearButton() const { return m_clear; }
    // The key caps shown, in order (empty while recording or without a chord).
    QStringList shownParts() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void beginCapture();
    void finishCapture(std::optional<KeyChord> chord);
    void refresh();

    Settings &m_settings;
    QPointer<HotkeyMonitor> m_monitor;
    HotkeySlot m_slot;
    bool m_autoStart;
    bool m_showsRemove;
    bool m_recording = false;

    QWidget *m_caps = nullptr;
    QHBoxLayout *m_capsLayout = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_record = nullptr;
    SymbolButton *m_clear = nullptr;
};
