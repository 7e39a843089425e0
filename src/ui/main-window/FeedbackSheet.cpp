/*
 * Collects feedback in a modal dialog, posts it through the API client and shows either the error
 * or a thank-you page. The widgets are built once in the constructor; after that, what depends on
 * state is written by refresh(), which reads the kind, the editor, the login state and the
 * sending, error and done flags. Edits, kind changes, login changes and both ends of a send
 * therefore change state first and call refresh() afterwards. submit() starts a coroutine that may
 * outlive the dialog, so it reaches the dialog through a guarded pointer and reports back through
 * finishSend() only while the dialog is open.
 */
#include "ui/main-window/FeedbackSheet.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStore.h"
#include "support/AppError.h"
#include "support/AppInfo.h"
#include "support/TaskHandle.h"
#include "support/Text.h"
#include "ui/Inks.h"
#include "ui/Palette.h"
#include "ui/TextStyles.h"
#include "ui/main-window/components/RoundedOutline.h"
#include "ui/main-window/components/StyledLabel.h"
#include "ui/settings/SettingsSection.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Prefix for the object names of the sheet's children. It ends with a dot so that parts append
// directly, as in "quillon.feedback.kind.bug"; the dialog itself carries the name without the dot.
const QString kFeedbackName = QStringLiteral("quillon.feedback.");
const QColor kThanksGreen(52, 199, 89);
// The stroke of the editor's outline: the text colour, faint.
constexpr qreal kFeedbackOutlineOpacity = 0.18;
// Where the first line of the editor's text (and the placeholder over it) begins.
constexpr int kTextInsetX = 11;
constexpr int kTextInsetY = 14;
// Gap between the frame and the editor at the left, right and bottom. It must not exceed
// kTextInsetX, because buildForm takes the document margin from the difference.
constexpr int kEditorPadding = 6;

QList<FeedbackSheet::Kind> allKinds()
{
    // Kept in the order of the enumerators, 0, 1, 2: buildForm makes the segments from this list
    // and then looks one up by int(kind). kindFromString also searches it, so a kind left out here
    // could not be parsed.
    return {FeedbackSheet::Kind::bug, FeedbackSheet::Kind::idea, FeedbackSheet::Kind::other};
}

// The editor's rounded outline, drawn around the editor it holds.
class EditorFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintRoundedOutline(p, this, 6, 0, kFeedbackOutlineOpacity);
    }
};

} // namespace

QString FeedbackSheet::toString(Kind kind)
{
    switch (kind) {
    case Kind::bug:
        return QStringLiteral("bug");
    case Kind::idea:
        return QStringLiteral("idea");
    case Kind::other:
        return QStringLiteral("other");
    }
    // Reached only with a value outside the three enumerators; the result is then a null string.
    return {};
}

// Reverses toString by comparing against each kind's word. The match is exact and case-sensitive:
// "idea" gives Kind::idea, while "Idea" or an empty string gives nullopt.
std::optional<FeedbackSheet::Kind> FeedbackSheet::kindFromString(const QString &text)
{
    for (Kind kind : allKinds()) {
        if (toString(kind) == text)
            return kind;
    }
    return std::nullopt;
}

QString FeedbackSheet::title(Kind kind)
{
    switch (kind) {
    case Kind::bug:
        return QStringLiteral("问题反馈");
    case Kind::idea:
        return QStringLiteral("功能建议");
    case Kind::other:
        return QStringLiteral("其他");
    }
    return {};
}

QString FeedbackSheet::placeholder(Kind kind)
{
    switch (kind) {
    case Kind::bug:
        return QStringLiteral("描述一下遇到的问题，以及出现前你做了什么。");
    case Kind::idea:
        return QStringLiteral("说说你希望 Quillon 变成什么样。");
    case Kind::other:
        return QStringLiteral("想说什么都可以。");
    }
    return {};
}

// The login state swaps only the closing sentence; the part about the version is the same either
// way.
QString FeedbackSheet::notice(const QString &appVersion, bool loggedIn)
{
    return QStringLiteral("提交时会附带版本号（") + appVersion + QStringLiteral("）和系统版本，不含任何听写内容。") +
           (loggedIn ? QStringLiteral("已登录，我们可以据此回访你。")
                     : QStringLiteral("未登录也能提交，留个联系方式方便回复。"));
}

