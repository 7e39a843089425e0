/*
 * Shows which phase the speaker mode is in and lets the user switch the mode on or off. The
 * constructor builds the widgets once, and refresh then sets their icon, texts, switch state and
 * visibility from the controller's phase. Control arrives by two paths: the controller's change
 * signal, which goes through the deferred refresh, and the user's toggle, which asks the
 * controller first and refreshes directly. The card keeps no phase of its own, so what it shows is
 * settled by the latest refresh.
 */
#include "ui/main-window/home/SpeakerModeCard.h"

#include "dictation/AppController.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/DeferredRefresh.h"
#include "ui/main-window/components/KeyCap.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/main-window/components/ToggleSwitch.h"

#include <QBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace {

const QString kSpeakerCardName = QStringLiteral("quillon.speaker.");
const QString kOffText = QStringLiteral("整场录音存到本机；期间翻页与语音命令照常，听写与翻译暂停");
const QString kHint =
    QStringLiteral("开启只切换模式，长按设备语音键开始或结束录音。录音、等待续录或保存时不能退出模式。");
constexpr int kIconWidth = 26;

// The widget matters only for the secondary ink; the error and warning colors are looked up
// without it.
QColor inkColor(SpeakerModeCard::Ink ink, const QWidget *widget)
{
    switch (ink) {
    case SpeakerModeCard::Ink::red:
        return errorColor();
    case SpeakerModeCard::Ink::orange:
        return warningColor();
    case SpeakerModeCard::Ink::secondary:
        break;
    }
    return secondaryColor(widget);
}

// These words become the icon's "ink" property in refresh, so whatever reads that property depends
// on their spelling.
QString inkName(SpeakerModeCard::Ink ink)
{
    switch (ink) {
    case SpeakerModeCard::Ink::red:
        return QStringLiteral("red");
    case SpeakerModeCard::Ink::orange:
        return QStringLiteral("orange");
    case SpeakerModeCard::Ink::secondary:
        break;
    }
    return QStringLiteral("secondary");
}

// One legend row: the key's cap, the gesture in a 64-point column and what it does.
QLabel *addLegendRow(QVBoxLayout *legend, const QString &key, const QString &gesture, const QString &detail)
{
    // The legend's layout must already sit on its widget, because the row takes its parent and its
    // label colors from there.
    QWidget *parent = legend->parentWidget();
    auto *row = new QWidget(parent);
    row->setObjectName(kSpeakerCardName + QStringLiteral("legendRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *chip = new KeyCap(key, row);
    chip->setObjectName(QStringLiteral("chip"));
    layout->addWidget(chip, 0, Qt::AlignVCenter);
    QLabel *gestureLabel = styledLabel(gesture, textFont(12), secondaryColor(parent), row);
    gestureLabel->setObjectName(QStringLiteral("gesture"));
    gestureLabel->setFixedWidth(64);
    layout->addWidget(gestureLabel, 0, Qt::AlignVCenter);
    QLabel *detailLabel = styledLabel(detail, textFont(12), primaryColor(parent), row);
    detailLabel->setObjectName(QStringLiteral("detail"));
    layout->addWidget(detailLabel, 1, Qt::AlignVCenter);
    legend->addWidget(row);
    // The label is returned so that a caller can reword the row later; the constructor keeps only
    // the first row's.
    return detailLabel;
}

} // namespace

// The controller must outlive the card, which calls it on each refresh and toggle.
SpeakerModeCard::SpeakerModeCard(AppController &controller, QWidget *parent)
    : LumoCard(14, parent)
    , m_controller(controller)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setObjectName(kSpeakerCardName + QStringLiteral("icon"));
    // The fixed width keeps the texts beside the icon from shifting when a phase brings a wider or
    // narrower symbol.
    m_icon->setFixedWidth(kIconWidth);
    m_icon->setAlignment(Qt::AlignCenter);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QFont titleFont = textFont(TextStyle::subheadline);
    titleFont.setWeight(QFont::DemiBold);
    QLabel *title = styledLabel(QStringLiteral("演讲者模式"), titleFont, primaryColor(this), this);
    title->setObjectName(kSpeakerCardName + QStringLiteral("title"));
    texts->addWidget(title);
    m_status = styledLabel(QString(), textFont(TextStyle::caption), secondaryColor(this), this);
    m_status->setObjectName(kSpeakerCardName + QStringLiteral("status"));
    // By default QLabel guesses the format, and a status containing markup would be rendered as
    // rich text; this shows it literally.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    texts->addWidget(m_status);
    header->addLayout(texts, 1);
    m_switch = new ToggleSwitch(ToggleSwitch::Size::large, this);
    m_switch->setObjectName(kSpeakerCardName + QStringLiteral("mode"));
    m_switch->setAccessibleName(QStringLiteral("演讲者模式"));
    m_switch->setAccessibleDescription(kHint);
    m_switch->setToolTip(kHint);
    header->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_divider = new QWidget(this);
    m_divider->setObjectName(kSpeakerCardName + QStringLiteral("divider"));
    m_divider->setFixedHeight(1);
    // A plain QWidget draws nothing by itself, so the line is its background, filled with the
    // Window color set next.
    m_divider->setAutoFillBackground(true);
    setPaletteInk(m_divider, QPalette::Window, withAlpha(primaryColor(this), 0.1));
    column->addWidget(m_divider);

    m_legend = new QWidget(this);
    m_legend->setObjectName(kSpeakerCardName + QStringLiteral("legend"));
    auto *legend = new QVBoxLayout(m_legend);
    legend->setContentsMargins(0, 0, 0, 0);
    legend->setSpacing(6);
    // The detail starts empty because its wording depends on the phase; the refresh at the end of
    // the constructor fills it.
    m_firstDetail = addLegendRow(legend, QStringLiteral("语音键"), QStringLiteral("长按 1 秒"), QString());
    addLegendRow(legend, QStringLiteral("语音键"), QStringLiteral("点按"), QStringLiteral("演示上一页 / 网页向上翻页"));
    addLegendRow(legend, QStringLiteral("星芒键"), QStringLiteral("点按"), QStringLiteral("演示下一页 / 网页向下翻页"));
    addLegendRow(legend, QStringLiteral("星芒键"), QStringLiteral("长按"),
                 QStringLiteral("按住说语音命令（录音不中断）"));
    column->addWidget(m_legend);

    // This signal fires for setChecked calls from code as well as for clicks, which is why refresh
    // blocks it.
    connect(m_switch, &QAbstractButton::toggled, this, &SpeakerModeCard::switchToggled);
    // The coordinator reports every step of every dictation: the card follows once they are done, and only while it
    // can be seen (else when it is next shown).
    m_deferred = new DeferredRefresh(this, m_controller.delivery(), [this] { refresh(); });
    connect(&m_controller, &AppController::changed, m_deferred, &DeferredRefresh::request);
    // Called directly, so that the card is complete from the start and doesn't wait for a first
    // change signal.
    refresh();
}

