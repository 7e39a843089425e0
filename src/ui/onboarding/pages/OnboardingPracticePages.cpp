/*
 * Holds two pages that put a voice demo under a heading: one plays a fixed tutorial, the other
 * mirrors real dictation takes. The how-to page fills its demo's state once and then leaves it
 * alone. The practice page listens to the model's changed signal, and each refresh() copies the
 * coordinator's take and the chosen showcase into the demo, then lets rebuildFooter() decide
 * whether the footer has to be replaced. Clicking a showcase only changes the model; the buttons
 * follow on the next refresh. The demo has to exist before refresh() runs, since its state is read
 * back there.
 */
#include "ui/onboarding/pages/OnboardingPracticePages.h"

#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/onboarding/OnboardingCoordinator.h"
#include "ui/onboarding/OnboardingHeading.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingNotice.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/onboarding/pages/OnboardingPageRules.h"
#include "ui/onboarding/pages/OnboardingVoiceDemo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Serves as both the spoken sample and the finished result, so the tutorial's text is the same
// before and after processing.
const QString kTutorialSentence = QStringLiteral("你好，这是我的第一次语音输入。");

// A showcase choice: its label on a faint capsule when selected, bare otherwise.
class ShowcaseButton final : public QPushButton {
public:
    ShowcaseButton(const QString &label, QWidget *parent)
        : QPushButton(label, parent)
    {
        setCursor(Qt::PointingHandCursor);
        // A fixed policy makes the layout use sizeHint() as it is, which is why a change of font
        // has to announce new geometry.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setSelected(bool selected)
    {
        m_selected = selected;
        // The heavier font of a selected label can be wider, so the layout is told below to ask
        // for the size again.
        setFont(textFont(12, selected ? QFont::DemiBold : QFont::Normal));
        // Assistive technologies read the selection from the checked state.
        setCheckable(true);
        // Has to follow setCheckable(), because Qt ignores setChecked() on a button that is not
        // checkable.
        setChecked(selected);
        updateGeometry();
        update();
    }

    // Leaves 14 points on each side of the label and 9 above and below. A label 48 wide and 15
    // high gives 76 by 33.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 18};
    }

protected:
    // Draws the whole button without the style, so the disabled look has to be made here too.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(primaryColor(this), 0.08));
            // A radius of half the height turns both ends into half circles, whatever the font's
            // height.
            painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        }
        // Set after the capsule is drawn, so disabling fades the label to 40 percent but leaves
        // the selection's background as it was.
        painter.setOpacity(isEnabled() ? 1.0 : 0.4);
        painter.setPen(primaryColor(this));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_selected = false;
};

} // namespace

OnboardingHowToPage::OnboardingHowToPage(OnboardingModel &model, Clock &clock, std::function<bool()> reduceMotion,
                                         QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    const OnboardingPageRules::DemoInput input =
        OnboardingPageRules::demoInput(model.source(), model.services().settings, model.services().keys);
    // The key's name is used only on the device path; a key named "语音键" gives "用语音键说话". The
    // computer path has a fixed title, as its chord is shown by the demo.
    const QString title =
        model.source() == OnboardingPractice::Source::computer
            ? QStringLiteral("按快捷键说话")
            : QStringLiteral("用") + OnboardingPageRules::deviceKeyName(input.key) + QStringLiteral("说话");
    column->addWidget(new OnboardingHeading(title, QString()));
    VoiceDemoState state;
    state.sample = kTutorialSentence;
    state.exampleResult = kTutorialSentence;
    state.hint = QStringLiteral("说完后，文字会出现在输入框。");
    state.input = input;
    state.isTutorial = true;
    state.reduceMotion = reduceMotion(); // required by the sheet that builds this page
    // The sheet builds the page anew when the path changes, so the tutorial's clock starts over with it.
    m_demo = new OnboardingVoiceDemo(state, clock, this);
    m_demo->setObjectName(QStringLiteral("tutorial-") + toString(model.source()));
    column->addWidget(m_demo);
    column->addStretch(1);
}

OnboardingPracticePage::OnboardingPracticePage(OnboardingModel &model, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_clock(clock)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    m_column->addWidget(new OnboardingHeading(QStringLiteral("试试 AI 帮你整理文字"),
                                              QStringLiteral("选一种效果，照着示例说，也可以自由说。")));
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // The buttons are stored in the order of allOnboardingShowcases(), and refresh() matches them
    // to showcases by that index.
    for (OnboardingShowcase showcase : allOnboardingShowcases()) {
        auto *button = new ShowcaseButton(OnboardingShowcases::label(showcase), this);
        button->setObjectName(QStringLiteral("onboarding.capability.") + toString(showcase));
        connect(button, &QPushButton::clicked, this, [this, showcase] { m_model.setShowcase(showcase); });
        m_showcases << button;
        row->addWidget(button);
    }
    row->addStretch(1);
    m_column->addLayout(row);
    // Comes after the heading and the row are in the column, because the demo is inserted behind
    // them by index, and before the stretch, which must stay last.
    rebuildDemo();
    m_column->addStretch(1);
    connect(&m_model, &OnboardingModel::changed, this, &OnboardingPracticePage::refresh);
    refresh();
}

