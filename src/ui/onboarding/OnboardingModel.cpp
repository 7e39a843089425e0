/*
 * Holds the state of the onboarding sheet (page, input source, showcase, confirmed shortcut) and
 * decides from it and the injected services what the user may do next. Setters ignore an unchanged
 * value; those for page, source and showcase also re-evaluate the practice take through
 * syncPractice() before emitting changed(). Signals from the services feed the same two paths.
 * Progress is written to the settings as the user moves and read back once, when the sheet is
 * first shown; until then nothing is saved. The services are used by reference throughout, so they
 * must outlive the model.
 */
#include "ui/onboarding/OnboardingModel.h"

#include "account/AccountStore.h"
#include "device/BleDeviceModel.h"
#include "input/HotkeySlot.h"
#include "llm/ModelCatalogStore.h"
#include "platform/KeyChord.h"
#include "platform/PermissionManager.h"
#include "support/Settings.h"
#include "ui/onboarding/OnboardingCoordinator.h"

#include <algorithm>

namespace OnboardingPages {

// The order here is the order of the steps. position() and step() work on indexes into this list,
// not on the enum's raw values, which serve only for storage.
const QList<OnboardingPage> &all()
{
    static const QList<OnboardingPage> pages{
        OnboardingPage::welcome, OnboardingPage::connect,  OnboardingPage::login,   OnboardingPage::permissions,
        OnboardingPage::howTo,   OnboardingPage::practice, OnboardingPage::privacy, OnboardingPage::finish};
    return pages;
}

// Searches the list instead of casting, so a stored number that belongs to no page gives nullopt
// and not an invalid enum value.
std::optional<OnboardingPage> fromRaw(qint64 raw)
{
    for (OnboardingPage page : all()) {
        if (qint64(page) == raw)
            return page;
    }
    return std::nullopt;
}

QString name(OnboardingPage page)
{
    switch (page) {
    case OnboardingPage::welcome:
        return QStringLiteral("welcome");
    case OnboardingPage::connect:
        return QStringLiteral("connect");
    case OnboardingPage::login:
        return QStringLiteral("login");
    case OnboardingPage::permissions:
        return QStringLiteral("permissions");
    case OnboardingPage::howTo:
        return QStringLiteral("howTo");
    case OnboardingPage::practice:
        return QStringLiteral("practice");
    case OnboardingPage::privacy:
        return QStringLiteral("privacy");
    case OnboardingPage::finish:
        return QStringLiteral("finish");
    }
    // Reached only by a value outside the enum. The switch has no default, which lets the compiler
    // warn when a new page is not handled.
    return {};
}

int position(OnboardingPage page)
{
    return int(all().indexOf(page));
}

// The title of the continue button, or nullopt for the first and last pages, which have none.
std::optional<QString> continueTitle(OnboardingPage page)
{
    switch (page) {
    case OnboardingPage::welcome:
    case OnboardingPage::finish:
        return std::nullopt;
    case OnboardingPage::permissions:
        return QStringLiteral("看看怎么用");
    case OnboardingPage::howTo:
        return QStringLiteral("我来试试");
    case OnboardingPage::connect:
    case OnboardingPage::login:
    case OnboardingPage::practice:
    case OnboardingPage::privacy:
        return QStringLiteral("继续");
    }
    return std::nullopt;
}

} // namespace OnboardingPages

// The two permission snapshots read m_s, as the parameter has been moved from by then. m_s must
// therefore stay declared before them, because members are initialised in declaration order. The
// snapshots let permissionsChanged() tell a real flip from a mere notification.
OnboardingModel::OnboardingModel(Services services, QObject *parent)
    : QObject(parent)
    , m_s(std::move(services))
    , m_lastAx(m_s.permissions.axGranted())
    , m_lastMic(m_s.permissions.micGranted())
{
    connect(&m_s.coordinator, &OnboardingCoordinator::changed, this, &OnboardingModel::changed);
    connect(&m_s.ble, &BleDeviceModel::changed, this, &OnboardingModel::changed);
    connect(&m_s.ble, &BleDeviceModel::connectedChanged, this, &OnboardingModel::syncPractice);
    connect(&m_s.ble, &BleDeviceModel::poweredOnChanged, this, &OnboardingModel::poweredOnChanged);
    connect(&m_s.permissions, &PermissionManager::changed, this, &OnboardingModel::permissionsChanged);
    connect(&m_s.account, &AccountStore::loggedInChanged, this, [this] {
        // The practice take is settled first, so that listeners to changed() read its new state.
        syncPractice();
        Q_EMIT changed();
    });
    connect(&m_s.settings, &Settings::changed, this, &OnboardingModel::changed);
    connect(&m_s.catalog, &ModelCatalogStore::changed, this, &OnboardingModel::changed);
}

