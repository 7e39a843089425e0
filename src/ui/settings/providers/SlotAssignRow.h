#pragma once

#include "llm/ModelCatalogVocabulary.h"
#include "ui/settings/providers/ProviderSettingsContext.h"

#include <QWidget>

class QComboBox;
class QLabel;

// The picker of the model that serves one slot: the eligible models of every provider (the recommended one marked),
// the choice stored the moment it is made, and an orange note while the chosen provider has no key.
class SlotAssignRow final : public QWidget {
    Q_OBJECT
public:
    // Between a slot's title and its picker.
    static constexpr int kTitleGap = 12;

    SlotAssignRow(ProviderSettingsContext context, ModelSlot slot, QWidget *parent = nullptr);

    ModelSlot slot() const { return m_slot; }
    QLabel *title() const { return m_title; }
    QComboBox *picker() const { return m_picker; }
    QLabel *note() const { return m_note; }
    void refresh();

private:
    ProviderSettingsContext m_c;
    ModelSlot m_slot;
    QLabel *m_title;
    QComboBox *m_picker;
    QLabel *m_note;
};
