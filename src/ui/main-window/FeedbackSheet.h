#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <optional>

class AccountAPIClient;
class AccountStore;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The window-modal feedback form: a kind, the message and an optional contact, sent to the account service with the
// application's and the system's version (and the account's token while signed in; a token that cannot be had sends
// the feedback anonymously). A failure shows under the form and keeps everything typed; a success replaces the form
// with a thank-you view. Every presentation starts empty. Main thread.
class FeedbackSheet final : public QDialog {
    Q_OBJECT
public:
    enum class Kind { bug, idea, other };

    static constexpr int kWidth = 440;
    static constexpr int kEditorHeight = 130;
    // The longest message, in characters as the user counts them.
    static constexpr int kMaxCharacters = 2000;
    static inline const QString kPath = QStringLiteral("/v1/feedback");

    static QString toString(Kind kind);
    static std::optional<Kind> kindFromString(const QString &text);
    static QString title(Kind kind);
    static QString placeholder(Kind kind);
    // The sentence under the contact field.
    static QString notice(const QString &appVersion, bool loggedIn);
    // The request body: exactly the five members, message and contact trimmed.
    static QJsonObject body(Kind kind, const QString &content, const QString &contact, const QString &appVersion,
                            const QString &osVersion);

    FeedbackSheet(AccountStore &account, AccountAPIClient &client, QWidget *parent = nullptr);
    ~FeedbackSheet() override;

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    QString content() const;
    QString contact() const;
    bool submitting() const { return m_submitting; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    bool isDone() const { return m_done; }
    // Characters of the message as typed (untrimmed).
    qsizetype characterCount() const;
    // Not sending, something besides white space typed, and no more than the limit.
    bool canSubmit() const;

    // "提交": clears the error, then sends.
    void submit();

Q_SIGNALS:
    // A send ended and the sheet shows its outcome.
    void submitFinished();

protected:
    void done(int result) override;

private:
    QWidget *buildForm();
    QWidget *buildThanks();
    QJsonObject currentBody() const;
    void finishSend(std::exception_ptr error);
    void refresh();

    AccountStore &m_account;
    AccountAPIClient &m_client;
    Kind m_kind = Kind::bug;
    bool m_submitting = false;
    std::optional<QString> m_errorText;
    bool m_done = false;
    bool m_closed = false;

    QStackedWidget *m_pages = nullptr;
    QButtonGroup *m_kinds = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_placeholder = nullptr;
    QLabel *m_counter = nullptr;
    QLineEdit *m_contact = nullptr;
    QLabel *m_notice = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_submit = nullptr;
    QPushButton *m_finish = nullptr;
};
