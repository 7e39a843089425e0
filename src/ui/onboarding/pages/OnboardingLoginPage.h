#pragma once

#include <QWidget>

class OnboardingModel;
class QVBoxLayout;

// The sign-in page: a heading, the button that opens the account service's sign-in page in the browser, hints while
// the browser is open or own services are set up, the last failure, and a card with the sign-in state. It follows
// the account store; it never moves on by itself.
class OnboardingLoginPage final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingLoginPage(OnboardingModel &model, QWidget *parent = nullptr);

private:
    void rebuild();

    OnboardingModel &m_model;
    QWidget *m_content = nullptr;
};
