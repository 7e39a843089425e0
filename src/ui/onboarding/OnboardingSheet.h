#pragma once

#include "ui/onboarding/OnboardingModel.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class AccountAPIClient;
class Clock;
class DesktopServices;
class OnboardingConnectionMark;
class OnboardingPrimaryButton;
class OnboardingStageIndicator;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SheetPlacement;

// The first-run guide over the main window: a fixed 860 × 660 window-modal sheet with the brand and the connection
// mark on top, the current page in a scroll area and Back, the eight stages and Continue below. On a smaller screen
// the sheet, frame included, takes no more than the work area and the page area scrolls; the top and the buttons
// below always show. Its state and rules
// are the OnboardingModel's; the sheet draws them and rebuilds the page area whenever the page or the path changes.
// Closing in any way ends the presentation (the main window then clears showOnboarding and disarms the practice).
// Main thread.
class OnboardingSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 860;
    static constexpr int kHeight = 660;
    static constexpr int kPageAreaMinHeight = 410;

    // What the pages use besides the model's services.
    struct Context {
        Clock &clock;
        DesktopServices &desktop;
        const AccountAPIClient &accountClient;
        // Builds the control that records the dictation chord. Required, as is reduceMotion.
        std::function<QWidget *(QWidget *parent)> chordControl;
        // Whether the tutorial should stand still (reduced motion).
        std::function<bool()> reduceMotion;
    };

    OnboardingSheet(OnboardingModel::Services services, Context context, QWidget *parent = nullptr);
    ~OnboardingSheet() override;

    OnboardingModel &model() { return *m_model; }
    const Context &context() const { return m_context; }
    // The current page's content.
    QWidget *pageContent() const;
    QScrollArea *pageArea() const { return m_scroll; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildPage();
    void refresh();
    void fitToScreen();
    QWidget *buildPage(OnboardingPage page);
    QWidget *buildPrivacyPage();
    QWidget *buildFinishPage();
    QWidget *buildPermissionsPage();

    OnboardingModel *m_model = nullptr;
    Context m_context;
    SheetPlacement *m_placement = nullptr;
    OnboardingConnectionMark *m_mark = nullptr;
    QLabel *m_notice = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<QStackedWidget> m_stack;
    QPushButton *m_back = nullptr;
    OnboardingStageIndicator *m_stage = nullptr;
    OnboardingPrimaryButton *m_next = nullptr;
    QWidget *m_nextPlaceholder = nullptr;
};
