/*
 * Builds the card that lists the keyboard shortcuts and keeps it in step with the settings, the
 * keyboard monitor and the secure input state. Picking a menu item runs addSlot, which marks the
 * slot as pending and calls refresh; refresh asks KeyboardShortcutRules what should be visible,
 * creates or removes rows to match, and updates the empty text, the add button and the two
 * messages. Chord changes in the settings, controller changes and showing the card lead to the
 * same refresh. A row's capture control gets the settings and the monitor directly, so the card
 * learns of a recorded chord through the settings' change signal.
 */
#include "ui/settings/shortcuts/KeyboardShortcutsCard.h"

#include "dictation/AppController.h"
#include "input/HotkeyMonitor.h"
#include "platform/SecureInputProbe.h"
#include "support/Settings.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/settings/shortcuts/ChordCaptureControl.h"
#include "ui/settings/shortcuts/HotkeySlotTexts.h"
#include "ui/settings/shortcuts/KeyboardShortcutRules.h"
#include "ui/settings/shortcuts/KeyedRows.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kCaptureWidth = 200;
const QColor kWarningOrange(255, 149, 0);

// Built before the card's own constructor body runs, because the button is an argument of the base
// class. Its object name is how the constructor finds it again, so the two strings must stay
// equal.
QToolButton *makeAddButton()
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("quillon.shortcuts.keyboard.add"));
    button->setText(QStringLiteral("添加快捷键"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A press opens the menu at once; the button has no action of its own.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    return button;
}

QLabel *messageLabel(const QString &name, const QColor &color, QWidget *parent)
{
    QLabel *label = styledLabel(QString(), textFont(TextStyle::caption), color, parent);
    label->setObjectName(name);
    // The text is shown literally; a message that happened to look like markup would not be
    // interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(0, 6, 0, 0);
    return label;
}

} // namespace

// With autoStart the capture control begins recording as soon as the row is made; the card passes
// true for slots added from the menu.
HotkeyRow::HotkeyRow(Settings &settings, HotkeyMonitor &monitor, HotkeySlot slot, bool autoStart, QWidget *parent)
    : QWidget(parent)
    , m_slot(slot)
    , m_capture(new ChordCaptureControl(settings, monitor, slot, autoStart, false, this))
{
    setObjectName(QStringLiteral("quillon.shortcuts.keyboardRow.") + toString(slot));
    setMinimumHeight(40);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    QLabel *symbol = symbolLabel(HotkeySlotTexts::symbolName(slot), primaryColor(this), 14, this);
    fitToSymbol(symbol, 18, 14);
    line->addWidget(symbol, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(styledLabel(HotkeySlotTexts::title(slot), textFont(TextStyle::body), primaryColor(this), this));
    QLabel *hint = styledLabel(HotkeySlotTexts::hint(slot), textFont(TextStyle::caption), secondaryColor(this), this);
    hint->setWordWrap(true);
    texts->addWidget(hint);
    // The stretch gives the texts all the spare width, which keeps the capture control at the
    // right edge.
    line->addLayout(texts, 1);
    line->addSpacing(12);
    // Sets the first width; later changes come through the event filter installed on the next
    // line.
    fitCapture();
    m_capture->installEventFilter(this);
    line->addWidget(m_capture, 0, Qt::AlignVCenter);
}

void HotkeyRow::fitCapture()
{
    // At least 200 wide, so the rows line up, and wider when the chord's key caps need it: a cap is never cut.
    m_capture->setFixedWidth(std::max(kCaptureWidth, m_capture->layout()->sizeHint().width()));
}

bool HotkeyRow::eventFilter(QObject *watched, QEvent *event)
{
    // The capture's layout has just taken the new chord's caps into account.
    if (watched == m_capture && event->type() == QEvent::LayoutRequest)
        fitCapture();
    // The base filter does not consume the event, so the capture control still handles its own
    // layout request.
    return QWidget::eventFilter(watched, event);
}

void HotkeyRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // The state follows the pointer over the whole row, not just over the capture control, so the
    // button can be seen before the pointer reaches it.
    m_capture->setShowsRemove(true);
}

void HotkeyRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_capture->setShowsRemove(false);
}

