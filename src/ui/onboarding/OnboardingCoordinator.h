#pragma once

#include "dictation/AppController.h"
#include "dictation/MainPage.h"
#include "dictation/OnboardingPractice.h"
#include "speech/TranscriptAssembler.h"

#include <QObject>
#include <QString>

#include <optional>

// What the onboarding sheet reads and calls of the dictation coordinator: its state, the practice take it arms and
// disarms, the notice line and the main window's page. Main thread.
class OnboardingCoordinator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual AppController::DictationState state() const = 0;
    virtual const OnboardingPractice &practice() const = 0;
    virtual std::optional<QString> notice() const = 0;
    virtual LiveTranscript liveTranscript() const = 0;

    virtual void beginOnboardingPractice(OnboardingPractice::Source source, OnboardingScenario scenario) = 0;
    virtual void resetOnboardingPractice() = 0;
    virtual void cancelPracticeTake() = 0;
    virtual void setMainPage(MainPage page) = 0;

Q_SIGNALS:
    // Any of the values above changed.
    void changed();
};

// The application's coordinator behind that interface.
class AppControllerOnboarding final : public OnboardingCoordinator {
    Q_OBJECT
public:
    explicit AppControllerOnboarding(AppController &controller, QObject *parent = nullptr);

    AppController::DictationState state() const override { return m_controller.state(); }
    const OnboardingPractice &practice() const override { return m_controller.onboardingPractice(); }
    std::optional<QString> notice() const override { return m_controller.onboardingNotice(); }
    LiveTranscript liveTranscript() const override { return m_controller.liveTranscript(); }

    void beginOnboardingPractice(OnboardingPractice::Source source, OnboardingScenario scenario) override
    {
        m_controller.beginOnboardingPractice(source, scenario);
    }
    void resetOnboardingPractice() override { m_controller.resetOnboardingPractice(); }
    void cancelPracticeTake() override { m_controller.cancelPracticeTake(); }
    void setMainPage(MainPage page) override { m_controller.setMainPage(page); }

private:
    AppController &m_controller;
};