OnboardingModel::~OnboardingModel() = default;

// The page is stored before any signal goes out, so a slot that reads it, or sets the same page
// again, finds the new value. Leaving a page properly also means ending a scan and the practice
// take; step() does that, this setter does not.
void OnboardingModel::setPage(Page page)
{
    if (page == m_page)
        return;
    m_page = page;
    Q_EMIT pageChanged(page);
    saveProgress();
    syncPractice();
    Q_EMIT changed();
}

void OnboardingModel::setSource(Source source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged(source);
    saveProgress();
    syncPractice();
    Q_EMIT changed();
}

// Does not write the settings itself; the flag is stored with the next saveProgress(), at the
// latest when the sheet goes.
void OnboardingModel::setComputerConfigured(bool configured)
{
    if (configured == m_computerConfigured)
        return;
    m_computerConfigured = configured;
    Q_EMIT changed();
}

// Remembers that a device search is wanted while Bluetooth is off; poweredOnChanged() redeems it.
// No signal, unlike the other setters.
void OnboardingModel::setPendingSearch(bool pending)
{
    m_pendingSearch = pending;
}

void OnboardingModel::setShowcase(OnboardingShowcase showcase)
{
    if (showcase == m_showcase)
        return;
    m_showcase = showcase;
    Q_EMIT showcaseChanged(showcase);
    syncPractice();
    Q_EMIT changed();
}

// Returns the display name of the first other slot that uses the dictation chord. A missing or
// unparsable dictation chord gives nullopt as well, so "no conflict" does not mean that a shortcut
// exists; shortcutReady() checks that separately.
std::optional<QString> OnboardingModel::shortcutConflict(const Settings &settings)
{
    const std::optional<KeyChord> chord = KeyChord::parse(settings.stringOr(kDictationChordKey, QString()));
    if (!chord)
        return std::nullopt;
    const QList<QPair<HotkeySlot, QString>> others{{HotkeySlot::command, QStringLiteral("命令")},
                                                   {HotkeySlot::switchNext, QStringLiteral("切换编辑器")},
                                                   {HotkeySlot::undo, QStringLiteral("撤销上次注入")}};
    for (const auto &[slot, name] : others) {
        const std::optional<QString> stored = settings.stringValue(HotkeySlots::settingsKey(slot));
        if (!stored)
            continue;
        // Compares parsed chords, not their text. An unparsable entry yields an empty optional,
        // which cannot equal the chord found above.
        if (KeyChord::parse(*stored) == chord)
            return name;
    }
    return std::nullopt;
}

std::optional<QString> OnboardingModel::shortcutConflict() const
{
    return shortcutConflict(m_s.settings);
}

// Finds the first device gesture that starts dictation or translation, trying both taps before the
// holds. nullopt means that no key can start a recording, which practiceBlock() reports for the
// hardware source.
std::optional<DeviceGesture> OnboardingModel::voiceKeySlot(const Settings &settings)
{
    static const QList<DeviceGesture> order{DeviceGesture::key1Tap, DeviceGesture::key2Tap, DeviceGesture::key1Hold,
                                            DeviceGesture::key2Hold};
    for (DeviceGesture gesture : order) {
        const std::optional<QString> stored = settings.stringValue(toString(gesture));
        // The retired Return binding never counts, not even as its default.
        if (stored == QStringLiteral("injectCommandReturn"))
            continue;
        // An unset gesture and a stored name that is not recognised both fall back to the
        // gesture's default action.
        const DeviceAction action =
            (stored ? deviceActionFromString(*stored) : std::nullopt).value_or(defaultAction(gesture));
        if (action == DeviceAction::dictation || action == DeviceAction::translation)
            return gesture;
    }
    return std::nullopt;
}

std::optional<DeviceGesture> OnboardingModel::voiceKeySlot() const
{
    return voiceKeySlot(m_s.settings);
}

bool OnboardingModel::shortcutReady() const
{
    return m_s.permissions.micGranted() && KeyChord::parse(m_s.settings.stringOr(kDictationChordKey, QString())) &&
           !shortcutConflict();
}

