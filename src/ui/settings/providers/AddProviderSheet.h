#pragma once

#include "llm/RemoteProviderCatalog.h"
#include "ui/settings/providers/ProviderSettingsContext.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLayout;
class QScrollArea;
class SheetPlacement;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Adds one provider: a vendor of the server's catalogue (with an optional key), or a custom OpenAI-compatible
// service (name, base URL, optional key). Writes nothing before "添加"; refuses a vendor that is already there.
class AddProviderSheet final : public QDialog {
    Q_OBJECT
public:
    static inline const QString kCustomChoice = QStringLiteral("custom");

    AddProviderSheet(ProviderSettingsContext context, QWidget *parent = nullptr);

    QComboBox *picker() const { return m_picker; }
    QLineEdit *keyField() const { return m_key; }
    QLineEdit *customNameField() const { return m_customName; }
    QLineEdit *customBaseField() const { return m_customBase; }
    QLineEdit *customKeyField() const { return m_customKey; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Selects the picker entry with the value ("" nothing, a catalogue id, or "custom").
    void choose(const QString &choice);
    QString choice() const;
    // The action of "添加".
    void add();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    static constexpr int kMinimumWidth = 440;
    static constexpr int kMinimumHeight = 260;

    void rebuildPicker();
    void render();
    void fitHeight();
    std::optional<RemoteProvider> selectedEntry() const;

    ProviderSettingsContext m_c;
    QComboBox *m_picker;
    QWidget *m_keyLine;
    QLineEdit *m_key;
    QPushButton *m_keyLink;
    QLabel *m_addedNote;
    QWidget *m_customBox;
    QLineEdit *m_customName;
    QLineEdit *m_customBase;
    QLineEdit *m_customKey;
    QLabel *m_offlineNote;
    QPushButton *m_cancel;
    QPushButton *m_add;
    SheetPlacement *m_placement = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_formBox = nullptr;
    QWidget *m_divider = nullptr;
    QLayout *m_buttons = nullptr;
    int m_shownParts = -1; // the parts of the form shown when the height was last fitted
};