// With no default case, a compiler can warn about a phase that is added but not listed; until then
// such a phase gets the same symbol as off.
QString SpeakerModeCard::symbolFor(SpeakerMode::Phase phase)
{
    switch (phase) {
    case SpeakerMode::Phase::off:
        return QStringLiteral("waveform.circle");
    case SpeakerMode::Phase::armed:
        return QStringLiteral("record.circle");
    case SpeakerMode::Phase::recording:
        return QStringLiteral("record.circle.fill");
    case SpeakerMode::Phase::paused:
        return QStringLiteral("exclamationmark.triangle.fill");
    case SpeakerMode::Phase::finishing:
        return QStringLiteral("stop.circle");
    }
    return QStringLiteral("waveform.circle");
}

// Phases other than recording and paused share the quiet ink, and a newly added one would join
// them without a warning.
SpeakerModeCard::Ink SpeakerModeCard::inkFor(SpeakerMode::Phase phase)
{
    if (phase == SpeakerMode::Phase::recording)
        return Ink::red;
    if (phase == SpeakerMode::Phase::paused)
        return Ink::orange;
    return Ink::secondary;
}

// Reads the phase once, so that all widgets agree on it. Repeating the call is harmless, as it
// sets values and adds no widgets.
void SpeakerModeCard::refresh()
{
    const SpeakerMode::Phase phase = m_controller.speaker().phase();
    const bool off = phase == SpeakerMode::Phase::off;
    const QString symbol = symbolFor(phase);
    const Ink ink = inkFor(phase);
    const int size = textStyleSize(TextStyle::title2);
    // The lambda copies symbol, ink and size, so it stays valid after this function returns, and
    // it works out the color, scaled size and pixel ratio anew on each run. For a paused recording
    // it draws the filled triangle in the warning color.
    followPaletteAndFont(m_icon, QStringLiteral("ink.pixmap"), [this, symbol, ink, size] {
        m_icon->setPixmap(IconRegistry::pixmap(symbol, inkColor(ink, this), IconRegistry::scaledSize(size),
                                               m_icon->devicePixelRatioF()));
    });
    m_icon->setAccessibleName(symbol);
    m_icon->setProperty("ink", inkName(ink));
    m_status->setText(off ? kOffText : m_controller.speakerStatusText());
    {
        // Re-reading the phase is no request of the user's.
        const QSignalBlocker blocker(m_switch);
        // Were signals not blocked, a change made elsewhere, say from armed to off, would emit
        // toggled and send a second request to the controller through switchToggled.
        m_switch->setChecked(!off);
    }
    // Only finishing disables the switch. While recording it still accepts a click, and the
    // controller decides whether the mode may end.
    m_switch->setEnabled(phase != SpeakerMode::Phase::finishing);
    m_divider->setVisible(!off);
    m_legend->setVisible(!off);
    // Only a running recording offers to end the segment; a paused one reads as ready to start,
    // just like armed.
    m_firstDetail->setText(phase == SpeakerMode::Phase::recording ? QStringLiteral("结束本段录音")
                                                                  : QStringLiteral("开始录音"));
}

// The switch has already flipped when this runs. If turning on fails and the phase stays off, the
// error is shown and refresh sets the switch back to unchecked, with its signal blocked so that no
// new request follows.
void SpeakerModeCard::switchToggled(bool on)
{
    const auto result = m_controller.setSpeakerMode(on);
    if (!result.ok)
        m_controller.showHUD(AppController::HUDPhase::error(result.output), 4);
    refresh();
}

#include "moc_SpeakerModeCard.cpp"
