/*
 * Builds the column of the home page once, then shows, hides and refills its sections as the state
 * changes. Signals of the controller, the stores and the settings ask m_deferred for a refresh;
 * refresh() reads the state anew, sets the visibility and, where differs() sees a new key, empties
 * the section with clearSection() and has HomeHero, HomeBanners or RecentCard fill it. Cards from
 * the slots are placed once and not touched by refresh(). Separately, a coroutine started on show
 * and cancelled on hide or destruction polls the account, whose signals lead back to the same
 * refresh.
 */
#include "ui/main-window/home/HomePage.h"

#include "account/AccountStatisticsStore.h"
#include "account/AccountStore.h"
#include "device/BleMicrophone.h"
#include "dictation/AppController.h"
#include "input/HotkeyMonitor.h"
#include "input/HotkeySlot.h"
#include "platform/DesktopServices.h"
#include "platform/PermissionManager.h"
#include "stores/HistoryStore.h"
#include "support/Clock.h"
#include "support/Settings.h"
#include "ui/main-window/components/DeferredRefresh.h"
#include "ui/main-window/components/LumoCard.h"
#include "ui/main-window/components/PageScroll.h"
#include "ui/main-window/home/HomeBanners.h"
#include "ui/main-window/home/HomeHero.h"
#include "ui/main-window/home/RecentCard.h"
#include "ui/settings/providers/ProviderUiLogic.h"

#include <QBoxLayout>
#include <QScrollArea>
#include <QShowEvent>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString kHomeName = QStringLiteral("quillon.home.");
const QString kLoginBannerDismissedKey = QStringLiteral("account.loginBannerDismissed");
const QString kHomeOnboardingShownKey = QStringLiteral("onboarding.shown");
const QString kUseCustomKey = QStringLiteral("app.useCustom");
constexpr Clock::Duration kHomeRefreshInterval = 30s;

// Refreshes the account at once, then 30 s after each refresh has completed, until the token is cancelled. It
// touches only the store and the clock, which outlive the page.
QCoro::Task<void> refreshAccountWhileShown(AccountStore &account, Clock &clock, CancelToken token)
{
    try {
        // Runs before the token is looked at. A refresh under way is not interrupted by a cancel;
        // the loop condition ends the task after it.
        co_await account.refreshProfile();
        while (!token.isCancelled()) {
            co_await clock.sleep(kHomeRefreshInterval, token);
            // Tested again after the wait, so that a page hidden meanwhile causes no further
            // request even if the cancelled sleep returns instead of throwing.
            if (token.isCancelled())
                co_return;
            co_await account.refreshProfile();
        }
    } catch (...) {
        // A cancelled sleep ends the task; refreshProfile reports nothing.
    }
}

} // namespace

