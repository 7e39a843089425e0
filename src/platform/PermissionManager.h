#pragma once

#include "platform/PermissionProbes.h"
#include "support/TaskHandle.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Clock;

// The Microphone, Accessibility, Bluetooth and Screen flags, read at start, whenever the application becomes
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
    // The help on the desktop's assistive-technology switch: how to switch it off, and what Chromium needs besides.
    static inline const QString kAssistiveTechnologiesPane = QStringLiteral("Accessibility_AssistiveTechnologies");

    // What switching on the desktop's assistive technologies does, shown beside every offer of it.
    static inline const QString kAssistiveTechnologiesOffer =
        QStringLiteral("打开后，Qt 等应用会向辅助技术公开输入框和屏幕上的文字，听写润色便能参考这些上下文；"
                       "这是整个桌面的开关，会一直开着，直到你在桌面设置中关闭。");

    using PaneOpener = std::function<void(const QString &anchor)>;

    // Reads the flags when they are first asked for or refreshed, and follows application activation. openPane shows
    // the help for an anchor.
    PermissionManager(PermissionProbes &probes, Clock &clock, PaneOpener openPane, QObject *parent = nullptr);
    ~PermissionManager() override;

    bool micGranted() const { return state().microphone; }
    bool axGranted() const { return state().accessibility; }
    bool bluetoothGranted() const { return state().bluetooth; }
    bool screenGranted() const { return state().screen; }
    // The desktop's assistive-technology switch is on, or there is no accessibility bus to switch.
    bool assistiveTechnologiesOn() const { return state().assistiveTechnologies; }
    bool polling() const { return m_poll.isRunning(); }

    virtual void refresh();
    // Without a listed input device: the microphone help.
    virtual void requestMicrophone();
    // When not granted, the Accessibility help and a poll. It never touches the assistive-technology switch.
    virtual void requestAccessibility();
    // The user's own choice from an offer that said what it does: turns on the desktop's assistive-technology
    // switch. Nothing else in Quillon turns it on, and nothing turns it off.
    virtual void enableAssistiveTechnologies();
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
    // The flags, read on first use when no refresh came before.
    const PermissionState &state() const;

    PermissionProbes &m_probes;
    Clock &m_clock;
    PaneOpener m_openPane;
    mutable std::optional<PermissionState> m_state;
    TaskHandle m_poll;
};
