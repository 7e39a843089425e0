/*
 * Shows the stored chord of one shortcut slot and records a new one through the hotkey monitor. A
 * capture starts in beginCapture, from the record button or from being shown, and its result comes
 * back through a callback to finishCapture, which alone resets m_recording and writes a chord.
 * Cancelling, hiding and destroying the control all end the capture with no chord. The settings
 * hold the only copy of the chord; refresh derives the whole display from it and m_recording.
 */
#include "ui/settings/shortcuts/ChordCaptureControl.h"

#include "input/HotkeyMonitor.h"
#include "support/Settings.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/SymbolButton.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/SettingsBinding.h"
#include "ui/settings/shortcuts/HotkeySlotTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

constexpr int kCapturePadX = 7;
constexpr int kCapturePadY = 3;
constexpr int kCapsuleRadius = 5;
constexpr int kClearSize = 16;
// The quaternary fill: the text colour, faint.
constexpr qreal kCapsuleFill = 0.1;

const QString kRecordHint = QStringLiteral("点击后需实际按下新按键，松开完成；Esc 放弃。不能用输入文本代替键盘事件。");

} // namespace

KeyCapsule::KeyCapsule(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    setFont(textFont(11, QFont::Medium));
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KeyCapsule::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The padding counts on both sides: text 20 wide and 14 high gives 20 + 14 = 34 by 14 + 6 =
    // 20.
    return {metrics.horizontalAdvance(m_text) + 2 * kCapturePadX, metrics.height() + 2 * kCapturePadY};
}

void KeyCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(primaryColor(this), kCapsuleFill));
    painter.drawRoundedRect(QRectF(rect()), kCapsuleRadius, kCapsuleRadius);
    // The pen was switched off so that the rectangle has no outline; text is drawn with the pen,
    // so it has to be set again.
    painter.setPen(primaryColor(this));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

ChordCaptureControl::ChordCaptureControl(Settings &settings, HotkeyMonitor &monitor, HotkeySlot slot, bool autoStart,
                                         bool showsRemove, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_monitor(&monitor)
    , m_slot(slot)
    , m_autoStart(autoStart)
    , m_showsRemove(showsRemove)
{
    const QString name = QStringLiteral("quillon.shortcuts.keyboard.") + toString(slot);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();

    m_caps = new QWidget(this);
    m_capsLayout = new QHBoxLayout(m_caps);
    m_capsLayout->setContentsMargins(0, 0, 0, 0);
    m_capsLayout->setSpacing(4);
    row->addWidget(m_caps, 0, Qt::AlignVCenter);

    m_status = new QLabel(this);
    m_status->setObjectName(name + QStringLiteral(".status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(textFont(TextStyle::caption));
    setPaletteInk(m_status, QPalette::WindowText, secondaryColor(this));
    row->addWidget(m_status, 0, Qt::AlignVCenter);

    m_record = new QPushButton(this);
    m_record->setFont(textFont(TextStyle::caption));
    // In a dialog an auto-default button can be triggered by Return, which would start a recording
    // unasked.
    m_record->setAutoDefault(false);
    describeControl(m_record, name + QStringLiteral(".record"), {}, kRecordHint);
    connect(m_record, &QPushButton::clicked, this, &ChordCaptureControl::toggleRecording);
    row->addWidget(m_record, 0, Qt::AlignVCenter);

    m_clear = new SymbolButton(QStringLiteral("xmark.circle.fill"), kClearSize, this);
    describeControl(m_clear, name + QStringLiteral(".clear"),
                    QStringLiteral("取消") + HotkeySlotTexts::title(slot) + QStringLiteral("快捷键"),
                    QStringLiteral("立即解除键盘快捷键绑定。"));
    connect(m_clear, &QAbstractButton::clicked, this, &ChordCaptureControl::clear);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);

    // Bound last because refresh uses the caps, the status label and both buttons, which must
    // exist by then.
    SettingsBinding::follow(this, settings, HotkeySlots::settingsKey(slot), [this] { refresh(); });
}

ChordCaptureControl::~ChordCaptureControl()
{
    // A control destroyed while shown gets no hide event: its capture still ends here, with no chord.
    if (m_recording && m_monitor)
        m_monitor->endCapture(std::nullopt);
}

std::optional<KeyChord> ChordCaptureControl::chord() const
{
    return KeyChord::parse(m_settings.stringOr(HotkeySlots::settingsKey(m_slot), QString()));
}

void ChordCaptureControl::setShowsRemove(bool shows)
{
    if (m_showsRemove == shows)
        return;
    m_showsRemove = shows;
    refresh();
}

void ChordCaptureControl::toggleRecording()
{
    // Cancelling leaves m_recording alone; the control shows the recording state until the
    // monitor's callback reaches finishCapture.
    if (!m_recording)
        beginCapture();
    else if (m_monitor)
        m_monitor->endCapture(std::nullopt);
}

void ChordCaptureControl::clear()
{
    // There is no refresh call here: the settings binding made in the constructor follows this
    // key.
    m_settings.setValue(HotkeySlots::settingsKey(m_slot), QString());
}

QStringList ChordCaptureControl::shownParts() const
{
    QStringList parts;
    // Reads the caps themselves, so refresh can compare what is really on screen with what it
    // wants. Children are listed in the order they were added, which is the order of the chord's
    // parts.
    for (const KeyCapsule *cap : m_caps->findChildren<KeyCapsule *>(QString(), Qt::FindDirectChildrenOnly))
        parts.append(cap->text());
    return parts;
}

void ChordCaptureControl::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events also arrive when a minimised window is restored, so a running capture must not
    // be started a second time.
    if (m_autoStart && !m_recording)
        beginCapture();
}

void ChordCaptureControl::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_recording && m_monitor)
        m_monitor->endCapture(std::nullopt);
}

