#pragma once

#include "platform/PermissionProbes.h"
#include "support/TaskHandle.h"

#include <QObject>
#include <QString>

#include <functional>

class Clock;

// The Microphone, Accessibility, Bluetooth and Screen flags, re-read at start, whenever the application becomes
// active, on request and once a second while the user is sent to grant one. Main thread.
class PermissionManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollRounds = 120;

    // The anchors of the help for each permission (what the system's privacy panes are elsewhere).
    static inline const QString kMicrophonePane = QStringLiteral("Privacy_Microphone");
    static inline const QString kAccessibilityPane = QStringLiteral("Privacy_Accessibility");
    static inline const QString kBluetoothPane = QStringLiteral("Privacy_Bluetooth");
    static inline const QString kScreenPane = QStringLiteral("Privacy_ScreenCapture");

    using PaneOpener = std::function<void(const QString &anchor)>;

    // Reads the flags once and follows application activation. openPane shows the help for an anchor.
    PermissionManager(PermissionProbes &probes, Clock &clock, PaneOpener openPane, QObject *parent = nullptr);
    ~PermissionManager() override;

    bool micGranted() const { return m_state.microphone; }
    bool axGranted() const { return m_state.accessibility; }
    bool bluetoothGranted() const { return m_state.bluetooth; }
    bool screenGranted() const { return m_state.screen; }
    bool polling() const { return m_poll.isRunning(); }

    virtual void refresh();
    // Without a listed input device: the microphone help.
    virtual void requestMicrophone();
    // Turns on the assistive-technology switch first (context reading needs it); when still not granted, the
    // Accessibility help and a poll.
    virtual void requestAccessibility();
    // Refreshes once a second, 120 times; replaces a running poll.
    virtual void startPolling();
    virtual void openPrivacySettings(const QString &anchor);

Q_SIGNALS:
    // After every refresh, changed or not.
    void changed();

protected:
    // For fakes: set the flags directly and announce them.
    void setState(const PermissionState &state)
    {
        m_state = state;
        Q_EMIT changed();
    }

private:
    PermissionProbes &m_probes;
    Clock &m_clock;
    PaneOpener m_openPane;
    PermissionState m_state;
    TaskHandle m_poll;
};
