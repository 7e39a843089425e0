/*
 * Runs a keyword extraction over the dictation history and lets the user tick which finds go into
 * the dictionary. Showing the sheet starts a cancellable coroutine; its result or error is stored
 * in members, from which the list, the state area and the add button are redrawn. The set of
 * checked ids is shared by the check boxes, the button's count and the final adding. Closing or
 * destroying the sheet cancels the task, and the coroutine checks for that before it touches the
 * sheet.
 */
#include "ui/main-window/history/MiningSheet.h"

#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "support/AppError.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/SheetPlacement.h"
#include "ui/main-window/components/SheetLayout.h"
#include "ui/main-window/history/HistoryFormat.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

using HistoryFormat::setInk;

namespace {

const QString kName = QStringLiteral("quillon.mining.");
// Each list item carries its candidate's id under this role, so setChecked can find the row again.
constexpr int kIdRole = Qt::UserRole;

QString addTitle(qsizetype count)
{
    return QStringLiteral("添加所选（%1）").arg(count);
}

} // namespace

// Binds the client by reference, so it must outlive the returned function and every extraction
// started with it. Tests or other callers can pass the constructor a different function of the
// same shape.
MiningSheet::Extractor MiningSheet::keywordExtractor(LLMClient &client)
{
    return [&client](QList<DictationRecord> records, QSet<QString> existing, int limit, CancelToken token) {
        return extractKeywordCandidates(client, std::move(records), std::move(existing), limit, std::move(token));
    };
}

// Only builds the widgets and their first state; the extraction waits for showEvent. Both stores
// are held by reference and must outlive the sheet.
MiningSheet::MiningSheet(DictionaryStore &dict, HistoryStore &history, Extractor extract, QWidget *parent)
    : QDialog(parent)
    , m_dict(dict)
    , m_history(history)
    , m_extract(std::move(extract))
{
    setObjectName(QStringLiteral("quillon.mining"));
    setWindowTitle(QStringLiteral("归纳关键字"));
    new SheetPlacement(this);
    setFixedWidth(kWidth);

    QVBoxLayout *column = SheetLayout::column(this, 12);
    column->addWidget(SheetLayout::headline(QStringLiteral("从历史记录归纳关键字"), this));

    // The state area: the progress row, the error, the "nothing found" text or the list, one at a time.
    m_loadingRow = new QWidget(this);
    m_loadingRow->setMinimumHeight(kStateMinHeight);
    auto *loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->addStretch(1);
    m_progress = new QProgressBar(m_loadingRow);
    m_progress->setObjectName(kName + QStringLiteral("progress"));
    // An empty range makes the bar a busy indicator, as the extraction reports no progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(60);
    loadingLayout->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_state = new QLabel(m_loadingRow);
    m_state->setObjectName(kName + QStringLiteral("state"));
    m_state->setTextFormat(Qt::PlainText);
    m_state->setWordWrap(true);
    m_state->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(m_state, 0, Qt::AlignVCenter);
    loadingLayout->addStretch(1);
    column->addWidget(m_loadingRow);

    m_list = new QListWidget(this);
    m_list->setObjectName(kName + QStringLiteral("list"));
    m_list->setMinimumHeight(kListMinHeight);
    // Choosing is done by the check boxes alone; a row selection beside them would suggest a
    // second meaning.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->hide();
    column->addWidget(m_list, 1);

    m_add = SheetLayout::addButtons(this, column, kName, QString(), QStringLiteral("add"));
    connect(m_add, &QPushButton::clicked, this, &MiningSheet::addChecked);

    showState();
    updateAddButton();
}

// Covers a sheet that is destroyed without having gone through done, for example together with its
// parent.
MiningSheet::~MiningSheet()
{
    m_task.cancel();
}

// A show event can come more than once. As long as the task handle is valid, no second extraction
// is started.
void MiningSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_task.isValid())
        runMining();
}

// QDialog's accept and reject both end here, so this one place covers adding, cancelling and
// closing.
void MiningSheet::done(int result)
{
    // Closing ends the extraction: a late answer must not reach a sheet that is gone.
    m_task.cancel();
    QDialog::done(result);
}

