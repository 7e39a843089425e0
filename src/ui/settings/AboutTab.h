#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QUrl>

class AccountAPIClient;
class AccountStore;
class AppController;
class AppUpdateChecker;
class DesktopServices;
class FeedbackSheet;
class QAbstractButton;
class QLabel;
class QPushButton;

// The settings tab "关于": the mark, name, slogan and version; the update status with a manual check and the
// automatic-check switch; the privacy promises with links to the service's privacy policy and user agreement;
// feedback and the website; running the onboarding again; the copyright line. It keeps no data of its own: the
// update rows follow the update checker, feedback is the feedback sheet's, the onboarding flag the coordinator's.
// Main thread.
class AboutTab final : public QScrollArea {
    Q_OBJECT
public:
    struct Services {
        AppController &controller;
        AppUpdateChecker &updates;
        // The feedback sheet's sender, and the service whose pages the links open.
        AccountStore &account;
        AccountAPIClient &client;
        DesktopServices &desktop;
    };

    explicit AboutTab(Services services, QWidget *parent = nullptr);

    // The three links' addresses: "/privacy", "/terms" and "/" of the account service.
    QUrl privacyURL() const;
    QUrl termsURL() const;
    QUrl websiteURL() const;

    // "写点什么…": presents a fresh feedback sheet over the window (none while one is open).
    void showFeedback();
    FeedbackSheet *feedbackSheet() const;

private:
    QWidget *buildHeader();
    QWidget *buildPrivacy();
    QWidget *buildContact();
    QWidget *buildOnboarding();
    QPushButton *link(const QString &name, const QString &title, QUrl (AboutTab::*address)() const, QWidget *parent);
    void showUpdates();

    Services m_s;
    QLabel *m_status = nullptr;
    QPushButton *m_check = nullptr;
    QAbstractButton *m_automatic = nullptr; // with m_check: only in a build with a release feed
    QPushButton *m_website = nullptr;
    QPointer<FeedbackSheet> m_feedback;
};