// A contact left blank is not dropped: its key is still sent, with the trimmed text as its value.
QJsonObject FeedbackSheet::body(Kind kind, const QString &content, const QString &contact, const QString &appVersion,
                                const QString &osVersion)
{
    return QJsonObject{{QStringLiteral("kind"), toString(kind)},
                       {QStringLiteral("content"), Text::trimmed(content)},
                       {QStringLiteral("contact"), Text::trimmed(contact)},
                       {QStringLiteral("app_version"), appVersion},
                       {QStringLiteral("os_version"), osVersion}};
}

FeedbackSheet::FeedbackSheet(AccountStore &account, AccountAPIClient &client, QWidget *parent)
    : QDialog(parent)
    , m_account(account)
    , m_client(client)
{
    setObjectName(QStringLiteral("quillon.feedback"));
    setWindowTitle(QStringLiteral("意见反馈"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    m_pages = new QStackedWidget(this);
    // The order of these two calls fixes the page indexes refresh() relies on: 0 is the form, 1
    // the thank-you view.
    m_pages->addWidget(buildForm());
    m_pages->addWidget(buildThanks());
    // A stacked widget normally asks for room for its largest page. An ignored policy takes the
    // hidden page out of that calculation, so the sheet opens at the form's own height.
    m_pages->widget(1)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    column->addWidget(m_pages);

    // Signing in or out while the sheet is open changes the sentence in the notice.
    connect(&m_account, &AccountStore::loggedInChanged, this, &FeedbackSheet::refresh);
    // Must follow the building of the pages, since refresh() uses their widgets without null
    // checks.
    refresh();
}

FeedbackSheet::~FeedbackSheet() = default;

// Builds page 0 from top to bottom. Labels created with empty text here get their words, and the
// error row and progress bar their visibility, from refresh().
QWidget *FeedbackSheet::buildForm()
{
    auto *form = new QWidget(this);
    form->setObjectName(kFeedbackName + QStringLiteral("form"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    QLabel *heading = styledLabel(QStringLiteral("意见反馈"), textFont(TextStyle::headline), primaryColor(form), form);
    column->addWidget(heading);

    auto *picker = new QWidget(form);
    picker->setObjectName(kFeedbackName + QStringLiteral("kind"));
    picker->setAccessibleName(QStringLiteral("类型"));
    // Each kind's segment has the kind's value as its id.
    QList<QPair<QString, QString>> namesAndTitles;
    for (Kind kind : allKinds())
        namesAndTitles.append({kFeedbackName + QStringLiteral("kind.") + toString(kind), title(kind)});
    m_kinds = SettingsSection::segments(picker, namesAndTitles);
    for (QAbstractButton *segment : m_kinds->buttons())
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_kinds->button(int(m_kind))->setChecked(true);
    // idClicked comes from a click, not from setChecked(), so setKind() can check the segment
    // itself without being called again.
    connect(m_kinds, &QButtonGroup::idClicked, this, [this](int id) { setKind(static_cast<Kind>(id)); });
    column->addWidget(picker);

    auto *editorGroup = new QVBoxLayout;
    editorGroup->setSpacing(4);
    auto *frame = new EditorFrame(form);
    frame->setFixedHeight(kEditorHeight);
    auto *frameLayout = new QVBoxLayout(frame);
    m_editor = new QPlainTextEdit(frame);
    m_editor->setObjectName(kFeedbackName + QStringLiteral("content"));
    m_editor->setAccessibleName(QStringLiteral("反馈内容"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(textFont(12));
    m_editor->viewport()->setAutoFillBackground(false);
    // Tab moves on to the next field instead of putting a tab character in the message.
    m_editor->setTabChangesFocus(true);
    // The text's inset is split between the layout and the document: 11 - 6 = 5 goes to the
    // document margin. Across, 6 + 5 gives 11; down, the layout's top margin is 14 - 5 = 9, and 9
    // + 5 gives 14. The first line thus starts at (11, 14), exactly where the placeholder is moved
    // to.
    const int documentMargin = kTextInsetX - kEditorPadding;
    m_editor->document()->setDocumentMargin(documentMargin);
    frameLayout->setContentsMargins(kEditorPadding, kTextInsetY - documentMargin, kEditorPadding, kEditorPadding);
    frameLayout->addWidget(m_editor);
    // Drawn over the editor while it is empty; clicks go through to the editor beneath.
    m_placeholder = styledLabel({}, textFont(12), textInk(form, 0.43), frame);
    m_placeholder->setObjectName(kFeedbackName + QStringLiteral("placeholder"));
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The placeholder is in no layout, so it is placed by hand in the frame's coordinates and
    // sized by refresh().
    m_placeholder->move(kTextInsetX, kTextInsetY);
    // refresh() also uses widgets created further down, so the rest of this method must not change
    // the editor's text.
    connect(m_editor, &QPlainTextEdit::textChanged, this, &FeedbackSheet::refresh);
    editorGroup->addWidget(frame);
    m_counter = styledLabel({}, monospacedFont(10), secondaryColor(form), form);
    m_counter->setObjectName(kFeedbackName + QStringLiteral("counter"));
    editorGroup->addWidget(m_counter, 0, Qt::AlignRight);
    column->addLayout(editorGroup);

    m_contact = new QLineEdit(form);
    m_contact->setObjectName(kFeedbackName + QStringLiteral("contact"));
    m_contact->setPlaceholderText(QStringLiteral("联系方式（选填，邮箱或微信）"));
    m_contact->setAccessibleName(QStringLiteral("联系方式"));
    column->addWidget(m_contact);

    m_notice = styledLabel({}, textFont(TextStyle::caption), secondaryColor(form), form);
    m_notice->setObjectName(kFeedbackName + QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    column->addWidget(m_notice);

    m_errorRow = new QWidget(form);
    m_errorRow->setObjectName(kFeedbackName + QStringLiteral("error"));
    auto *errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    errorLine->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), warningColor(), 12, m_errorRow),
                         0, Qt::AlignTop);
    m_errorLabel = styledLabel({}, textFont(TextStyle::caption), warningColor(), m_errorRow);
    m_errorLabel->setObjectName(kFeedbackName + QStringLiteral("error.text"));
    m_errorLabel->setWordWrap(true);
    errorLine->addWidget(m_errorLabel, 1);
    column->addWidget(m_errorRow);

    auto *buttons = new QHBoxLayout;
    m_progress = new QProgressBar(form);
    m_progress->setObjectName(kFeedbackName + QStringLiteral("progress"));
    // An empty range makes the bar a busy indicator, as the request reports no progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 8);
    buttons->addWidget(m_progress, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), form);
    cancel->setObjectName(kFeedbackName + QStringLiteral("cancel"));
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Return could
    // trigger Cancel when it has the focus.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_submit = new QPushButton(QStringLiteral("提交"), form);
    m_submit->setObjectName(kFeedbackName + QStringLiteral("submit"));
    // Return in the contact field submits, while in the editor it starts a new line.
    m_submit->setDefault(true);
    connect(m_submit, &QPushButton::clicked, this, &FeedbackSheet::submit);
    buttons->addWidget(m_submit);
    column->addLayout(buttons);
    return form;
}

QWidget *FeedbackSheet::buildThanks()
{
    auto *thanks = new QWidget(this);
    thanks->setObjectName(kFeedbackName + QStringLiteral("thanks"));
    auto *column = new QVBoxLayout(thanks);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), kThanksGreen, 34, thanks), 0,
                      Qt::AlignHCenter);
    column->addWidget(
        styledLabel(QStringLiteral("已收到，谢谢你！"), textFont(TextStyle::headline), primaryColor(thanks), thanks), 0,
        Qt::AlignHCenter);
    column->addWidget(styledLabel(QStringLiteral("每一条反馈我们都会看。"), textFont(TextStyle::caption),
                                  secondaryColor(thanks), thanks),
                      0, Qt::AlignHCenter);
    column->addSpacing(4);
    m_finish = new QPushButton(QStringLiteral("完成"), thanks);
    m_finish->setObjectName(kFeedbackName + QStringLiteral("done"));
    m_finish->setAutoDefault(false);
    connect(m_finish, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(m_finish, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return thanks;
}

// Serves both clicks and calls from code, so it checks the segment itself; for a click that
// changes nothing.
void FeedbackSheet::setKind(Kind kind)
{
    m_kind = kind;
    if (QAbstractButton *segment = m_kinds->button(int(kind)))
        segment->setChecked(true);
    refresh();
}

QString FeedbackSheet::content() const
{
    return m_editor->toPlainText();
}

QString FeedbackSheet::contact() const
{
    return m_contact->text();
}

qsizetype FeedbackSheet::characterCount() const
{
    return Text::graphemeCount(content());
}

// The limit applies to the untrimmed text, the same number the counter shows: 2000 characters
// pass, 2001 do not. Text of white space alone is refused because nothing is left after trimming.
bool FeedbackSheet::canSubmit() const
{
    return !m_submitting && !Text::trimmed(content()).isEmpty() && characterCount() <= kMaxCharacters;
}

// Reads the widgets at the moment of the call, so two calls during one send can give different
// bodies; submit() relies on that.
QJsonObject FeedbackSheet::currentBody() const
{
    return body(m_kind, content(), contact(), appVersionString(), AccountAPIClient::osVersionString());
}

void FeedbackSheet::submit()
{
    if (!canSubmit())
        return;
    m_errorText.reset();
    // Set before the task starts, so a second press during the send stops at canSubmit().
    m_submitting = true;
    refresh();

    // What was there at the press: sent as it is should the sheet close while the token is fetched.
    const QJsonObject pressed = currentBody();
    // The sheet may be destroyed while the coroutine is suspended, and this pointer then turns
    // null. The account and the client are held as plain pointers and must outlive the task.
    QPointer<FeedbackSheet> self(this);
    AccountStore *account = &m_account;
    AccountAPIClient *client = &m_client;
    TaskHandle::start([self, account, client, pressed](CancelToken) -> QCoro::Task<void> {
        QString token;
        if (account->isLoggedIn()) {
            // Without a token the feedback still goes, anonymously.
            try {
                token = co_await account->validAccessToken();
            } catch (...) {
                token.clear();
            }
        }
        const bool open = self && !self->m_closed;
        // An open sheet is read again, so edits made during the token fetch are included: "abc" at
        // the press and "abcd" by now sends "abcd". If the sheet was closed meanwhile, "abc" goes.
        const QJsonObject body = open ? self->currentBody() : pressed;
        std::exception_ptr error;
        try {
            co_await client->request<AccountAPIClient::Empty>(QStringLiteral("POST"), kPath, body, std::nullopt, token);
        } catch (...) {
            // Kept so that both outcomes take the same path into finishSend(), where null means
            // success.
            error = std::current_exception();
        }
        // A closed sheet is left as it was: the answer has nowhere to show.
        if (!self || self->m_closed)
            co_return;
        self->finishSend(error);
    });
}

void FeedbackSheet::finishSend(std::exception_ptr error)
{
    // Cleared before refresh(), so that after a failure the submit button is enabled again for
    // another try.
    m_submitting = false;
    if (error)
        m_errorText = describeError(error);
    else
        m_done = true;
    refresh();
    if (m_done) {
        // The previous default button is on the page just hidden; Return should now close the
        // sheet. This follows refresh(), which switches the page.
        m_finish->setDefault(true);
        m_finish->setFocus();
    }
    // Emitted last, so listeners find state and widgets settled.
    Q_EMIT submitFinished();
}

// Cancel, the finish button and closing the window all end here. The flag is set before the base
// call, which hides the dialog and emits its signals, so a send still running sees the sheet as
// closed. Nothing sets it back: each presentation needs a new sheet.
void FeedbackSheet::done(int result)
{
    m_closed = true;
    QDialog::done(result);
}

// Runs at each change of the text, so it must not change the editor's text itself, or it would
// call itself again.
void FeedbackSheet::refresh()
{
    // Emptiness here is literal: a single space hides the placeholder, though canSubmit() still
    // refuses it.
    const bool empty = m_editor->document()->isEmpty();
    m_placeholder->setText(placeholder(m_kind));
    m_placeholder->adjustSize();
    m_placeholder->setVisible(empty);
    m_placeholder->raise();

    const qsizetype count = characterCount();
    m_counter->setText(QString::number(count) + QStringLiteral(" / ") + QString::number(kMaxCharacters));
    setPaletteInk(m_counter, QPalette::WindowText, count > kMaxCharacters ? errorColor() : secondaryColor(this));

    m_notice->setText(notice(appVersionString(), m_account.isLoggedIn()));
    m_errorLabel->setText(m_errorText.value_or(QString()));
    m_errorRow->setVisible(m_errorText.has_value());
    m_progress->setVisible(m_submitting);
    m_submit->setEnabled(canSubmit());
    const int page = m_done ? 1 : 0;
    // Skipped while the right page is already showing with a normal policy, so typing does not
    // resize the sheet.
    if (m_pages->currentIndex() != page ||
        m_pages->currentWidget()->sizePolicy().verticalPolicy() == QSizePolicy::Ignored) {
        // The sheet takes the height of the view it shows: the thank-you view is much shorter than the form.
        for (int i = 0; i < m_pages->count(); ++i) {
            // After a success page is 1, so the form becomes Ignored and the thank-you view
            // Preferred, and only the latter counts towards the height.
            const QSizePolicy::Policy policy = i == page ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            m_pages->widget(i)->setSizePolicy(policy, policy);
        }
        m_pages->setCurrentIndex(page);
        // Needs the new policies and index in place, as it resizes to the size they ask for; the
        // width stays fixed at kWidth.
        adjustSize();
    }
}

#include "moc_FeedbackSheet.cpp"