// Takes the records and the known terms when it starts; dictations or terms added later do not
// enter this run.
void MiningSheet::runMining()
{
    const QList<DictationRecord> records = m_history.records();
    const QSet<QString> existing = m_dict.lowercasedTerms();
    QPointer<MiningSheet> self(this);
    m_task = TaskHandle::start([self, extract = m_extract, records, existing](CancelToken token) -> QCoro::Task<void> {
        std::optional<QList<KeywordCandidate>> found;
        // The exception is kept instead of handled in the catch block, so success and failure both
        // pass the same cancellation check below.
        std::exception_ptr error;
        try {
            found = co_await extract(records, existing, kRecordLimit, token);
        } catch (...) {
            error = std::current_exception();
        }
        // Must stay ahead of every use of self. After a cancellation nothing is shown, not even an
        // error, and miningFinished is not emitted.
        if (token.isCancelled() || !self)
            co_return;
        self->m_loading = false;
        if (found) {
            self->m_candidates = *found;
            // Every candidate starts checked. This has to precede buildList, which reads the set
            // to tick the boxes.
            for (const KeywordCandidate &candidate : self->m_candidates)
                self->m_checked.insert(candidate.id);
            self->buildList();
        } else {
            self->m_errorText = describeError(error);
        }
        self->showState();
        self->updateAddButton();
        // Emitted last, so that a listener finds the list, the state text and the button already
        // up to date.
        Q_EMIT self->miningFinished();
    });
}

// Derives the whole state area from the members, with loading before error before result. Call it
// after any change to them; it also fits the sheet's height.
void MiningSheet::showState()
{
    const bool list = !m_loading && !m_errorText && !m_candidates.isEmpty();
    m_list->setVisible(list);
    m_loadingRow->setVisible(!list);
    m_progress->setVisible(m_loading);
    if (m_loading) {
        m_state->setText(QStringLiteral("DeepSeek 分析最近的听写记录中…"));
        setInk(m_state, primaryColor(this));
    } else if (m_errorText) {
        m_state->setText(*m_errorText);
        setInk(m_state, errorColor());
    } else {
        // Also reached when there are candidates, but then the row holding this label is hidden.
        m_state->setText(QStringLiteral("没有发现新的专有名词（词典里已有的会自动排除）"));
        setInk(m_state, secondaryColor(this));
    }
    // The sheet is as tall as what it shows, and not resizable: the window manager draws no resize handle under it.
    QLayout *column = layout();
    // Showing and hiding widgets changes the size needed, so cached sizes are dropped before
    // asking. The state label wraps its words, which makes the height depend on the width.
    column->invalidate();
    setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth) : column->totalSizeHint().height());
}

// Rebuilds all rows from the candidates, with the ticks taken from m_checked; clearing the list
// first removes the old rows.
void MiningSheet::buildList()
{
    m_list->clear();
    for (const KeywordCandidate &candidate : m_candidates) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 3, 6, 3);
        layout->setSpacing(8);
        auto *box = new QCheckBox(candidate.text, row);
        box->setObjectName(QStringLiteral("check"));
        box->setChecked(m_checked.contains(candidate.id));
        // The id is copied for the lambda, since the loop's reference does not last until a click.
        // Connecting after the initial setChecked keeps that first tick from calling back into the
        // sheet.
        const QUuid id = candidate.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { setChecked(id, on); });
        layout->addWidget(box);
        if (!candidate.hint.isEmpty()) {
            auto *hint = new QLabel(candidate.hint, row);
            hint->setObjectName(QStringLiteral("hint"));
            hint->setTextFormat(Qt::PlainText);
            hint->setFont(textFont(TextStyle::caption));
            setInk(hint, secondaryColor(this));
            layout->addWidget(hint);
        }
        layout->addStretch(1);
        auto *item = new QListWidgetItem(m_list);
        item->setData(kIdRole, id);
        // An item does not take its size from the widget placed on it, so the row's hint is passed
        // on; the list then owns the row.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

// The set is changed first, then the box is brought in line with it, so the result is the same
// whether the call came from the box or from code. Repeating a call with the same value changes
// nothing.
void MiningSheet::setChecked(const QUuid &id, bool on)
{
    if (on)
        m_checked.insert(id);
    else
        m_checked.remove(id);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        if (item->data(kIdRole).toUuid() != id)
            continue;
        if (auto *box = m_list->itemWidget(item)->findChild<QCheckBox *>(QStringLiteral("check"))) {
            // Without the blocker, a box changed here would emit toggled and call this method
            // again.
            const QSignalBlocker block(box);
            box->setChecked(on);
        }
    }
    updateAddButton();
}

// Goes through the candidates and not the set, because a QSet has no fixed order; terms are thus
// added in the order of the list. With nothing checked the sheet stays open.
void MiningSheet::addChecked()
{
    if (m_checked.isEmpty())
        return;
    for (const KeywordCandidate &candidate : m_candidates)
        if (m_checked.contains(candidate.id))
            m_dict.add(candidate.text, candidate.hint, {}, DictEntry::Source::automatic);
    accept();
}

// Must follow each change of m_checked. With three ids the button reads 添加所选（3） and is enabled;
// with none it reads 添加所选（0） and is disabled.
void MiningSheet::updateAddButton()
{
    m_add->setText(addTitle(m_checked.size()));
    m_add->setEnabled(!m_checked.isEmpty());
}

#include "moc_MiningSheet.cpp"
