#pragma once

#include "ui/settings/providers/ProviderSettingsContext.h"

#include <QMap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class HelpTip;
class ModelRowEditor;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPushButton;
class QToolButton;
class QVBoxLayout;
struct ModelProvider;

// One provider of the catalogue: a header (expand button with the name, key state, model count, delete button for
// providers the user added) and, while expanded, the name, the API key, the connection settings of its kind and its
// models. Names and endpoints are saved as typed; the key waits in a draft until Return, collapsing or the row
// leaving the screen, and is written only when it differs from what the row was seeded with.
class ProviderRow final : public QWidget {
    Q_OBJECT
public:
    ProviderRow(ProviderSettingsContext context, const QUuid &providerID, QWidget *parent = nullptr);
    ~ProviderRow() override;

    const QUuid &providerID() const { return m_providerID; }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Re-renders from the catalogue; rows of the models are kept by id.
    void refresh();
    // Stores the key draft when it was seeded and differs from what it was seeded with (or last stored).
    void commitKey();

    QToolButton *expandButton() const { return m_expand; }
    QLineEdit *keyField() const { return m_keyField; }
    QLabel *keyState() const { return m_keyState; }
    ModelRowEditor *modelRow(const QUuid &modelID) const { return m_modelRows.value(modelID); }
    // The open delete confirmation, if any.
    QMessageBox *deleteConfirmation() const { return m_confirm; }
    std::optional<QUuid> focusedModel() const { return m_focusedModel; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void buildEditor(const ModelProvider &provider);
    void seedKey();
    void editProvider(const std::function<void(ModelProvider &)> &change);
    void reconcileModels(const ModelProvider &provider);
    void confirmDelete();
    void addModel();

    ProviderSettingsContext m_c;
    QUuid m_providerID;
    bool m_expanded = false;
    bool m_keySeeded = false;
    QString m_keyBaseline; // what the draft was seeded with or last stored
    bool m_advancedExpanded = false;
    std::optional<QUuid> m_focusedModel;
    bool m_refreshing = false;
    bool m_dirty = false;
    bool m_built = false;

    QToolButton *m_expand = nullptr;
    QLabel *m_keyState = nullptr;
    QLabel *m_modelCount = nullptr;
    QToolButton *m_delete = nullptr;
    QWidget *m_editor = nullptr;
    QLineEdit *m_nameField = nullptr;
    QLineEdit *m_keyField = nullptr;
    QLineEdit *m_baseField = nullptr;
    QToolButton *m_advancedToggle = nullptr;
    QWidget *m_advanced = nullptr;
    QLineEdit *m_resourceField = nullptr;
    QLineEdit *m_wsField = nullptr;
    QLabel *m_emptyModels = nullptr;
    QVBoxLayout *m_modelsLayout = nullptr;
    QMap<QUuid, ModelRowEditor *> m_modelRows;
    QPointer<QMessageBox> m_confirm;
};
