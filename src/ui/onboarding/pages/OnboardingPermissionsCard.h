#pragma once

#include <QWidget>

class OnboardingModel;
class OnboardingPermission;

// The permissions page's card "系统权限": the microphone (computer path) or Bluetooth (device path), Accessibility,
// the desktop's assistive technologies where their switch is off at the start, and the optional screen recording,
// each a switch that always shows the permission manager's flag; then a note that screen recording can wait.
class OnboardingPermissionsCard final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPermissionsCard(OnboardingModel &model, QWidget *parent = nullptr);

    // The rows' request actions that are more than one permission manager call.
    void requestBluetooth();
    void requestScreenRecording();

private:
    void refresh();

    OnboardingModel &m_model;
    OnboardingPermission *m_first = nullptr;
    OnboardingPermission *m_accessibility = nullptr;
    OnboardingPermission *m_assistiveTechnologies = nullptr; // none while the switch was on at the start
    OnboardingPermission *m_screen = nullptr;
};
