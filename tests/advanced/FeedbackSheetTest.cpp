/*
 * Drives the feedback dialog against the fake account service and checks both what reaches the
 * server and what the dialog shows. A test opens a sheet, fills its widgets by object name,
 * presses submit and pumps events until submitFinished fires, then reads the recorded requests.
 * The service, the account store and the test clock are shared by the sheets a test opens, so
 * request counts add up over a whole test. Delayed answers and token expiry move only when the
 * test advances the clock.
 */
#include "SettingsTabsFixture.h"

#include "support/AppInfo.h"
#include "ui/main-window/FeedbackSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class FeedbackSheetTest : public ::testing::Test, public SettingsTabsFixture {
protected:
    // Can be called repeatedly in one test. The assignment destroys the sheet held before, so
    // widget pointers taken from part() must not be kept across a second call.
    FeedbackSheet &openSheet()
    {
        sheet = std::make_unique<FeedbackSheet>(accountStore, client);
        shown(sheet.get(), sheet->sizeHint());
        return *sheet;
    }
    // The argument is only the tail of the object name: "submit" finds "quillon.feedback.submit".
    // Renaming a widget in the sheet therefore breaks these tests.
    template <typename T = QWidget> T *part(const QString &name)
    {
        return WidgetTestKit::requireChild<T>(sheet.get(), QStringLiteral("quillon.feedback.") + name);
    }
    // Replaces both fields, so leaving out the contact clears whatever was there before.
    void type(const QString &content, const QString &contact = {})
    {
        part<QPlainTextEdit>("content")->setPlainText(content);
        part<QLineEdit>("contact")->setText(contact);
    }
    // Presses "提交" and waits for the outcome.
    void submitAndWait()
    {
        // The spy exists before the click, so even an outcome reported during the click is
        // counted. A failed ASSERT here only leaves this helper; the calling test goes on.
        QSignalSpy finished(sheet.get(), &FeedbackSheet::submitFinished);
        WidgetTestKit::click(part<QPushButton>("submit"));
        ASSERT_TRUE(pumpUntil([&] { return finished.count() > 0; }));
    }
    // Sign-in and profile calls land in the same request log, so they are filtered out by path.
    // The list covers the whole test, not only the current sheet.
    QList<FakeHttpServer::Request> feedbackRequests() const
    {
        QList<FakeHttpServer::Request> found;
        for (const FakeHttpServer::Request &request : service.requests()) {
            if (request.path == FeedbackSheet::kPath)
                found.append(request);
        }
        return found;
    }
    // Asks for visibility relative to the sheet, so the answer depends on the part's own state and
    // not on whether the sheet is on screen.
    bool shows(const QString &name) { return part(name)->isVisibleTo(sheet.get()); }

    std::unique_ptr<FeedbackSheet> sheet;
};

TEST_F(FeedbackSheetTest, SignedInTheRequestCarriesTheTokenAndExactlyTheFiveTrimmedMembers)
{
    signIn();
    openSheet();
    EXPECT_TRUE(part<QLabel>("notice")->text().endsWith(QStringLiteral("已登录，我们可以据此回访你。")));
    WidgetTestKit::click(part<QAbstractButton>("kind.idea"));
    type(QStringLiteral("  \n 把翻译做成一键的\n"), QStringLiteral("  me@example.com\t"));
    // Taken before submitting, because the form is already replaced when submitAndWait() returns.
    const int formHeight = sheet->height();
    submitAndWait();

    const QList<FakeHttpServer::Request> sent = feedbackRequests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, QByteArray("POST"));
    const QByteArray authorization = sent[0].header("Authorization");
    ASSERT_TRUE(authorization.startsWith("Bearer "));
    // The same token the profile call used: the one the account holds.
    QByteArray profileAuthorization;
    // Keeps the header of the last profile call if there were several.
    for (const FakeHttpServer::Request &request : service.requests()) {
        if (request.path == QStringLiteral("/v1/me"))
            profileAuthorization = request.header("Authorization");
    }
    EXPECT_EQ(authorization, profileAuthorization);
    // Comparing the whole object also catches an extra or a missing member. The typed text had
    // blanks and line breaks around it, and they must be gone on both fields.
    EXPECT_EQ(sent[0].json(), (QJsonObject{{"kind", "idea"},
                                           {"content", QStringLiteral("把翻译做成一键的")},
                                           {"contact", "me@example.com"},
                                           {"app_version", appVersionString()},
                                           {"os_version", AccountAPIClient::osVersionString()}}));
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();
    EXPECT_TRUE(sheet->isDone());
    EXPECT_TRUE(shows("thanks"));
    EXPECT_FALSE(shows("form"));
    // The sheet shrinks to the thank-you view, and keeps its width.
    EXPECT_LT(sheet->height(), formHeight);
    EXPECT_EQ(sheet->width(), FeedbackSheet::kWidth);
}

