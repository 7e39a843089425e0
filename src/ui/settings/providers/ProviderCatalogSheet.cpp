/*
 * Lists the catalogue's providers as rows in a window-modal dialog, and supplies the button that
 * opens it. The store is the single source: its changed signal drives reconcile(), which creates,
 * moves and drops rows until they match, and updateCount(), which relabels the button's counter.
 * Showing the dialog starts a refresh of the remote catalogue, and hiding or destroying it cancels
 * that task. The sheets opened here delete themselves on close, so the QPointers to them double as
 * the "is it open" state.
 */
#include "ui/settings/providers/ProviderCatalogSheet.h"

#include "llm/ModelCatalogStore.h"
#include "llm/RemoteCatalog.h"
#include "ui/IconRegistry.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/settings/ControlTexts.h"
#include "ui/settings/HelpTip.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ProviderRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

ProviderCatalogSheet::ProviderCatalogSheet(ProviderSettingsContext context, QWidget *parent)
    : QDialog(parent)
    , m_c(context)
{
    setObjectName(QStringLiteral("quillon.providers.sheet"));
    setWindowTitle(QStringLiteral("服务商"));
    setWindowModality(Qt::WindowModal);
    // Fixed, as a sheet is: the list scrolls, and the window manager draws no resize handle under it.
    setFixedSize(560, 480);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget(scroll);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(20, 16, 20, 16);
    formLayout->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("服务商"), form);
    title->setFont(textFont(TextStyle::headline));
    header->addWidget(title);
    header->addWidget(new HelpTip(
        QStringLiteral("选一家厂商、贴上它的 API Key 即可；模型由目录自动带出，在各功能的下拉里直接选。目录里没有的厂商"
                       "可添加「自定义（OpenAI 兼容）」自己填地址和模型名。可以多加几家存着备用。"),
        form));
    header->addStretch(1);
    formLayout->addLayout(header);

    // Holds provider rows and nothing else: reconcile() uses its indexes as row positions, so
    // other widgets belong in formLayout.
    m_list = new QVBoxLayout;
    m_list->setSpacing(4);
    formLayout->addLayout(m_list);

    m_addButton = new QPushButton(QStringLiteral("添加服务商"), form);
    m_addButton->setObjectName(QStringLiteral("quillon.providers.add"));
    setDrawnSymbolIcon(m_addButton, QStringLiteral("plus"), primaryColor(this), 32);
    setSymbolIconSize(m_addButton);
    // Push buttons in a dialog are auto-default; without this, Return would open the add sheet
    // whenever this button has focus.
    m_addButton->setAutoDefault(false);
    connect(m_addButton, &QPushButton::clicked, this, &ProviderCatalogSheet::showAdd);
    auto *addLine = new QHBoxLayout;
    addLine->addWidget(m_addButton);
    addLine->addStretch(1);
    formLayout->addLayout(addLine);
    formLayout->addStretch(1);
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("完成"), this);
    done->setObjectName(QStringLiteral("quillon.providers.done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);

    // The signal reports later changes, so the first fill needs the direct call.
    connect(&m_c.store, &ModelCatalogStore::changed, this, &ProviderCatalogSheet::reconcile);
    reconcile();
}

ProviderCatalogSheet::~ProviderCatalogSheet()
{
    // The child rows are destroyed after this body, and a visible one commits its key draft then.
    // If the store announced that, reconcile() would run on members that are already gone.
    disconnect(&m_c.store, nullptr, this, nullptr);
    m_refresh.cancel();
}

QList<ProviderRow *> ProviderCatalogSheet::rows() const
{
    // Read from the layout, because m_rows is sorted by id and not by position on screen.
    QList<ProviderRow *> ordered;
    for (int i = 0; i < m_list->count(); ++i) {
        if (auto *row = qobject_cast<ProviderRow *>(m_list->itemAt(i)->widget()))
            ordered.append(row);
    }
    return ordered;
}

void ProviderCatalogSheet::reconcile()
{
    // Hiding a row commits its key draft, which can raise changed again in the middle of this
    // work. The nested call just marks m_dirty, and the outer loop makes another pass, so m_rows
    // is not altered under a running iterator.
    if (m_reconciling) {
        m_dirty = true;
        return;
    }
    m_reconciling = true;
    do {
        m_dirty = false;
        QSet<QUuid> present;
        // A copy, so that a store change during the pass cannot shift the list being walked.
        const QList<ModelProvider> providers = m_c.store.providers();
        for (int i = 0; i < providers.size(); ++i) {
            const QUuid id = providers[i].id;
            if (present.contains(id))
                continue; // a duplicate id is edited through its first entry only
            present.insert(id);
            ProviderRow *row = m_rows.value(id);
            if (!row) {
                row = new ProviderRow(m_c, id, this);
                m_rows.insert(id, row);
            }
            // Counts distinct ids instead of using i. For ids A, A, B the loop reaches B with i =
            // 2, but present then holds 2 ids, so B goes to position 1.
            const int at = present.size() - 1;
            if (m_list->indexOf(row) != at)
                m_list->insertWidget(at, row);
        }
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            if (present.contains(it.key())) {
                ++it;
                continue;
            }
            ProviderRow *gone = it.value();
            it = m_rows.erase(it);
            m_list->removeWidget(gone);
            // Its draft is committed as it leaves (nothing is written for a provider that is gone).
            gone->hide();
            // Deferred, since the removal may come from this row's own delete confirmation, whose
            // handler is still on the stack.
            gone->deleteLater();
        }
    } while (m_dirty);
    m_reconciling = false;
}

