#pragma once

#include "support/CancelToken.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AccountStatisticsStore;
class AccountStore;
class AppController;
class DeferredRefresh;
class Clock;
class DesktopServices;
class HistoryStore;
class QBoxLayout;
class Settings;

// What the home page reads and calls: the coordinator (permissions, microphone, page and onboarding flags), the
// shared stores, the settings, the clock of the account refresh and the desktop for the console link.
struct HomePageServices {
    AppController &controller;
    AccountStore &account;
    AccountStatisticsStore &statistics;
    HistoryStore &history;
    Settings &settings;
    Clock &clock;
    DesktopServices &desktop;
    // Dictation can run: hosted and signed in, or the own provider has its key. Required.
    std::function<bool()> isDictationReady;
};

// Cards of the page that other parts of the window provide. A slot without one stays an empty card under its name.
// Each card keeps itself current; the page only places it and shows it.
struct HomePageSlots {
    using Factory = std::function<QWidget *(QWidget *parent)>;
    Factory deviceCard;
    Factory speakerCard;
    Factory statistics;
    Factory activity;
};

// The home page of the main window: one scrolling column that says how to dictate and what is still missing
// (onboarding, permissions, sign-in, an API key), this month's quota, the microphone and speaker-mode cards,
// statistics, the activity map and the newest dictations. Every section is re-evaluated on each change of what it
// reads. While the page is on screen it refreshes the account at once and then 30 s after each refresh. Main thread.
class HomePage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnMaxWidth = 820;

    explicit HomePage(HomePageServices services, HomePageSlots cards = {}, QWidget *parent = nullptr);
    ~HomePage() override;

    // The sections in page order, by name; the visible ones are those shown now.
    QList<QWidget *> sections() const { return m_sections; }
    QStringList visibleSectionNames() const;

    // Re-evaluates every condition at once and rebuilds the sections whose content changed. The page calls it itself
    // after each change it observes, on the next turn of the event loop or when it is next shown.
    void refresh();

    void continueOnboarding();
    void showAllHistory();
    void configureApiKey();
    void openApiKeyHelp();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *addSection(const QString &name, QWidget *section);
    QWidget *addSlot(const QString &name, const HomePageSlots::Factory &factory);
    // Removes the section's old content (deferred: a control in it may be running its click) and returns its layout.
    QBoxLayout *clearSection(QWidget *section);
    bool differs(QWidget *section, const QString &shown);
    void startRefreshTask();
    void stopRefreshTask();

    HomePageServices m_services;
    QWidget *m_column = nullptr;
    QList<QWidget *> m_sections;
    QWidget *m_hero = nullptr;
    QWidget *m_onboarding = nullptr;
    QWidget *m_permission = nullptr;
    QWidget *m_login = nullptr;
    QWidget *m_loginHint = nullptr;
    QWidget *m_quota = nullptr;
    QWidget *m_apiKey = nullptr;
    QWidget *m_recent = nullptr;
    std::optional<CancelToken> m_refreshToken;
    DeferredRefresh *m_deferred = nullptr;
    // What each section was last built for.
    QHash<QWidget *, QString> m_shown;
};