TEST_F(FeedbackSheetTest, WithoutAUsableTokenTheFeedbackGoesAnonymously)
{
    struct Case {
        const char *name;
        bool signedIn;
    };
    // The order matters: the signed-out case has to run first, as the second one signs the shared
    // account in.
    for (const Case c : {Case{"signed out", false}, Case{"refresh refused", true}}) {
        SCOPED_TRACE(c.name);
        if (c.signedIn) {
            signIn();
            // The access token has expired and the service no longer knows the refresh token.
            service.revokeRefreshTokens();
            clock.advance(std::chrono::hours(3));
        }
        // The first case's request is still in the log during the second, so the check is on
        // growth: 0 to 1, then 1 to 2.
        const qsizetype before = feedbackRequests().size();
        openSheet();
        type(QStringLiteral("崩了"), QStringLiteral("   "));
        submitAndWait();
        ASSERT_EQ(feedbackRequests().size(), before + 1);
        const FakeHttpServer::Request request = feedbackRequests().last();
        EXPECT_FALSE(request.hasHeader("Authorization"));
        // A contact of three blanks is trimmed to an empty string but still sent as a member. A
        // missing member would read as undefined and fail this comparison.
        EXPECT_EQ(request.json().value("contact"), QJsonValue(QString()));
        // No kind was clicked, so this pins bug as the default.
        EXPECT_EQ(request.json().value("kind"), QJsonValue("bug"));
        EXPECT_TRUE(sheet->isDone());
    }
    // The refused refresh signed the account out; the notice says so.
    EXPECT_FALSE(accountStore.isLoggedIn());
    // A new sheet is needed here because the previous one was opened while the account still
    // counted as signed in.
    openSheet();
    EXPECT_EQ(part<QLabel>("notice")->text(),
              QStringLiteral("提交时会附带版本号（") + appVersionString() +
                  QStringLiteral("）和系统版本，不含任何听写内容。未登录也能提交，留个联系方式方便回复。"));
}

TEST_F(FeedbackSheetTest, TheSubmitButtonAndCounterFollowTheCharactersAsTheUserCountsThem)
{
    struct Case {
        const char *name;
        QString content;
        bool enabled;
        QString counter;
        bool red;
    };
    // One visible character made of two code points, a thumb and a skin tone, which take four
    // UTF-16 units. With 1000 of them after 1000 plain characters, QString::size() would give
    // 5000, while the counter must say 2000.
    const QString thumb = QStringLiteral("👍🏽");
    // The counter takes the text as typed, so four blanks read "4 / 2000", yet blank text cannot
    // be sent. The limit also applies before trimming: 1998 characters and three spaces make 2001
    // and are refused, although the trimmed text would fit.
    const Case cases[] = {
        {"empty", QString(), false, "0 / 2000", false},
        {"blank", QStringLiteral(" \n\t　"), false, "4 / 2000", false},
        {"2000 with emoji", QStringLiteral("好").repeated(1000) + thumb.repeated(1000), true, "2000 / 2000", false},
        {"2001 with emoji", QStringLiteral("好").repeated(1000) + thumb.repeated(1001), false, "2001 / 2000", true},
        {"2001 with trailing spaces", QStringLiteral("好").repeated(1998) + QStringLiteral("   "), false, "2001 / 2000",
         true},
    };
    openSheet();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        type(c.content);
        EXPECT_EQ(part<QPushButton>("submit")->isEnabled(), c.enabled);
        EXPECT_EQ(part<QLabel>("counter")->text(), c.counter);
        EXPECT_EQ(part<QLabel>("counter")->palette().color(QPalette::WindowText) == errorColor(), c.red);
        // The placeholder goes as soon as anything is typed, even a blank, unlike the button,
        // which needs visible text.
        EXPECT_EQ(shows("placeholder"), c.content.isEmpty());
    }
    // Pressing a disabled submit sends nothing.
    sheet->submit();
    // The last case left 2001 characters in the editor, and submit() was called directly, past the
    // disabled button. The sheet itself has to refuse.
    EXPECT_FALSE(sheet->submitting());
    drainEvents();
    EXPECT_TRUE(feedbackRequests().isEmpty());
}