// The hardware source needs only a connection. The computer source needs the user's confirmation
// and a shortcut that still works, so revoking the microphone or reusing the chord makes it
// unready again.
bool OnboardingModel::sourceReady() const
{
    if (m_source == Source::hardware)
        return m_s.ble.connected();
    return m_computerConfigured && shortcutReady();
}

// A key of the user's own is required only when isTranslateEnabled() holds and the managed service
// is not in use.
bool OnboardingModel::polishReady() const
{
    const Readiness &r = m_s.readiness;
    return !r.isTranslateEnabled() || r.usesManagedService() || !r.polishKey().isEmpty();
}

std::optional<OnboardingScenario> OnboardingModel::practiceScenario() const
{
    if (m_page != Page::practice)
        return std::nullopt;
    return OnboardingShowcases::scenario(m_showcase);
}

// Returns the first obstacle only, so the order of the tests is the order in which the user is
// asked to solve them. With the device disconnected and accessibility missing, the answer is
// source; accessibility follows once the device is connected.
std::optional<OnboardingPracticeBlock> OnboardingModel::practiceBlock() const
{
    if (!sourceReady())
        return OnboardingPracticeBlock::source;
    if (!m_s.readiness.isDictationReady())
        return OnboardingPracticeBlock::dictationService;
    if (!polishReady())
        return OnboardingPracticeBlock::polishKey;
    if (!m_s.permissions.axGranted())
        return OnboardingPracticeBlock::accessibility;
    if (m_source == Source::hardware && !voiceKeySlot())
        return OnboardingPracticeBlock::voiceKey;
    return std::nullopt;
}

bool OnboardingModel::isCapturing() const
{
    const auto state = m_s.coordinator.state();
    return state == AppController::DictationState::connecting || state == AppController::DictationState::streaming;
}

// Each page has its own gate. Connect also waits for a firmware update and a running dictation to
// end; login and permissions look only at their requirements; the remaining pages just need an
// idle coordinator.
bool OnboardingModel::canContinue() const
{
    const bool idle = m_s.coordinator.state() == AppController::DictationState::idle;
    switch (m_page) {
    case Page::connect:
        return sourceReady() && !m_s.ble.firmwareUpdating() && idle;
    case Page::login:
        return m_s.readiness.isDictationReady() && polishReady();
    case Page::permissions:
        return m_s.permissions.axGranted() && sourceReady();
    case Page::welcome:
    case Page::howTo:
    case Page::practice:
    case Page::privacy:
    case Page::finish:
        return idle;
    }
    return idle;
}

QString OnboardingModel::connectionLabel() const
{
    if (m_source == Source::computer)
        return QStringLiteral("电脑输入");
    return m_s.ble.connected() ? QStringLiteral("设备已连接") : QStringLiteral("设备待连接");
}

QString OnboardingModel::connectionValue() const
{
    return m_s.account.isLoggedIn() ? QStringLiteral("账号已登录") : QStringLiteral("账号未登录");
}

// Two lines: the source, with the device's name once connected, then the account.
QString OnboardingModel::connectionHelp() const
{
    QString first = connectionLabel();
    if (m_source == Source::hardware && m_s.ble.connected())
        first = QStringLiteral("设备已连接 · ") + m_s.ble.deviceName();
    return first + QLatin1Char('\n') + connectionValue();
}

// Moves by offset pages. A target beyond either end returns before anything is touched, so
// stepping back from welcome (0 - 1 = -1) leaves practice and scan alone.
void OnboardingModel::step(int offset)
{
    const int target = OnboardingPages::position(m_page) + offset;
    if (target < 0 || target >= OnboardingPages::all().size())
        return;
    // Must precede setPage(), whose syncPractice() may arm a new take for the target page;
    // resetting afterwards would disarm it.
    m_s.coordinator.resetOnboardingPractice();
    m_pendingSearch = false;
    m_s.ble.stopScan();
    setPage(OnboardingPages::all().at(target));
}

// Arms a take when the practice page is showing and ready, and disarms it otherwise. Whatever
// changes one of these conditions should end up here.
void OnboardingModel::syncPractice()
{
    const std::optional<OnboardingScenario> scenario = practiceScenario();
    if (scenario && practiceReady())
        m_s.coordinator.beginOnboardingPractice(m_source, *scenario);
    else
        m_s.coordinator.resetOnboardingPractice();
}

