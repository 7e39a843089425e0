#pragma once

#include "support/TaskHandle.h"
#include "ui/settings/providers/ProviderSettingsContext.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QUuid>

class AddProviderSheet;
class ProviderRow;
class QPushButton;
class QVBoxLayout;

// The provider catalogue: one row per provider of the catalogue, "添加服务商" (which stacks the add sheet on top) and
// "完成". Every showing refreshes the server's provider catalogue (without forcing it). Window-modal; it holds no data
// of its own, so closing it loses nothing (the rows commit their key drafts as they leave the screen).
class ProviderCatalogSheet final : public QDialog {
    Q_OBJECT
public:
    ProviderCatalogSheet(ProviderSettingsContext context, QWidget *parent = nullptr);
    ~ProviderCatalogSheet() override;

    ProviderRow *row(const QUuid &providerID) const { return m_rows.value(providerID); }
    QList<ProviderRow *> rows() const;
    // The add sheet while it is open.
    AddProviderSheet *addSheet() const { return m_addSheet; }
    void showAdd();
    // The refresh started by the latest showing.
    const TaskHandle &refreshTask() const { return m_refresh; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reconcile();

    ProviderSettingsContext m_c;
    QVBoxLayout *m_list = nullptr;
    QPushButton *m_addButton = nullptr;
    QMap<QUuid, ProviderRow *> m_rows;
    QPointer<AddProviderSheet> m_addSheet;
    TaskHandle m_refresh;
    bool m_reconciling = false;
    bool m_dirty = false;
};

// "管理服务商…" with the number of providers beside it. It presents the catalogue sheet over its window; the sheet
// exists exactly while it is presented.
class ManageProvidersButton final : public QWidget {
    Q_OBJECT
public:
    ManageProvidersButton(ProviderSettingsContext context, QWidget *parent = nullptr);

    bool isPresented() const { return bool(m_sheet); }
    ProviderCatalogSheet *sheet() const { return m_sheet; }
    QPushButton *button() const { return m_button; }
    void present();

Q_SIGNALS:
    void presentedChanged(bool presented);

private:
    void updateCount();

    ProviderSettingsContext m_c;
    QPushButton *m_button;
    class QLabel *m_count;
    QPointer<ProviderCatalogSheet> m_sheet;
};