TEST_F(FeedbackSheetTest, ThePlaceholderFollowsTheKindAndLetsClicksThrough)
{
    openSheet();
    auto *placeholder = part<QLabel>("placeholder");
    EXPECT_EQ(placeholder->text(), FeedbackSheet::placeholder(FeedbackSheet::Kind::bug));
    WidgetTestKit::click(part<QAbstractButton>("kind.other"));
    EXPECT_EQ(sheet->kind(), FeedbackSheet::Kind::other);
    EXPECT_EQ(placeholder->text(), QStringLiteral("想说什么都可以。"));
    EXPECT_TRUE(placeholder->testAttribute(Qt::WA_TransparentForMouseEvents));

    auto *editor = part<QPlainTextEdit>("content");
    editor->clearFocus();
    // childAt() takes the sheet's coordinates, so the centre of the label is mapped into them
    // first.
    const QPoint onPlaceholder = placeholder->mapTo(sheet.get(), placeholder->rect().center());
    EXPECT_EQ(sheet->childAt(onPlaceholder) == placeholder, false);
    WidgetTestKit::click(sheet->childAt(onPlaceholder),
                         sheet->childAt(onPlaceholder)->mapFrom(sheet.get(), onPlaceholder));
    // Either the editor or its viewport may report the focus, since the viewport is the widget
    // that receives the mouse in a scroll area.
    EXPECT_TRUE(editor->hasFocus() || editor->viewport()->hasFocus());

    for (FeedbackSheet::Kind kind : {FeedbackSheet::Kind::bug, FeedbackSheet::Kind::idea, FeedbackSheet::Kind::other})
        EXPECT_EQ(FeedbackSheet::kindFromString(FeedbackSheet::toString(kind)), kind);
    // The names are matched with their case, so a capital letter gives no kind at all.
    EXPECT_EQ(FeedbackSheet::kindFromString(QStringLiteral("Bug")), std::nullopt);
}

// The chosen kind was a sunken segment of all but the same grey as the others in a dark theme. In every look, and
// after each live switch between them, it stands at least 3:1 against the others with its name 4.5:1 on its fill.
TEST_F(FeedbackSheetTest, TheChosenKindStandsOutInLightAndDark)
{
    openSheet();
    WidgetTestKit::click(part<QAbstractButton>("kind.idea"));
    const QList<QToolButton *> kinds = part("kind")->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(kinds.size(), 3);
    // Compared with an empty list and not by size, so a failure prints the offending entries.
    EXPECT_EQ(WidgetTestKit::faintChosenSegmentsInEachLook(kinds), QStringList());
}

