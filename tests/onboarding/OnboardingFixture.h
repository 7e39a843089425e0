/*
 * Gives onboarding tests a complete set of services in which a test controls the inputs and can
 * read back the effects. Tests change the fakes, the settings or the readiness flags, then build a
 * model or a sheet with makeModel or makeSheet, which both draw on services(). Coordinator calls
 * and onboarding settings writes land in one shared log, so a test can check their order relative
 * to each other. Reads of the readiness flags go to a separate list, which shows what was asked
 * and when the asking stopped.
 */
#pragma once

#include "FakeAccountService.h"
#include "FakeBle.h"
#include "FakeDesktopServices.h"
#include "FakeKeyboardMapping.h"
#include "FakePermissionManager.h"
#include "FakeSecretStore.h"
#include "TestClock.h"
#include "TestUtil.h"
#include "ui/WidgetTestKit.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStore.h"
#include "llm/ModelCatalogStore.h"
#include "stores/CredentialStore.h"
#include "support/Settings.h"
#include "ui/onboarding/OnboardingCoordinator.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingSheet.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The coordinator as the sheet sees it; every call is logged ("reset", "begin computer message", "cancel",
// "page home") into a log the fixture shares with the microphone's operations and settings writes.
class FakeOnboardingCoordinator final : public OnboardingCoordinator {
public:
    // Keeps a reference, so the log has to be constructed before the coordinator and outlive it.
    explicit FakeOnboardingCoordinator(QStringList &log)
        : m_log(log)
    {}

    // The dictation state moves through setState alone; beginning a practice does not start a
    // take.
    AppController::DictationState state() const override { return m_state; }
    const OnboardingPractice &practice() const override { return m_practice; }
    std::optional<QString> notice() const override { return m_notice; }
    LiveTranscript liveTranscript() const override { return m_transcript; }

    // The entry is written before changed is emitted, so entries caused by listeners follow it in
    // the log.
    void beginOnboardingPractice(OnboardingPractice::Source source, OnboardingScenario scenario) override
    {
        m_log << QStringLiteral("begin ") + toString(source) + QLatin1Char(' ') + toString(scenario);
        m_practice.isEnabled = true;
        m_practice.source = source;
        m_practice.scenario = scenario;
        Q_EMIT changed();
    }
    // Source and scenario of the last begin stay in place; the enabled flag, the session and the
    // notice are cleared.
    void resetOnboardingPractice() override
    {
        m_log << QStringLiteral("reset");
        m_practice.isEnabled = false;
        m_practice.sessionID.reset();
        m_notice.reset();
        Q_EMIT changed();
    }
    // Emits nothing, unlike begin and reset, so the call itself triggers no reaction in listeners.
    void cancelPracticeTake() override { m_log << QStringLiteral("cancel"); }
    void setMainPage(MainPage page) override { m_log << QStringLiteral("page ") + toString(page); }

    // This setter and the three after it drive the coordinator from a test. They write no log
    // entry, which keeps exact log comparisons free of the test's own actions, and they emit
    // changed even when the value stays the same.
    void setState(AppController::DictationState state)
    {
        m_state = state;
        Q_EMIT changed();
    }
    void setNotice(std::optional<QString> notice)
    {
        m_notice = std::move(notice);
        Q_EMIT changed();
    }
    void setPractice(const OnboardingPractice &practice)
    {
        m_practice = practice;
        Q_EMIT changed();
    }
    void setTranscript(const LiveTranscript &transcript)
    {
        m_transcript = transcript;
        Q_EMIT changed();
    }

private:
    QStringList &m_log;
    AppController::DictationState m_state = AppController::DictationState::idle;
    OnboardingPractice m_practice;
    std::optional<QString> m_notice;
    LiveTranscript m_transcript;
};

