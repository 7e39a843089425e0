#pragma once

#include <QWidget>

#include <functional>

class Clock;
class OnboardingModel;
class OnboardingNotice;
class OnboardingVoiceDemo;
class QPushButton;
class QVBoxLayout;

// The how-to page: a heading naming the control and the looping tutorial of one dictation with it.
class OnboardingHowToPage final : public QWidget {
    Q_OBJECT
public:
    OnboardingHowToPage(OnboardingModel &model, Clock &clock, std::function<bool()> reduceMotion,
                        QWidget *parent = nullptr);

    OnboardingVoiceDemo *demo() const { return m_demo; }

private:
    OnboardingVoiceDemo *m_demo = nullptr;
};

// The practice page: the four effects to choose from, the demo following the coordinator's real take, and a footer
// with the take's error, "取消试说" while a take runs, or what is still missing before a take can start.
class OnboardingPracticePage final : public QWidget {
    Q_OBJECT
public:
    OnboardingPracticePage(OnboardingModel &model, Clock &clock, QWidget *parent = nullptr);

    OnboardingVoiceDemo *demo() const { return m_demo; }

private:
    void refresh();
    void rebuildDemo();
    void rebuildFooter();

    OnboardingModel &m_model;
    Clock &m_clock;
    QVBoxLayout *m_column = nullptr;
    QList<QPushButton *> m_showcases;
    OnboardingVoiceDemo *m_demo = nullptr;
    QWidget *m_footer = nullptr;
    QString m_footerSignature;
};