TEST_F(FeedbackSheetTest, AFailureKeepsTheInputAndTheNextSubmitClearsItFirst)
{
    struct Case {
        FakeHttpServer::Reply reply;
        QString shown;
    };
    // With an empty message the sheet falls back to its own text for rate limiting; a message from
    // the server is shown as it is. A 200 whose body is not JSON counts as a failure too.
    const Case cases[] = {
        {FakeHttpServer::Reply::error(429, QStringLiteral("rate_limited"), QString()),
         QStringLiteral("操作太频繁，请稍后再试")},
        {FakeHttpServer::Reply::error(429, QStringLiteral("rate_limited"), QStringLiteral("一分钟后再试")),
         QStringLiteral("一分钟后再试")},
        {FakeHttpServer::Reply::raw(200, "not json"), AccountAPIError::badResponse().message()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        openSheet();
        WidgetTestKit::click(part<QAbstractButton>("kind.idea"));
        type(QStringLiteral("想要快捷键"), QStringLiteral("wx: quill"));
        // The scripted reply serves one request only; a later submit without a script gets the
        // service's normal answer.
        service.script("POST", FeedbackSheet::kPath, c.reply);
        submitAndWait();
        EXPECT_EQ(sheet->errorText(), c.shown);
        EXPECT_TRUE(shows("error"));
        EXPECT_EQ(part<QLabel>("error.text")->text(), c.shown);
        EXPECT_FALSE(sheet->isDone());
        // The default is bug, so idea here shows that the failure did not rebuild the form.
        EXPECT_EQ(sheet->kind(), FeedbackSheet::Kind::idea);
        EXPECT_EQ(sheet->content(), QStringLiteral("想要快捷键"));
        EXPECT_EQ(sheet->contact(), QStringLiteral("wx: quill"));
        EXPECT_TRUE(part<QPushButton>("submit")->isEnabled());
    }

    // Again: the error goes at the press, the progress shows until the answer.
    service.script("POST", FeedbackSheet::kPath, FakeHttpServer::Reply::delayedServiceAnswer(std::chrono::seconds(2)));
    // Uses the sheet left by the last round of the loop, still showing its error.
    WidgetTestKit::click(part<QPushButton>("submit"));
    // This and the next checks run before any events are pumped, so they see the state set by the
    // press itself.
    EXPECT_EQ(sheet->errorText(), std::nullopt);
    EXPECT_FALSE(shows("error"));
    EXPECT_TRUE(sheet->submitting());
    EXPECT_TRUE(shows("progress"));
    EXPECT_FALSE(part<QPushButton>("submit")->isEnabled());
    EXPECT_TRUE(part<QLineEdit>("contact")->isEnabled());
    // Three requests came from the loop and this is the fourth. It must have arrived before the
    // clock moves, so that the two seconds pass while the server holds the answer.
    ASSERT_TRUE(pumpUntil([&] { return !feedbackRequests().isEmpty() && feedbackRequests().size() == 4; }));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(pumpUntil([&] { return sheet->isDone(); }));
    EXPECT_FALSE(sheet->submitting());
}

TEST_F(FeedbackSheetTest, ReturnSubmitsFromTheFormAndClosesTheThankYouView)
{
    openSheet();
    type(QStringLiteral("好用"));
    QLineEdit *contact = part<QLineEdit>("contact");
    // Return is pressed in the single-line contact field because in the multi-line editor it would
    // insert a line break.
    contact->setFocus();
    QSignalSpy finished(sheet.get(), &FeedbackSheet::submitFinished);
    QTest::keyClick(contact, Qt::Key_Return);
    EXPECT_TRUE(sheet->submitting());
    ASSERT_TRUE(pumpUntil([&] { return finished.count() > 0; }));
    ASSERT_TRUE(sheet->isDone());
    // Success alone must not close the dialog; the thank-you view stays until the user dismisses
    // it.
    EXPECT_TRUE(sheet->isVisible());

    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(FeedbackSheetTest, AnAnswerArrivingAfterTheSheetClosedChangesNothing)
{
    // Closed but still there: the sheet stays as it was left.
    openSheet();
    type(QStringLiteral("第一条"));
    service.script("POST", FeedbackSheet::kPath, FakeHttpServer::Reply::delayedServiceAnswer(std::chrono::seconds(5)));
    WidgetTestKit::click(part<QPushButton>("submit"));
    ASSERT_TRUE(pumpUntil([&] { return feedbackRequests().size() == 1; }));
    WidgetTestKit::click(part<QPushButton>("cancel"));
    EXPECT_FALSE(sheet->isVisible());
    clock.advance(std::chrono::seconds(5));
    drainEvents();
    // The condition never holds, so this is a plain wait that gives a late answer time to come in.
    pumpUntil([] { return false; }, 200);
    // Still submitting is the expected state: the closed sheet ignores the answer and does not
    // even clear its progress.
    EXPECT_TRUE(sheet->submitting());
    EXPECT_FALSE(sheet->isDone());
    EXPECT_EQ(sheet->errorText(), std::nullopt);

    // Gone: the answer finds nothing to touch.
    openSheet();
    type(QStringLiteral("第二条"));
    // A failing answer this time, which would lead to the error display if the sheet were still
    // there.
    service.script("POST", FeedbackSheet::kPath,
                   FakeHttpServer::Reply{.status = 500, .body = "{}", .delay = std::chrono::seconds(5)});
    WidgetTestKit::click(part<QPushButton>("submit"));
    ASSERT_TRUE(pumpUntil([&] { return feedbackRequests().size() == 2; }));
    sheet->reject();
    // From here part() and the other helpers that use the sheet must not be called. Getting
    // through the wait below without a crash is the main check.
    sheet.reset();
    clock.advance(std::chrono::seconds(5));
    drainEvents();
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(feedbackRequests().last().json().value("content"), QJsonValue(QStringLiteral("第二条")));
}

} // namespace
