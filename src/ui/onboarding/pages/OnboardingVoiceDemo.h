#pragma once

#include "ui/onboarding/pages/VoiceDemoState.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <optional>

class Clock;
class OnboardingDevicePhoto;
class PixelCanvas;
class QLabel;
class QTimer;
class QVariantAnimation;

// The key cap of the keyboard demo: the chord's text on a raised key that sinks while pressed (0.12 s ease).
class OnboardingKeyCap final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingKeyCap(const QString &text, QWidget *parent = nullptr);

    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed);
    // 0 (up) … 1 (down), as the animation has it now.
    double depth() const { return m_depth; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    bool m_pressed = false;
    double m_depth = 0;
    QVariantAnimation *m_animation = nullptr;
};

// One dictation shown step by step: in tutorial mode a looping scripted demo on the demo timeline (redrawn 24 times a
// second while on screen, restarting each time it comes into view), in practice mode the coordinator's real take.
// With keyboard input it shows the text card over the key cap and its instruction, with device input the device
// photo beside the card and the two steps below.
class OnboardingVoiceDemo final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 42;

    OnboardingVoiceDemo(const VoiceDemoState &state, Clock &clock, QWidget *parent = nullptr);

    const VoiceDemoState &state() const { return m_state; }
    // Practice mode: the coordinator's state changed.
    void setState(const VoiceDemoState &state);
    // The frame now and what it shows.
    OnboardingDemoFrame frame() const;
    VoiceDemoState::Phase displayPhase() const { return m_state.displayPhase(frame()); }
    bool ticking() const;

    QLabel *textLabel() const { return m_text; }
    QWidget *hud() const { return m_hud; }
    OnboardingKeyCap *keyCap() const { return m_keyCap; }
    OnboardingDevicePhoto *photo() const { return m_photo; }

    // The display text's font size: 13 with a line break, else 15.
    static int textSize(const QString &text);

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildTextCard();
    QWidget *buildSteps();
    void updateHUD(VoiceDemoState::Phase phase, double t);
    double elapsed() const;

    VoiceDemoState m_state;
    Clock &m_clock;
    QDateTime m_startedAt;
    QTimer *m_timer = nullptr;
    QLabel *m_headerLeft = nullptr;
    QLabel *m_headerRight = nullptr;
    QWidget *m_textArea = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_instruction = nullptr;
    OnboardingKeyCap *m_keyCap = nullptr;
    OnboardingDevicePhoto *m_photo = nullptr;
    QList<QWidget *> m_steps;
    QPointer<QWidget> m_hud;
    std::optional<VoiceDemoState::Phase> m_hudPhase;
    PixelCanvas *m_wave = nullptr;
};