void OnboardingPracticePage::rebuildDemo()
{
    VoiceDemoState state;
    state.isTutorial = false;
    // The demo chooses its layout from this input when it is constructed, so it has to be set
    // before the demo is created.
    state.input =
        OnboardingPageRules::demoInput(m_model.source(), m_model.services().settings, m_model.services().keys);
    state.hint = OnboardingShowcases::hint(m_model.showcase());
    auto *demo = new OnboardingVoiceDemo(state, m_clock, this);
    if (m_demo) {
        m_column->replaceWidget(m_demo, demo);
        OnboardingWidgets::discard(m_demo);
    } else {
        // Index 0 is the heading and index 1 the row of choices, so the demo goes to index 2.
        m_column->insertWidget(2, demo);
    }
    // Stored before refresh(), which reads the state from this pointer and writes the take into
    // it.
    m_demo = demo;
    refresh();
}

// Brings the buttons, the demo and the footer up to date from the model and the coordinator; it
// keeps no take data of its own.
void OnboardingPracticePage::refresh()
{
    const OnboardingCoordinator &coordinator = m_model.services().coordinator;
    const bool idle = coordinator.state() == AppController::DictationState::idle;
    for (int i = 0; i < m_showcases.size(); ++i) {
        // The cast holds because the constructor puts nothing but ShowcaseButton objects into the
        // list.
        auto *button = static_cast<ShowcaseButton *>(m_showcases[i]);
        button->setSelected(allOnboardingShowcases().at(i) == m_model.showcase());
        // The choice is locked while a take runs, so its showcase cannot be switched by a click
        // halfway through.
        button->setEnabled(idle);
    }
    // Starts from the demo's present state, so fields not set below, such as the input and the
    // tutorial flag, keep their values.
    VoiceDemoState state = m_demo->state();
    const OnboardingShowcase showcase = m_model.showcase();
    state.sample = OnboardingShowcases::sample(showcase);
    state.exampleResult = OnboardingShowcases::exampleResult(showcase);
    state.hint = OnboardingShowcases::hint(showcase);
    state.listening = m_model.isCapturing();
    // Every state that is neither idle nor capturing counts as processing, so the two flags are
    // never both true.
    state.processing = !idle && !state.listening;
    const OnboardingPractice &practice = coordinator.practice();
    state.hasTake = practice.sessionID.has_value();
    const LiveTranscript transcript = coordinator.liveTranscript();
    // The partial text follows the committed text, so words still being recognised show at the
    // end.
    state.transcript = transcript.committed + transcript.partial;
    state.result = practice.result;
    m_demo->setState(state);
    rebuildFooter();
}

// Replaces the footer only when its signature changes, then places it directly after the demo.
// Changes also arrive for other reasons, such as new transcript text, and rebuilding each time
// would swap a button out while it is being pressed.
void OnboardingPracticePage::rebuildFooter()
{
    const OnboardingCoordinator &coordinator = m_model.services().coordinator;
    const bool idle = coordinator.state() == AppController::DictationState::idle;
    const std::optional<QString> &error = coordinator.practice().error;
    const std::optional<OnboardingPracticeBlock> block = m_model.practiceBlock();
    // Joins the error, the idle flag and the block's number, with -1 for no block. Without error
    // or block this is "|1|-1" when idle and "|0|-1" during a take.
    const QString signature = error.value_or(QString()) + QLatin1Char('|') + QString::number(idle) + QLatin1Char('|') +
                              QString::number(block ? int(*block) : -1);
    if (m_footer && signature == m_footerSignature)
        return;
    m_footerSignature = signature;
    OnboardingWidgets::discard(m_footer);
    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("onboarding.practice.footer"));
    auto *column = new QVBoxLayout(m_footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (error) {
        auto *notice = new OnboardingNotice(*error, m_footer);
        notice->setObjectName(QStringLiteral("onboarding.practice.error"));
        column->addWidget(notice);
    }
    // A block takes precedence over the cancel button: the button appears only when nothing blocks
    // practice and a take is under way. Idle and unblocked, the footer holds at most the error.
    if (!block) {
        if (!idle) {
            auto *cancel = OnboardingWidgets::plainButton(QStringLiteral("取消试说"), textFont(11),
                                                          palette().color(QPalette::Link), m_footer);
            cancel->setObjectName(QStringLiteral("onboarding.practice.cancel"));
            connect(cancel, &QPushButton::clicked, this,
                    [this] { m_model.services().coordinator.cancelPracticeTake(); });
            column->addWidget(cancel);
        }
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        // The missing key gets its own text only on the device path; other blocks share the
        // general one, and both lead back to the connect page.
        const bool noKey = m_model.source() == OnboardingPractice::Source::hardware && !m_model.voiceKeySlot();
        auto *text = styledLabel(noKey ? QStringLiteral("先设置一个用于说话的设备按键。")
                                       : QStringLiteral("先完成前面的设置，再回来试说。"),
                                 textFont(11), secondaryColor(this), m_footer);
        text->setObjectName(QStringLiteral("onboarding.practice.blocked"));
        row->addWidget(text);
        auto *back = OnboardingWidgets::plainButton(QStringLiteral("返回设置"), textFont(11),
                                                    palette().color(QPalette::Link), m_footer);
        back->setObjectName(QStringLiteral("onboarding.practice.back"));
        connect(back, &QPushButton::clicked, this, [this] { m_model.setPage(OnboardingPage::connect); });
        row->addWidget(back);
        row->addStretch(1);
        column->addLayout(row);
    }
    // Just under the demo.
    m_column->insertWidget(m_column->indexOf(m_demo) + 1, m_footer);
}

#include "moc_OnboardingPracticePages.cpp"
