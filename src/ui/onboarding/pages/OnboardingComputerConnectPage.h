#pragma once

#include <QWidget>

#include <functional>

class OnboardingModel;
class OnboardingNotice;
class OnboardingPermission;
class OnboardingPrimaryButton;
class QLabel;
class QVBoxLayout;

// The connect page of the computer path: the dictation chord as it is stored, the control that records a new one,
// a notice when another shortcut holds the same chord, the microphone permission and the button that confirms the
// chord. It follows the settings and the permissions as they change.
class OnboardingComputerConnectPage final : public QWidget {
    Q_OBJECT
public:
    // chordControl builds the control that records the dictation chord into its setting.
    OnboardingComputerConnectPage(OnboardingModel &model, const std::function<QWidget *(QWidget *parent)> &chordControl,
                                  QWidget *parent = nullptr);

private:
    void refresh();

    OnboardingModel &m_model;
    QLabel *m_chord = nullptr;
    QVBoxLayout *m_shortcutColumn = nullptr;
    OnboardingNotice *m_conflict = nullptr;
    OnboardingPermission *m_microphone = nullptr;
    OnboardingPrimaryButton *m_confirm = nullptr;
};
