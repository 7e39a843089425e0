#pragma once

#include "device/DeviceGesture.h"
#include "ui/onboarding/DemoTimeline.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

// Where the device photo's pieces go for one frame of the demo: the photo's key anchors mapped into the view, the
// ring around the dictating key, the tapping hand and the key's label. Pure.
struct DevicePhotoGeometry {
    // The photo's own coordinate system and the anchors of its keys in it.
    static constexpr QSizeF kPhotoPixels{1034, 1521};
    static constexpr QPointF kVoiceAnchor{515, 542};
    static constexpr QPointF kStarAnchor{515, 772.5};
    static constexpr QPointF kPowerAnchor{516, 1033};
    static constexpr QSizeF kViewSize{250, 306};
    static constexpr qreal kRingDiameter = 42;
    // The hand's frame and its fingertip as a unit point of that frame.
    static constexpr QSizeF kHandSize{190, 380.0 / 3.0};
    static constexpr QPointF kFingertipUnit{0.052, 0.254};

    struct Input {
        DeviceKey key = DeviceKey::key1;
        bool held = false;
        OnboardingDemoFrame frame;
        OnboardingDemoFrame::Phase phase = OnboardingDemoFrame::Phase::waiting;
        bool animated = false;
        qreal photoWidth = 208;
        qreal photoHeight = 306;
        QPointF photoOrigin{-24, 0};
    };

    QRectF photoRect;
    QPointF voiceCentre;
    QPointF starCentre;
    QPointF powerCentre;
    // The centre of the dictating key.
    QPointF keyCentre;
    double ringScale = 1;
    double ringOpacity = 0;
    bool handShown = false;
    // Maps the hand's frame (kHandSize) into the view.
    QTransform handTransform;
    double handOpacity = 0;
    // Where the fingertip lands in the view.
    QPointF fingertip;
    QPointF labelTopLeft;

    static DevicePhotoGeometry compute(const Input &input);
    // A point of the photo's pixels in the view.
    static QPointF map(const Input &input, QPointF photoPoint);
};
