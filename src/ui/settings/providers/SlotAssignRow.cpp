/*
 * Keeps one combo box in step with the catalogue for a single slot. Data runs in a circle: refresh
 * fills the box from ProviderUiLogic, a choice by the user goes to the store through setSlot, and
 * the store's changed signal runs refresh again. The row keeps no copy of the choice, so what it
 * shows comes from the store each time.
 */
#include "ui/settings/providers/SlotAssignRow.h"

#include "llm/ModelCatalogStore.h"
#include "ui/Inks.h"
#include "ui/TextStyles.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/providers/ProviderUiLogic.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

SlotAssignRow::SlotAssignRow(ProviderSettingsContext context, ModelSlot slot, QWidget *parent)
    : QWidget(parent)
    , m_c(context)
    , m_slot(slot)
    , m_title(new QLabel(ProviderUiLogic::slotTitle(slot), this))
    , m_picker(new QComboBox(this))
    , m_note(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *line = new QHBoxLayout;
    // A gap of its own (a nested layout would take the column's 2 points), and every slot's title in one column
    // width, so that the pickers of a card share their left edge.
    line->setSpacing(kTitleGap);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setBuddy(m_picker);
    int widest = 0;
    for (ModelSlot each : allModelSlots())
        widest = std::max(widest, m_title->fontMetrics().horizontalAdvance(ProviderUiLogic::slotTitle(each)));
    // Each row measures all the slot titles, not just its own, so separate rows arrive at the same
    // width without knowing of each other.
    m_title->setFixedWidth(widest);
    line->addWidget(m_title);
    line->addWidget(m_picker, 1);
    column->addLayout(line);
    describeControl(m_picker, QStringLiteral("quillon.models.slot.") + toString(slot),
                    ProviderUiLogic::slotTitle(slot) + QStringLiteral("模型"),
                    QStringLiteral("选择该功能使用的服务商与模型；无可用项时请先管理服务商。"));
    m_note->setObjectName(QStringLiteral("quillon.models.slot.") + toString(slot) + QStringLiteral(".note"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setFont(textFont(TextStyle::caption2));
    setPaletteInk(m_note, QPalette::WindowText, QColor(230, 126, 34));
    column->addWidget(m_note);

    // Only the user's choice writes; rebuilding the items never does.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        // The ids come back in the order refresh stored them, provider first and model second. The
        // "无可用模型" item has no data, so its list is empty and the size test keeps it from being
        // stored.
        const QVariantList ref = m_picker->itemData(index).toList();
        if (ref.size() == 2)
            m_c.store.setSlot(m_slot, ref[0].toUuid(), ref[1].toUuid());
    });
    connect(&m_c.store, &ModelCatalogStore::changed, this, &SlotAssignRow::refresh);
    // The first fill; the connection above covers only later changes of the store.
    refresh();
}

void SlotAssignRow::refresh()
{
    const QList<ProviderUiLogic::SlotOption> options = ProviderUiLogic::slotOptions(m_c.store, m_slot);
    // Clearing and refilling moves the current index, and the blocker keeps those steps from
    // reaching listeners of the picker.
    const QSignalBlocker quiet(m_picker);
    m_picker->clear();
    if (options.isEmpty()) {
        m_picker->addItem(QStringLiteral("无可用模型"));
        m_picker->setCurrentIndex(0);
        m_picker->setEnabled(false);
    } else {
        m_picker->setEnabled(true);
        const std::optional<ProviderUiLogic::SlotOption> inUse = ProviderUiLogic::optionInUse(m_c.store, m_slot);
        // Stays -1 when no option is in use. The index is set even then, because a combo box may
        // select its first item by itself while being filled, which would show a model that does
        // not serve the slot.
        int selected = -1;
        for (const ProviderUiLogic::SlotOption &option : options) {
            m_picker->addItem(option.text, QVariantList{option.providerID, option.modelID});
            if (inUse && inUse->providerID == option.providerID && inUse->modelID == option.modelID)
                selected = m_picker->count() - 1;
        }
        // A choice that matches no option (deleted, renamed away, not eligible) leaves nothing in use: the picker
        // says so instead of standing empty.
        m_picker->setPlaceholderText(QStringLiteral("无可用模型"));
        m_picker->setCurrentIndex(selected);
    }
    // Runs for both branches: with no options there is none in use, so the note comes back empty
    // and the label is hidden.
    const std::optional<QString> note = ProviderUiLogic::missingKeyNote(m_c.store, m_c.credentials, m_slot);
    m_note->setText(note.value_or(QString()));
    m_note->setVisible(note.has_value());
}

#include "moc_SlotAssignRow.cpp"