// The onboarding's world over fakes on one TestClock: the coordinator, the microphone, the permissions, the real
// account store against the fake account service, settings in a temporary folder and model readiness flags whose
// reads are counted.
class OnboardingFixture : public ::testing::Test {
protected:
    OnboardingFixture()
    {
        WidgetTestKit::useTestLook();
        permissions.setGrants(true, true);
        // Other keys are left out, so storing a chord or a device action during a test does not
        // disturb the expected log.
        QObject::connect(&settings, &Settings::changed, [this](const QString &key) {
            if (key.startsWith(QStringLiteral("onboarding.")))
                log << QStringLiteral("set ") + key;
        });
    }

    ~OnboardingFixture() override
    {
        // Sheet and model go while the services they were built on still exist.
        sheet.reset();
        model.reset();
    }

    // The lambdas read the flags at the time of the call, so a test may change a flag after
    // building the model and the next query sees it.
    OnboardingModel::Services services()
    {
        // The initialisation is positional: the lambdas have to follow the order of the fields in
        // Readiness. The name each one logs should match the flag it returns, since tests compare
        // these names.
        OnboardingModel::Readiness readiness{[this] {
                                                 reads << QStringLiteral("dictation");
                                                 return dictationReady;
                                             },
                                             [this] {
                                                 reads << QStringLiteral("managed");
                                                 return managed;
                                             },
                                             [this] {
                                                 reads << QStringLiteral("polishKey");
                                                 return polishKey;
                                             },
                                             [this] {
                                                 reads << QStringLiteral("translate");
                                                 return translate;
                                             }};
        return {coordinator, ble, permissions, account, settings, keys, readiness, catalog};
    }

    // The new model is constructed before the previous one is destroyed, and a reference from an
    // earlier call dangles afterwards. A test that simulates a second presentation must use the
    // newly returned reference.
    OnboardingModel &makeModel()
    {
        model = std::make_unique<OnboardingModel>(services());
        return *model;
    }

    // The sheet receives its own services and does not use the model from makeModel. The motion
    // flag is queried through a lambda, so it can be switched after construction.
    OnboardingSheet &makeSheet()
    {
        sheet = std::make_unique<OnboardingSheet>(
            services(), OnboardingSheet::Context{clock, desktop, client, [](QWidget *parent) { return new QWidget(parent); },
                                                 [this] { return reduceMotion; }});
        return *sheet;
    }

    // Hardware path, connected and every model ready: what a practice take needs.
    void makeEverythingReady()
    {
        ble.setConnected(true);
        ble.setDeviceName(QStringLiteral("Quillon E73"));
        permissions.setGrants(true, true);
        // The translate, managed and polishKey flags are left alone; with translate at its default
        // of false no polish key is needed.
        dictationReady = true;
    }

    // The computer path's chord confirmed for the shortcut Control+Option+Space.
    void storeChord(const QString &slot, const QString &chord)
    {
        // Writes the chord alone. The confirmation is a separate flag, set through the model or
        // its resume key.
        settings.setValue(QStringLiteral("hotkey.chord.") + slot, chord);
    }

    // The declaration order matters, because later members take earlier ones in their
    // constructors: settings needs the folder, the coordinator needs the log, and the account
    // store needs the client, which in turn needs settings, clock and service.
    QTemporaryDir dir;
    Settings settings{dir.filePath("settings.json")};
    TestClock clock;
    QStringList log;
    FakeOnboardingCoordinator coordinator{log};
    FakeBle ble;
    FakePermissionManager permissions{clock};
    FakeSecretStore keyring;
    CredentialStore credentials{dir.filePath("data"), settings, keyring, clock};
    ModelCatalogStore catalog{settings, credentials};
    FakeAccountService service{clock};
    AccountAPIClient client{settings, clock, service.baseURL()};
    FakeDesktopServices desktop;
    AccountStore account{client, credentials, settings, clock, desktop};
    FakeKeyboardMapping keys;

    // The defaults describe a usable setup: dictation is ready, and translation is off, so the
    // empty polish key blocks nothing.
    bool dictationReady = true;
    bool managed = false;
    QString polishKey;
    bool translate = false;
    QStringList reads;
    bool reduceMotion = false;

    // Declared last, because both are built from the members above.
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingSheet> sheet;
};