void ChordCaptureControl::beginCapture()
{
    if (!m_monitor)
        return;
    // The flag is set before the monitor is called. If the callback came at once, setting it
    // afterwards would undo the reset in finishCapture and leave the control recording for good.
    m_recording = true;
    refresh();
    // The monitor holds the callback, which may outlive this control; the guarded pointer turns a
    // late call into nothing.
    QPointer<ChordCaptureControl> self(this);
    m_monitor->beginCapture([self](std::optional<KeyChord> chord) {
        if (self)
            self->finishCapture(std::move(chord));
    });
}

void ChordCaptureControl::finishCapture(std::optional<KeyChord> chord)
{
    // Reset before the write, since setValue may run refresh through the binding and that must not
    // still see a recording. Without a chord nothing is written and the old binding stays. The
    // refresh at the end is needed for that case, where no setting changes.
    m_recording = false;
    if (chord)
        m_settings.setValue(HotkeySlots::settingsKey(m_slot), KeyChord::storageString(*chord));
    refresh();
}

void ChordCaptureControl::refresh()
{
    const std::optional<KeyChord> stored = chord();
    const QStringList parts = stored && m_monitor ? m_monitor->displayParts(*stored) : QStringList();
    const QString title = HotkeySlotTexts::title(m_slot);

    // The caps are rebuilt only when the chord shown changes, so a repaint never flickers.
    const QStringList wanted = m_recording ? QStringList() : parts;
    if (shownParts() != wanted) {
        // Deleted at once rather than later, so that the old caps are gone from both the layout
        // and shownParts before the new ones are added.
        qDeleteAll(m_caps->findChildren<KeyCapsule *>(QString(), Qt::FindDirectChildrenOnly));
        for (const QString &part : wanted)
            m_capsLayout->addWidget(new KeyCapsule(part, m_caps));
    }
    m_caps->setVisible(!wanted.isEmpty());
    m_status->setVisible(wanted.isEmpty());
    m_status->setText(m_recording ? QStringLiteral("按下新按键…") : QStringLiteral("未设置"));

    m_record->setText(m_recording ? QStringLiteral("取消") : QStringLiteral("更改"));
    m_record->setAccessibleName((m_recording ? QStringLiteral("取消录制") : QStringLiteral("更改")) + title +
                                QStringLiteral("快捷键"));
    // Gives assistive tools the state that is otherwise only drawn: the parts "右 Super" and "空格"
    // become "右 Super+空格".
    m_record->setProperty("accessibleValue", m_recording ? QStringLiteral("正在录制")
                                             : stored    ? parts.join(QLatin1Char('+'))
                                                         : QStringLiteral("未设置"));

    m_clear->setEnabled(stored.has_value() && !m_recording);
    // Made transparent instead of hidden, so the button keeps its place in the row and the record
    // button does not shift when the pointer enters or leaves. Whether it is enabled does not
    // depend on m_showsRemove.
    m_clear->setOpacity(m_showsRemove && stored && !m_recording ? 1.0 : 0.0);
}

#include "moc_ChordCaptureControl.cpp"