KeyboardShortcutsCard::KeyboardShortcutsCard(AppController &controller, Settings &settings,
                                             const SecureInputProbe &secureInput, QWidget *parent)
    : SettingsCard(QStringLiteral("键盘快捷键"), makeAddButton(), nullptr, parent)
    , m_controller(&controller)
    , m_settings(settings)
    , m_secureInput(secureInput)
{
    setObjectName(QStringLiteral("quillon.shortcuts.keyboardCard"));
    // The base class has placed the button below this card by now, so it is found by name among
    // the children. The lines that follow use the pointer without a check.
    m_add = findChild<QToolButton *>(QStringLiteral("quillon.shortcuts.keyboard.add"));
    setSymbolIcon(m_add, QStringLiteral("plus"), primaryColor(this));
    setSymbolIconSize(m_add);
    // Owned by the button, so it is destroyed together with it.
    m_menu = new QMenu(m_add);
    m_add->setMenu(m_menu);
    // Filled as it opens, never while one of its items is being chosen.
    connect(m_menu, &QMenu::aboutToShow, this, &KeyboardShortcutsCard::fillMenu);

    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_empty = styledLabel(QStringLiteral("直接使用设备按键即可。需要电脑键盘操作时，可自行添加快捷键。"),
                          textFont(TextStyle::caption), secondaryColor(this), content);
    m_empty->setObjectName(QStringLiteral("quillon.shortcuts.keyboard.empty"));
    m_empty->setWordWrap(true);
    column->addWidget(m_empty);
    // Holds nothing but the rows. The texts around it sit in the outer column, so the row indices
    // used by placeKeyedRows start at 0.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(2);
    column->addLayout(m_rowsLayout);
    m_conflict = messageLabel(QStringLiteral("quillon.shortcuts.keyboard.conflict"), errorColor(), content);
    column->addWidget(m_conflict);
    m_warning = messageLabel(QStringLiteral("quillon.shortcuts.keyboard.warning"), kWarningOrange, content);
    column->addWidget(m_warning);
    // An unchecked cast: it relies on SettingsCard having a QVBoxLayout as its top layout.
    static_cast<QVBoxLayout *>(layout())->addWidget(content);

    // Other settings change too; only the chord keys can alter what this card shows.
    connect(&settings, &Settings::changed, this, [this](const QString &key) {
        if (key.startsWith(QStringLiteral("hotkey.chord.")))
            refresh();
    });
    // The controller republishes permission changes, after which the monitor has been installed again.
    connect(&controller, &AppController::changed, this, [this] { refresh(); });
    // Comes last because refresh uses the labels, the row layout and the button created above.
    refresh();
}

QList<HotkeySlot> KeyboardShortcutsCard::visibleSlots() const
{
    return KeyboardShortcutRules::visibleSlots(m_settings, m_pending);
}

QList<HotkeySlot> KeyboardShortcutsCard::addableSlots() const
{
    return KeyboardShortcutRules::addableSlots(m_settings, m_pending);
}

// Adding a slot that is already pending changes nothing in the list. The slot goes into the list
// before refresh runs, since refresh reads it both to show the row and to start the recording.
void KeyboardShortcutsCard::addSlot(HotkeySlot slot)
{
    if (!m_pending.contains(slot))
        m_pending.append(slot);
    refresh();
}

std::optional<QString> KeyboardShortcutsCard::conflictMessage() const
{
    return KeyboardShortcutRules::conflictMessage(m_settings);
}

std::optional<QString> KeyboardShortcutsCard::hotkeyWarning() const
{
    // A controller that is gone counts as a monitor that is not installed.
    const bool installed = m_controller && m_controller->hotkeyMonitor().installed();
    return KeyboardShortcutRules::hotkeyWarning(m_settings, m_secureInput.secureInputEnabled(), installed);
}

QList<HotkeyRow *> KeyboardShortcutsCard::rows() const
{
    return rowsOf<HotkeyRow>(m_rowsLayout);
}

void KeyboardShortcutsCard::fillMenu()
{
    // Also deletes the old items, which belong to the menu, so their connections go with them.
    m_menu->clear();
    for (HotkeySlot slot : addableSlots()) {
        QAction *item = m_menu->addAction(IconRegistry::icon(HotkeySlotTexts::symbolName(slot), primaryColor(this)),
                                          HotkeySlotTexts::title(slot));
        item->setObjectName(QStringLiteral("quillon.shortcuts.keyboard.add.") + toString(slot));
        // The slot is captured by value, as the loop variable is gone when the item is chosen.
        connect(item, &QAction::triggered, this, [this, slot] { addSlot(slot); });
    }
}

// Secure input may have been switched while the card was hidden, and no signal connected here
// reports that, so its state is read again on showing.
void KeyboardShortcutsCard::showEvent(QShowEvent *event)
{
    SettingsCard::showEvent(event);
    refresh();
}

void KeyboardShortcutsCard::refresh()
{
    // New rows need the controller's monitor. Once the controller is destroyed, the card stays as
    // it was last drawn.
    if (!m_controller)
        return;
    const QList<HotkeySlot> visible = visibleSlots();
    QList<HotkeySlot> shown;
    for (const HotkeyRow *row : rows())
        shown.append(row->slot());
    // Rows are touched only when the set of slots differs. With undo just added, shown is empty
    // and visible holds undo, so a row is made; when its chord is then stored, both lists hold
    // undo and the row, with its capture control, stays untouched.
    if (shown != visible) {
        placeKeyedRows(m_rowsLayout, m_rows, visible, [this](HotkeySlot slot) {
            // A pending slot starts recording at once, while one that is visible merely because of
            // its stored chord does not. The row's parent is the content widget, reached through
            // the nested layout.
            return new HotkeyRow(m_settings, m_controller->hotkeyMonitor(), slot, m_pending.contains(slot),
                                 m_rowsLayout->parentWidget());
        });
    }
    m_empty->setVisible(visible.isEmpty());

    const QList<HotkeySlot> addable = addableSlots();
    // Disabled once every bindable slot has a row, as the menu would open empty.
    m_add->setEnabled(!addable.isEmpty());

    // The messages are worked out on every refresh, even when the rows did not change, because a
    // new chord in an existing row can create or resolve a conflict. A hidden label takes no room
    // in the column.
    const std::optional<QString> conflict = conflictMessage();
    m_conflict->setText(conflict.value_or(QString()));
    m_conflict->setVisible(conflict.has_value());
    const std::optional<QString> warning = hotkeyWarning();
    m_warning->setText(warning.value_or(QString()));
    m_warning->setVisible(warning.has_value());
}

#include "moc_KeyboardShortcutsCard.cpp"
