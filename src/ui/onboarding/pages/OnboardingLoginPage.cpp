/*
 * Shows the sign-in state and starts the sign-in. All content sits in one child widget, which
 * rebuild() throws away and creates anew from the account store and the settings. The constructor
 * connects the changes that matter to rebuild(), so no label is ever updated in place. The button
 * only calls AccountStore::login(); its effect comes back through the store's signals.
 */
#include "ui/onboarding/pages/OnboardingLoginPage.h"

#include "account/AccountStore.h"
#include "llm/ModelCatalog.h"
#include "support/Settings.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/BrandMark.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/OnboardingHeading.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingNotice.h"
#include "ui/onboarding/OnboardingPrimaryButton.h"
#include "ui/onboarding/OnboardingWidgets.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

OnboardingLoginPage::OnboardingLoginPage(OnboardingModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AccountStore &account = m_model.services().account;
    // Queued: the sign-in button that caused a change is not deleted under its own click.
    for (auto signal : {&AccountStore::loginPendingChanged, &AccountStore::loggedInChanged})
        connect(&account, signal, this, &OnboardingLoginPage::rebuild, Qt::QueuedConnection);
    // Connected apart from the loop because the entries of its braced list must all have one type.
    // Each queued call reads the store when it runs, so several changes in a row end with the
    // latest state.
    connect(&account, &AccountStore::loginErrorChanged, this, &OnboardingLoginPage::rebuild, Qt::QueuedConnection);
    // Of all settings, only the switch for custom services causes a rebuild here, since it decides
    // whether the hint about them is shown.
    connect(&m_model.services().settings, &Settings::changed, this, [this](const QString &key) {
        if (key == ModelCatalog::kUseCustomKey)
            rebuild();
    });
    rebuild();
}

// Replaces the whole content. Signed out, it shows the login button, with a browser hint while a
// login is pending; signed in, these are left out and the texts change. Widgets inside must not be
// kept in members, as they go with m_content.
void OnboardingLoginPage::rebuild()
{
    OnboardingWidgets::discard(m_content);
    m_content = new QWidget(this);
    // The page's own layout stays and only its content is exchanged, so the new widget has to be
    // added each time.
    layout()->addWidget(m_content);
    AccountStore &account = m_model.services().account;
    const bool signedIn = account.isLoggedIn();

    QVBoxLayout *left = nullptr;
    QVBoxLayout *right = nullptr;
    OnboardingWidgets::twoColumns(m_content, &left, 24, &right, 0);
    left->addWidget(new OnboardingHeading(QStringLiteral("开始使用 AI 语音输入"),
                                          signedIn ? QStringLiteral("接下来，开启语音输入需要的权限。")
                                                   : QStringLiteral("用手机号登录，就能把说的话变成文字。")));
    if (!signedIn) {
        auto *login = new OnboardingPrimaryButton(
            account.loginPending() ? QStringLiteral("重新打开登录页") : QStringLiteral("登录或注册"), m_content);
        login->setObjectName(QStringLiteral("onboarding.login"));
        // A pending login leaves the button enabled with another title; pressing it calls the same
        // login() again.
        connect(login, &QPushButton::clicked, &account, &AccountStore::login);
        left->addWidget(login);
        if (account.loginPending()) {
            auto *pending = styledLabel(QStringLiteral("请在浏览器中完成登录，之后会自动返回。"), textFont(12),
                                        secondaryColor(m_content), m_content);
            pending->setObjectName(QStringLiteral("onboarding.login.pending"));
            left->addWidget(pending);
        }
        // Both are required: the custom service is switched on, which counts as off when unset,
        // and dictation is ready to run.
        if (m_model.services().settings.boolOr(ModelCatalog::kUseCustomKey, false) &&
            m_model.services().readiness.isDictationReady()) {
            auto *custom = styledLabel(QStringLiteral("你也可以继续使用已配置的自定义服务。"), textFont(12),
                                       secondaryColor(m_content), m_content);
            custom->setObjectName(QStringLiteral("onboarding.login.custom"));
            left->addWidget(custom);
        }
    }
    // Tests whether there is an error at all, not whether its text is empty. It stands outside the
    // signed-out branch, so an error is shown in either state.
    if (const std::optional<QString> &error = account.loginError()) {
        auto *notice = new OnboardingNotice(*error, m_content);
        notice->setObjectName(QStringLiteral("onboarding.login.error"));
        left->addWidget(notice);
    }
    left->addStretch(1);

    QWidget *cardWidget = nullptr;
    // The helper returns the card's inner column and passes the card widget out through the
    // pointer, which is needed as parent and for the object name.
    QVBoxLayout *card = OnboardingWidgets::card(right, 14, 28, 12, &cardWidget);
    cardWidget->setObjectName(QStringLiteral("onboarding.login.card"));
    card->addWidget(new BrandMark(38, primaryColor(m_content), limeAccent(), cardWidget), 0, Qt::AlignHCenter);
    auto *title = styledLabel(signedIn ? QStringLiteral("登录成功") : QStringLiteral("用手机号登录"),
                              textFont(20, QFont::DemiBold), primaryColor(m_content), cardWidget);
    title->setObjectName(QStringLiteral("onboarding.login.cardTitle"));
    card->addWidget(title, 0, Qt::AlignHCenter);
    if (!signedIn) {
        auto *hint = styledLabel(QStringLiteral("输入手机号和验证码，首次登录自动创建账号。"), textFont(12),
                                 secondaryColor(m_content), cardWidget);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        card->addWidget(hint);
    }
    right->addStretch(1);
}

#include "moc_OnboardingLoginPage.cpp"
