#pragma once

#include <QColor>

// The onboarding pages' own accent (sRGB 0.77, 0.97, 0.12): the permission switches, the connected dot of the
// sheet's connection mark and the current stage. Slightly apart from the brand's limeAccent, which the sheet's header
// and finish page use.
inline QColor onboardingAccent()
{
    static const QColor accent = QColor::fromRgbF(0.77f, 0.97f, 0.12f);
    return accent;
}
