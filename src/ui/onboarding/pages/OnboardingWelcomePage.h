#pragma once

#include <QWidget>

class OnboardingModel;

// The first page: what the microphone is, the choice between the device and the computer's own microphone, and the
// drawing of the device with the legend of its keys.
class OnboardingWelcomePage final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWelcomePage(OnboardingModel &model, QWidget *parent = nullptr);
};