// The order of the addSection and addSlot calls is the order on the page. All sections must exist
// before the closing refresh(), which uses their pointers without testing them.
HomePage::HomePage(HomePageServices services, HomePageSlots cards, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    // Fails here, at construction. Otherwise an empty function would throw from refresh(), and not
    // before the own provider is switched on, since the call is skipped until then.
    if (!m_services.isDictationReady)
        throw std::invalid_argument("HomePage needs isDictationReady");
    setObjectName(QStringLiteral("quillon.page.home"));
    QScrollArea *scroll = addPageScrollArea(this, kHomeName + QStringLiteral("scroll"));

    // The column keeps to the leading edge; a wider window leaves the free space on the trailing side.
    auto *canvas = new QWidget(scroll);
    auto *canvasLayout = new QHBoxLayout(canvas);
    canvasLayout->setContentsMargins(24, 8, 24, 24);
    canvasLayout->setSpacing(0);
    m_column = new QWidget(canvas);
    m_column->setObjectName(kHomeName + QStringLiteral("column"));
    m_column->setMaximumWidth(kColumnMaxWidth);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // The column has the only stretch factor, so it takes the width up to its maximum and the rest
    // goes to the empty item. A 1000 px canvas has 952 px inside its margins: 820 for the column,
    // 132 left free.
    canvasLayout->addWidget(m_column, 1, Qt::AlignTop);
    canvasLayout->addStretch(0);
    scroll->setWidget(canvas);

    // Sections are created without a parent, which addSection supplies. Each one that refresh()
    // refills gets its box layout here, because clearSection takes that layout for granted.
    auto *hero = new QWidget;
    new QVBoxLayout(hero);
    m_hero = addSection(QStringLiteral("hero"), hero);
    auto *onboarding = new LumoCard(14);
    new QHBoxLayout(onboarding);
    m_onboarding = addSection(QStringLiteral("onboardingCard"), onboarding);
    m_permission = addSection(QStringLiteral("permissionBanner"), new BannerCard);
    m_login = addSection(QStringLiteral("loginBanner"), new BannerCard);
    m_loginHint = addSection(QStringLiteral("loginHintBanner"), new BannerCard);
    for (QWidget *banner : {m_permission, m_login, m_loginHint})
        new QHBoxLayout(banner);
    auto *quota = new LumoCard(14);
    new QVBoxLayout(quota);
    m_quota = addSection(QStringLiteral("quotaCard"), quota);
    // The result is not kept, as nothing on this page changes a slot's card later.
    addSlot(QStringLiteral("deviceCard"), cards.deviceCard);
    addSlot(QStringLiteral("speakerCard"), cards.speakerCard);
    auto *apiKey = new BannerCard;
    new QHBoxLayout(apiKey);
    m_apiKey = addSection(QStringLiteral("apiKeyBanner"), apiKey);
    addSlot(QStringLiteral("statistics"), cards.statistics);
    addSlot(QStringLiteral("activity"), cards.activity);
    auto *recent = new LumoCard(14);
    new QVBoxLayout(recent);
    m_recent = addSection(QStringLiteral("recent"), recent);
    column->addStretch(1);

    // The coordinator reports every step of a dictation and the history each delivered one: the page refreshes after
    // them, or when it is next shown, never inside them nor before the dictation's text is in its target.
    AppController &controller = m_services.controller;
    m_deferred = new DeferredRefresh(this, controller.delivery(), [this] { refresh(); });
    const auto later = [this] { m_deferred->request(); };
    AccountStore &account = m_services.account;
    connect(&controller, &AppController::changed, this, later);
    connect(&m_services.history, &HistoryStore::recordsChanged, this, later);
    connect(&account, &AccountStore::loggedInChanged, this, later);
    connect(&account, &AccountStore::loginPendingChanged, this, later);
    connect(&account, &AccountStore::usageChanged, this, later);
    connect(&m_services.statistics, &AccountStatisticsStore::revisionChanged, this, later);
    connect(&m_services.statistics, &AccountStatisticsStore::statusChanged, this, later);
    // Settings names the key that changed. Only the two keys that take a section off the page ask
    // for a refresh here.
    connect(&m_services.settings, &Settings::changed, this, [later](const QString &key) {
        if (key == kLoginBannerDismissedKey || key == kHomeOnboardingShownKey)
            later();
    });
    // Called directly, not deferred, so that the page has its content when the constructor
    // returns.
    refresh();
}

HomePage::~HomePage()
{
    // Once this destructor has run, a hide event no longer reaches the override below, so a page
    // destroyed while on screen has to cancel its task here.
    stopRefreshTask();
}

// Parents the section to the column, appends it to layout and list alike so that both keep the
// same order, and names it with the common prefix: "hero" becomes "quillon.home.hero". Returns the
// section it was given, so the caller can store it in the same statement.
QWidget *HomePage::addSection(const QString &name, QWidget *section)
{
    section->setObjectName(kHomeName + name);
    section->setParent(m_column);
    m_column->layout()->addWidget(section);
    m_sections.append(section);
    return section;
}

// An absent factory and a factory that returns null end the same way, as an empty card, so the
// section exists in each case. addSection sets the object name afterwards, replacing one that the
// factory may have chosen.
QWidget *HomePage::addSlot(const QString &name, const HomePageSlots::Factory &factory)
{
    QWidget *card = factory ? factory(m_column) : nullptr;
    return addSection(name, card ? card : new LumoCard(14));
}

QStringList HomePage::visibleSectionNames() const
{
    QStringList names;
    for (QWidget *section : m_sections) {
        // isHidden concerns the section itself and not its ancestors, so the answer holds while
        // the page or its window is off screen, when isVisible would be false for each section.
        if (!section->isHidden())
            names.append(section->objectName().mid(kHomeName.size()));
    }
    return names;
}

// Needs a section whose layout is a QBoxLayout, as the cast is unchecked. The layout comes back
// empty but with its old margins and spacing, which is why callers set these again.
QBoxLayout *HomePage::clearSection(QWidget *section)
{
    auto *layout = static_cast<QBoxLayout *>(section->layout());
    // Nested rows go with their items; every widget, theirs included, is a child of the section.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
    // Direct children are enough, since deeper widgets go with their parents. The list is a copy,
    // so taking children off the section inside the loop does not disturb it.
    for (QWidget *child : section->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Detached at once, so that the new content does not share the section with the old one
        // and a second clearing before the deletion does not meet it again.
        child->setParent(nullptr);
        child->deleteLater();
    }
    return layout;
}

