#pragma once

#include "ui/onboarding/pages/DevicePhotoGeometry.h"

#include <QWidget>

// The device as the voice demo shows it (250 × 306, clipped): the microphone with its key symbols, a ring around the
// key that dictates, the hand that taps it in step with the demo, and the key's name. It draws only what it is
// given; the demo hands in a new input for every frame.
class OnboardingDevicePhoto final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingDevicePhoto(QWidget *parent = nullptr);

    void setInput(const DevicePhotoGeometry::Input &input);
    const DevicePhotoGeometry::Input &input() const { return m_input; }
    DevicePhotoGeometry geometry() const { return DevicePhotoGeometry::compute(m_input); }

    QSize sizeHint() const override { return DevicePhotoGeometry::kViewSize.toSize(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DevicePhotoGeometry::Input m_input;
};