void ProviderCatalogSheet::showAdd()
{
    // The pointer turns null when the closed sheet is deleted, which lets the next click open a
    // new one.
    if (m_addSheet)
        return;
    m_addSheet = new AddProviderSheet(m_c, this);
    m_addSheet->setAttribute(Qt::WA_DeleteOnClose);
    m_addSheet->open();
}

void ProviderCatalogSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    RemoteCatalog *remote = &m_c.remote;
    // Drops the run of an earlier showing first, so m_refresh stands for the latest one. The task
    // captures the catalogue pointer and not the dialog.
    m_refresh.cancel();
    m_refresh = TaskHandle::start([remote](CancelToken) -> QCoro::Task<void> { co_await remote->refresh(false); });
}

void ProviderCatalogSheet::hideEvent(QHideEvent *event)
{
    m_refresh.cancel();
    QDialog::hideEvent(event);
}

ManageProvidersButton::ManageProvidersButton(ProviderSettingsContext context, QWidget *parent)
    : QWidget(parent)
    , m_c(context)
    , m_button(new QPushButton(QStringLiteral("管理服务商…"), this))
    , m_count(new QLabel(this))
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    setDrawnSymbolIcon(m_button, QStringLiteral("key"), primaryColor(this), 32);
    setSymbolIconSize(m_button);
    describeControl(m_button, QStringLiteral("quillon.providers.manage"), QStringLiteral("管理服务商"),
                    QStringLiteral("打开服务商目录，添加服务商、配置凭据和模型；高级与 Agent 页共用。"));
    connect(m_button, &QPushButton::clicked, this, &ManageProvidersButton::present);
    line->addWidget(m_button);
    line->addStretch(1);
    m_count->setObjectName(QStringLiteral("quillon.providers.count"));
    m_count->setFont(textFont(TextStyle::caption));
    setPaletteInk(m_count, QPalette::WindowText, textInk(this, 0.43));
    line->addWidget(m_count);
    connect(&m_c.store, &ModelCatalogStore::changed, this, &ManageProvidersButton::updateCount);
    updateCount();
}

void ManageProvidersButton::updateCount()
{
    m_count->setText(QString::number(m_c.store.providers().size()) + QStringLiteral(" 个服务商"));
}

void ManageProvidersButton::present()
{
    if (m_sheet)
        return;
    // Parented to the top-level window, so the window-modal sheet blocks all of it and not just
    // this widget.
    m_sheet = new ProviderCatalogSheet(m_c, window());
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // finished arrives before the deferred deletion of the sheet. Clearing the pointer by hand
    // makes isPresented() false for whoever handles presentedChanged(false), and lets present()
    // open a new sheet at once.
    connect(m_sheet, &QDialog::finished, this, [this] {
        m_sheet.clear();
        Q_EMIT presentedChanged(false);
    });
    m_sheet->open();
    Q_EMIT presentedChanged(true);
}

#include "moc_ProviderCatalogSheet.cpp"
