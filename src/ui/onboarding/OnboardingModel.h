#pragma once

#include "device/DeviceGesture.h"
#include "dictation/OnboardingPractice.h"
#include "ui/onboarding/OnboardingShowcase.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AccountStore;
class BleDeviceModel;
class KeyboardMapping;
class ModelCatalogStore;
class OnboardingCoordinator;
class PermissionManager;
class Settings;

// The eight pages in their fixed order. The raw value is what "onboarding.resume.page" stores; 6, 7 and 8 belong to
// no page.
enum class OnboardingPage {
    welcome = 0,
    connect = 1,
    login = 2,
    permissions = 3,
    howTo = 4,
    practice = 5,
    privacy = 9,
    finish = 10
};

namespace OnboardingPages {
// Every page in order.
const QList<OnboardingPage> &all();
// The page of a raw value; none for 6, 7, 8, negatives and above 10.
std::optional<OnboardingPage> fromRaw(qint64 raw);
// The case name ("welcome", "howTo", …).
QString name(OnboardingPage page);
// Position in the order, 0 … 7 (the stage number is one more).
int position(OnboardingPage page);
// The Continue button's title; none on welcome and finish, which have none.
std::optional<QString> continueTitle(OnboardingPage page);
} // namespace OnboardingPages

// What a practice take still lacks, in the order the sheet checks it.
enum class OnboardingPracticeBlock { source, dictationService, polishKey, accessibility, voiceKey };

// The state and the rules of the onboarding sheet, without widgets: the page and path the user is on, what each
// page needs before Continue, saving and restoring progress, and arming the coordinator's practice take while the
// practice page is shown and ready. It follows the coordinator, the microphone, the permissions, the account, the
// model catalogue and the settings, and says changed() whenever what the sheet shows may differ. Main thread.
class OnboardingModel final : public QObject {
    Q_OBJECT
public:
    using Page = OnboardingPage;
    using Source = OnboardingPractice::Source;

    // Whether the dictation and polish models can serve; read afresh on each question.
    struct Readiness {
        std::function<bool()> isDictationReady;
        std::function<bool()> usesManagedService;
        // The API key resolved for the polish slot (empty: none).
        std::function<QString()> polishKey;
        std::function<bool()> isTranslateEnabled;
    };

    struct Services {
        OnboardingCoordinator &coordinator;
        BleDeviceModel &ble;
        PermissionManager &permissions;
        AccountStore &account;
        Settings &settings;
        // Names the chord's keys as the current keyboard layout prints them.
        const KeyboardMapping &keys;
        Readiness readiness;
        // Announces catalogue changes (keys, slots).
        ModelCatalogStore &catalog;
    };

    static inline const QString kShownKey = QStringLiteral("onboarding.shown");
    static inline const QString kResumePageKey = QStringLiteral("onboarding.resume.page");
    static inline const QString kResumeSourceKey = QStringLiteral("onboarding.resume.source");
    static inline const QString kResumeComputerConfiguredKey = QStringLiteral("onboarding.resume.computerConfigured");
    static inline const QString kDictationChordKey = QStringLiteral("hotkey.chord.dictation");

    explicit OnboardingModel(Services services, QObject *parent = nullptr);
    ~OnboardingModel() override;

    const Services &services() const { return m_s; }

    Page page() const { return m_page; }
    Source source() const { return m_source; }
    bool computerConfigured() const { return m_computerConfigured; }
    bool pendingSearch() const { return m_pendingSearch; }
    bool restoredProgress() const { return m_restoredProgress; }
    OnboardingShowcase showcase() const { return m_showcase; }

    // Each setter reacts only to a real change: a new page or source saves the progress and re-arms the practice,
    // a new showcase re-arms it.
    void setPage(Page page);
    void setSource(Source source);
    void setComputerConfigured(bool configured);
    void setPendingSearch(bool pending);
    void setShowcase(OnboardingShowcase showcase);

    // Derived values, read afresh.
    bool sourceReady() const;
    // The microphone is allowed and the stored dictation chord parses and clashes with no other slot.
    bool shortcutReady() const;
    // The name of another slot ("命令", "切换编辑器", "撤销上次注入") that holds the stored dictation chord.
    std::optional<QString> shortcutConflict() const;
    std::optional<DeviceGesture> voiceKeySlot() const;
    std::optional<OnboardingScenario> practiceScenario() const;
    // The first condition a practice take lacks; none when it is ready.
    std::optional<OnboardingPracticeBlock> practiceBlock() const;
    bool practiceReady() const { return !practiceBlock(); }
    bool isCapturing() const;
    bool canContinue() const;
    std::optional<QString> continueTitle() const { return OnboardingPages::continueTitle(m_page); }

    // The connection mark of the top bar.
    QString connectionLabel() const;
    QString connectionValue() const;
    QString connectionHelp() const;

    // Back (−1) or forward (+1): nothing outside the eight pages; else disarm, drop a pending search, stop the
    // scan and move.
    void step(int offset);
    void syncPractice();
    void saveProgress();
    void restoreProgress();
    // "稍后继续": disarm and ask to be dismissed; the progress stays stored.
    void close();
    // "开始使用": disarm, mark onboarding done, reset the stored page, show the home page, ask to be dismissed.
    void finish();

    // The sheet came on screen: restore once, refresh the permissions, re-arm.
    void sheetShown();
    // The sheet went away: save, drop a pending search, stop the scan, disarm.
    void sheetGone();

    // Pure rules, for the pages and tests.
    static std::optional<QString> shortcutConflict(const Settings &settings);
    static std::optional<DeviceGesture> voiceKeySlot(const Settings &settings);

Q_SIGNALS:
    void pageChanged(OnboardingPage page);
    void sourceChanged(OnboardingPractice::Source source);
    void showcaseChanged(OnboardingShowcase showcase);
    // Anything the sheet shows may have changed.
    void changed();
    // close or finish: the presentation should end.
    void dismissRequested();

private:
    bool polishReady() const;
    void permissionsChanged();
    void poweredOnChanged();

    Services m_s;
    Page m_page = Page::welcome;
    Source m_source = Source::hardware;
    bool m_computerConfigured = false;
    bool m_pendingSearch = false;
    bool m_restoredProgress = false;
    OnboardingShowcase m_showcase = OnboardingShowcase::cleanup;
    // The permission flags as last seen, so that only a real change re-arms.
    bool m_lastAx = false;
    bool m_lastMic = false;
};
