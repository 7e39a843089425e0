/*
 * Computes one frame's positions from the input alone and keeps nothing between calls. The key
 * centres come first, because the fingertip, the hand's transform and the label hang from the
 * dictating key's centre. While that key is held in an animated speaking phase, fixed values
 * replace the timeline's, so the hand stays down.
 */
#include "ui/onboarding/pages/DevicePhotoGeometry.h"

#include <algorithm>

QPointF DevicePhotoGeometry::map(const Input &input, QPointF photoPoint)
{
    // With the default input the voice anchor (515, 542) lands at about (79.6, 109.0).
    return {input.photoOrigin.x() + input.photoWidth * photoPoint.x() / kPhotoPixels.width(),
            input.photoOrigin.y() + input.photoHeight * photoPoint.y() / kPhotoPixels.height()};
}

DevicePhotoGeometry DevicePhotoGeometry::compute(const Input &input)
{
    DevicePhotoGeometry g;
    g.photoRect = QRectF(input.photoOrigin, QSizeF(input.photoWidth, input.photoHeight));
    g.voiceCentre = map(input, kVoiceAnchor);
    g.starCentre = map(input, kStarAnchor);
    g.powerCentre = map(input, kPowerAnchor);
    g.keyCentre = input.key == DeviceKey::key2 ? g.starCentre : g.voiceCentre;

    const bool speaking = input.phase == OnboardingDemoFrame::Phase::speaking;
    const bool heldDown = input.animated && input.held && speaking;
    const double depth = input.frame.pressDepth;
    // The held values equal a press depth of 0.6: 1 + 0.08 × 0.6 = 1.048, 3 × 0.6 = 1.8 and 0.018
    // × 0.6 = 0.0108.
    if (heldDown)
        g.ringScale = 1.048;
    else if (input.animated)
        g.ringScale = 1 + 0.08 * depth;
    if (input.animated && (heldDown || depth > 0))
        g.ringOpacity = 1;
    else if (speaking)
        g.ringOpacity = 0.65;

    g.handShown = input.animated;
    const double p = heldDown ? 1.0 : input.frame.handProgress;
    const double dip = heldDown ? 1.8 : 3 * depth;
    // Fully opaque after a third of the approach.
    g.handOpacity = heldDown ? 1.0 : std::min(3 * input.frame.handProgress, 1.0);
    const double scale = heldDown ? 1 - 0.0108 : 1 - 0.018 * depth;
    g.fingertip = {g.keyCentre.x() + (1 - p) * 64, g.keyCentre.y() + (1 - p) * 22 + dip};
    const QPointF tip(kHandSize.width() * kFingertipUnit.x(), kHandSize.height() * kFingertipUnit.y());
    // Scaled and turned about the fingertip, then moved so that the fingertip lands on its target.
    g.handTransform.translate(g.fingertip.x(), g.fingertip.y());
    // QTransform applies the last call first: the tip moves to the origin, then scaling, turning
    // and placing follow.
    g.handTransform.rotate(24);
    g.handTransform.scale(scale, scale);
    g.handTransform.translate(-tip.x(), -tip.y());

    g.labelTopLeft = {g.keyCentre.x() + 24, g.keyCentre.y() - (input.animated ? 24 : 7)};
    return g;
}
