#pragma once

#include "llm/ModelCatalogStore.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

// One model of a provider: a name field (hand-added models) or its names (catalogue models), the capability chips
// of a hand-added model, and a menu with the thinking mode and "删除模型". Every change goes straight into the
// catalogue; only the typed name waits for Return, focus leaving the field, or the row leaving the screen.
class ModelRowEditor final : public QWidget {
    Q_OBJECT
public:
    ModelRowEditor(ModelCatalogStore &store, const QUuid &providerID, const CatalogModel &model, ProviderKind kind,
                   QWidget *parent = nullptr);
    ~ModelRowEditor() override;

    const QUuid &modelID() const { return m_model.id; }
    // Re-renders from the stored model (same id); the typed name follows only a change of the stored name.
    void setModel(const CatalogModel &model, ProviderKind kind);
    // Gives the name field keyboard focus (hand-added models).
    void focusName();
    QLineEdit *nameField() const { return m_nameField; }
    QToolButton *menuButton() const { return m_menuButton; }
    // The menu as it would open now.
    QMenu *menu() const { return m_menu; }

    // Saves, reverts or removes as the typed name says; nothing before the row was first shown.
    void commitName();

Q_SIGNALS:
    // The name field gained (true) or lost (false) keyboard focus.
    void nameFocusChanged(const QUuid &modelID, bool focused);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void rebuildMenu();
    void seed();
    QString draft() const;

    ModelCatalogStore &m_store;
    QUuid m_providerID;
    CatalogModel m_model;
    ProviderKind m_kind;
    bool m_seeded = false;
    QString m_catalogDraft; // the name a catalogue model commits (it has no field)
    bool m_committing = false;

    QLineEdit *m_nameField = nullptr;
    QLabel *m_displayLabel = nullptr;
    QLabel *m_rawNameLabel = nullptr;
    QHash<ModelCapability, QPushButton *> m_chips;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QWidget *m_chipBox = nullptr;
};