bool HomePage::differs(QWidget *section, const QString &shown)
{
    // A section is rebuilt only when what it shows changed: most refreshes come from a dictation's steps, which
    // change none of them, and a rebuilt section leaves its old widgets to be deleted later.
    auto found = m_shown.find(section);
    // A section without an entry counts as changed, even for an empty key such as the quota card's
    // when signed out. The first refresh therefore builds every section that has a key.
    if (found != m_shown.end() && *found == shown)
        return false;
    m_shown.insert(section, shown);
    return true;
}

// Reads the shared state once at the top, so that all sections are judged by the same values. Each
// section then has its visibility set, its key formed and, on a new key, its content replaced.
// Whatever a fill function is given to show must also be part of the key, or the section keeps its
// old content when that value changes.
void HomePage::refresh()
{
    AppController &controller = m_services.controller;
    AccountStore &account = m_services.account;
    Settings &settings = m_services.settings;
    const bool connected = controller.bleMic().connected();
    const bool micGranted = controller.permissions().micGranted();
    const bool axGranted = controller.permissions().axGranted();
    const bool signedIn = account.isLoggedIn();
    const bool useCustom = settings.boolOr(kUseCustomKey, false);
    const bool hintDismissed = settings.boolOr(kLoginBannerDismissedKey, false);
    const bool onboardingDone = settings.boolOr(kHomeOnboardingShownKey, false);
    const std::optional<KeyChord> chord = HotkeyMonitor::chord(settings, HotkeySlot::dictation);
    // Writes one digit for each condition, in order: true, false, true gives "101".
    const auto flags = [](std::initializer_list<bool> values) {
        QString text;
        for (bool value : values)
            text.append(value ? QLatin1Char('1') : QLatin1Char('0'));
        return text;
    };

    // Connected with the chord "Ctrl+D" gives the key "1Ctrl+D"; connected without a chord gives
    // "1-".
    if (differs(m_hero, flags({connected}) + (chord ? HomeHero::chordLabel(*chord, controller.hotkeyMonitor())
                                                     : QStringLiteral("-")))) {
        QBoxLayout *hero = clearSection(m_hero);
        hero->setContentsMargins(0, 0, 0, 0);
        hero->setSpacing(10);
        HomeHero::fillHero(hero, connected, chord, controller.hotkeyMonitor());
    }

    m_onboarding->setVisible(!onboardingDone);
    // onboardingDone is part of the key so that finishing the guide empties the card, and setting
    // the flag back fills it again.
    if (differs(m_onboarding, flags({onboardingDone, connected, signedIn}))) {
        QBoxLayout *onboarding = clearSection(m_onboarding);
        if (!onboardingDone) {
            onboarding->setContentsMargins(18, 18, 18, 18);
            onboarding->setSpacing(20);
            HomeHero::fillOnboardingCard(onboarding, connected, signedIn, [this] { continueOnboarding(); });
        }
    }

    const bool showPermission = !(micGranted && axGranted);
    m_permission->setVisible(showPermission);
    // Both flags are in the key, not just the visibility: with one permission granted the banner
    // stays but is filled anew for the other.
    if (differs(m_permission, flags({micGranted, axGranted}))) {
        QBoxLayout *permission = clearSection(m_permission);
        permission->setContentsMargins(12, 12, 12, 12);
        if (showPermission) {
            PermissionManager &permissions = controller.permissions();
            // The callbacks capture the permission manager and not the page, so a click uses
            // nothing of the page.
            HomeBanners::fillPermissionBanner(permission, micGranted, axGranted,
                                              {[&permissions] { permissions.requestMicrophone(); },
                                               [&permissions] { permissions.requestAccessibility(); }});
        }
    }

    // Signed out, the own provider decides: without it the login banner shows, with it the hint,
    // until dismissed. The two never show together, and signing in hides both.
    const bool showLogin = !signedIn && !useCustom;
    const bool showLoginHint = !signedIn && useCustom && !hintDismissed;
    const bool loginPending = account.loginPending();
    auto login = [&account] { account.login(); };
    m_login->setVisible(showLogin);
    // A pending login is in the key as well, so the banner is refilled when the login starts and
    // when it ends.
    if (differs(m_login, flags({showLogin, loginPending}))) {
        QBoxLayout *loginRow = clearSection(m_login);
        loginRow->setContentsMargins(12, 12, 12, 12);
        if (showLogin)
            HomeBanners::fillLoginBanner(loginRow, false, loginPending, login, {});
    }
    m_loginHint->setVisible(showLoginHint);
    if (differs(m_loginHint, flags({showLoginHint, loginPending}))) {
        QBoxLayout *hintRow = clearSection(m_loginHint);
        hintRow->setContentsMargins(12, 12, 12, 12);
        if (showLoginHint) {
            // Dismissing only writes the setting. The hint leaves with the deferred refresh that
            // the changed key asks for, not inside the click.
            HomeBanners::fillLoginBanner(hintRow, true, loginPending, login,
                                         [&settings] { settings.setValue(kLoginBannerDismissedKey, true); });
        }
    }

    m_quota->setVisible(signedIn);
    // The separator keeps neighbouring values apart: without it, 12 used of 3 and 1 used of 23
    // would both read "123". Signed out, the key is empty and the card is cleared, so no figures
    // of the former account stay in it.
    const QString quotaShown = signedIn ? QStringList{account.planName(), account.planCode(),
                                                      QString::number(account.usedSeconds()),
                                                      QString::number(account.limitSeconds()),
                                                      QString::number(account.remainingSeconds())}
                                              .join(QChar(0))
                                        : QString();
    if (differs(m_quota, quotaShown)) {
        QBoxLayout *quota = clearSection(m_quota);
        if (signedIn) {
            quota->setContentsMargins(14, 14, 14, 14);
            quota->setSpacing(12);
            HomeBanners::fillQuotaCard(quota, account.planName(), account.usedSeconds(), account.limitSeconds(),
                                       HomeBanners::quotaView(account.usedSeconds(), account.limitSeconds(),
                                                              account.remainingSeconds(), account.planCode()));
        }
    }

    // The readiness is asked only with the own provider in use; otherwise the second operand is
    // not evaluated.
    const bool showApiKey = useCustom && !m_services.isDictationReady();
    m_apiKey->setVisible(showApiKey);
    if (differs(m_apiKey, flags({showApiKey}))) {
        QBoxLayout *apiKey = clearSection(m_apiKey);
        apiKey->setContentsMargins(12, 12, 12, 12);
        if (showApiKey)
            HomeBanners::fillApiKeyBanner(
                apiKey, [this] { configureApiKey(); }, [this] { openApiKeyHelp(); });
    }

    const QList<DictationRecord> &records = m_services.history.records();
    QString recentShown = flags({connected, chord.has_value(), records.isEmpty()});
    // Only the records that the card shows enter the key, so a change in an older one causes no
    // rebuild. Id, time and text are followed by the app name; a missing name adds a second \x01
    // after the separator, which tells it from an empty name.
    for (const DictationRecord &record : RecentCard::shownRecords(records)) {
        recentShown += QChar(0) + record.id.toString() + QString::number(record.date.toMSecsSinceEpoch()) +
                       record.renderText + QChar(1) + record.appName.value_or(QStringLiteral("\x01"));
    }
    if (differs(m_recent, recentShown)) {
        QBoxLayout *recent = clearSection(m_recent);
        recent->setContentsMargins(0, 0, 0, 0);
        recent->setSpacing(0);
        RecentCard::fill(recent, records, connected, chord.has_value(), [this] { showAllHistory(); });
    }
}

