/*
 * Funnels three AppController signals into the single changed() of the onboarding interface.
 */
#include "ui/onboarding/OnboardingCoordinator.h"

AppControllerOnboarding::AppControllerOnboarding(AppController &controller, QObject *parent)
    : OnboardingCoordinator(parent)
    , m_controller(controller)
{
    // The braced list compiles only while these signals share one signature.
    for (auto signal :
         {&AppController::changed, &AppController::onboardingPracticeChanged, &AppController::onboardingNoticeChanged})
        connect(&m_controller, signal, this, &OnboardingCoordinator::changed);
}

#include "moc_OnboardingCoordinator.cpp"