void OnboardingModel::saveProgress()
{
    // Saving before the restore would overwrite the stored progress with the initial values. Once
    // onboarding is finished there is nothing left to resume.
    if (!m_restoredProgress || m_s.settings.boolOr(kShownKey, false))
        return;
    m_s.settings.setValue(kResumePageKey, qint64(m_page));
    m_s.settings.setValue(kResumeSourceKey, toString(m_source));
    m_s.settings.setValue(kResumeComputerConfiguredKey, m_computerConfigured);
}

void OnboardingModel::restoreProgress()
{
    if (m_restoredProgress)
        return;
    // Set before the setters below run, because their saveProgress() calls are ignored until it is
    // true.
    m_restoredProgress = true;
    if (m_s.settings.boolOr(kShownKey, false))
        return;
    const Source source = m_s.settings.stringOr(kResumeSourceKey, QString()) == QStringLiteral("computer")
                              ? Source::computer
                              : Source::hardware;
    // A confirmation whose chord has since been cleared or taken by another slot is dropped.
    const bool configured = m_s.settings.boolOr(kResumeComputerConfiguredKey, false) &&
                            KeyChord::parse(m_s.settings.stringOr(kDictationChordKey, QString())) &&
                            !shortcutConflict();
    const qint64 stored = m_s.settings.intOr(kResumePageKey, 0);
    Page page = Page::practice;
    // A stored number from 5 to 8 resumes at practice. Others are clamped first, so -3 becomes 0
    // and 42 becomes 10, and a result that is no page falls back to welcome.
    if (stored < 5 || stored > 8)
        page = OnboardingPages::fromRaw(std::clamp<qint64>(stored, 0, 10)).value_or(Page::welcome);
    // From login onwards the computer source counts on a confirmed shortcut, so without one the
    // user resumes at connect to confirm it again.
    if (source == Source::computer && !configured &&
        OnboardingPages::position(page) >= OnboardingPages::position(Page::login))
        page = Page::connect;
    // The flag goes first, since both setters save it and judge readiness by it. setSource() may
    // also save the old page over the stored one, which is harmless only because the stored page
    // has already been read and setPage() follows.
    m_computerConfigured = configured;
    setSource(source);
    setPage(page);
    // Both setters stay silent when their value is unchanged, but the flag may still have changed.
    Q_EMIT changed();
}

// Leaves kShownKey alone, so the saved progress remains valid for a later resume, unlike finish().
void OnboardingModel::close()
{
    m_s.coordinator.resetOnboardingPractice();
    Q_EMIT dismissRequested();
}

void OnboardingModel::finish()
{
    m_s.coordinator.resetOnboardingPractice();
    // From here on saveProgress() returns early, so the save in sheetGone() cannot replace the
    // page reset below.
    m_s.settings.setValue(kShownKey, true);
    m_s.settings.setValue(kResumePageKey, qint64(0));
    m_s.coordinator.setMainPage(MainPage::home);
    Q_EMIT dismissRequested();
}

// Restoring comes first so that the practice take is judged by the resumed page. On a later
// showing the restore does nothing, and the final sync re-arms what sheetGone() disarmed.
void OnboardingModel::sheetShown()
{
    restoreProgress();
    m_s.permissions.refresh();
    syncPractice();
}

void OnboardingModel::sheetGone()
{
    // Catches a confirmed shortcut that no page or source change has saved yet.
    saveProgress();
    m_pendingSearch = false;
    m_s.ble.stopScan();
    m_s.coordinator.resetOnboardingPractice();
}

void OnboardingModel::permissionsChanged()
{
    const bool ax = m_s.permissions.axGranted();
    const bool mic = m_s.permissions.micGranted();
    const bool axChanged = ax != m_lastAx;
    const bool micChanged = mic != m_lastMic;
    m_lastAx = ax;
    m_lastMic = mic;
    // Accessibility matters to practice for both sources, the microphone only for the computer
    // source, through shortcutReady(). Other notifications leave a take undisturbed.
    if (axChanged || (micChanged && m_source == Source::computer))
        syncPractice();
    Q_EMIT changed();
}

void OnboardingModel::poweredOnChanged()
{
    if (!m_s.ble.poweredOn())
        return;
    if (m_pendingSearch && m_page == Page::connect && m_source == Source::hardware) {
        // Cleared before the scan starts, so one request leads to one scan even if the power
        // signal comes again.
        m_pendingSearch = false;
        m_s.ble.startScan();
    }
}

#include "moc_OnboardingModel.cpp"