void HomePage::continueOnboarding()
{
    m_services.controller.setShowOnboarding(true);
}

void HomePage::showAllHistory()
{
    // The window replaces this page at once: nothing of it is touched after the switch.
    m_services.controller.setMainPage(MainPage::history);
}

void HomePage::configureApiKey()
{
    AppController &controller = m_services.controller;
    // The tab comes first, because setMainPage may replace this page and has to be the last call.
    // The controller is held in a local reference, so no member is read between the two.
    controller.setSettingsTab(SettingsTab::advanced);
    controller.setMainPage(MainPage::settings);
}

void HomePage::openApiKeyHelp()
{
    m_services.desktop.openURL(QUrl(ProviderUiLogic::kDashScopeKeyPage));
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startRefreshTask();
}

void HomePage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stopRefreshTask();
}

// Cancels a running task first, so at most one loop polls. Show events can come more than once,
// for instance when a minimised window is restored.
void HomePage::startRefreshTask()
{
    stopRefreshTask();
    m_refreshToken = CancelToken();
    // A QCoro task starts at once and goes on when the returned object is dropped, so the token is
    // the means of ending it. The task is given its own token object, which stays after the member
    // is reset.
    refreshAccountWhileShown(m_services.account, m_services.clock, *m_refreshToken);
}

// Does nothing when no task runs, so hide, destructor and restart can call it in whatever order
// they come.
void HomePage::stopRefreshTask()
{
    if (m_refreshToken) {
        m_refreshToken->cancel();
        m_refreshToken.reset();
    }
}

#include "moc_HomePage.cpp"
