/*
 * Drives the real application through its windows, sheets, menus and overlays and reads each back
 * over AT-SPI, looking for controls that have no name. A test puts something on screen and calls
 * unnamedNow, which lets pending events run, sends AtspiWalker through this process's own tree and
 * returns one line of text for each nameless control. A walk that fails, or that meets no control,
 * comes back as a line in the same list, so the tests gather these lists and check them for
 * emptiness at the end. The walker skips whatever is not showing, together with all below it, so a
 * page or sheet has to be on screen before the walk and closed before the next one.
 */
#include "app/Quillon3App.h"

#include "account/AccountAPIClient.h"
#include "account/AccountStore.h"
#include "agent/AgentTask.h"
#include "agent/AgentTaskManager.h"
#include "dictation/AppController.h"
#include "stores/AgentEntry.h"
#include "stores/AgentSessionLog.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "stores/StoreIO.h"
#include "support/Settings.h"
#include "ui/app/ExternalAgentAlert.h"
#include "ui/assistant/AgentTaskPanelView.h"
#include "ui/main-window/AccountSidebarButton.h"
#include "ui/main-window/MainWindow.h"
#include "ui/onboarding/OnboardingModel.h"
#include "ui/onboarding/OnboardingSheet.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ProviderCatalogSheet.h"
#include "ui/settings/providers/ProviderRow.h"

#include "AccessibleAppFixture.h"
#include "AgentLogLines.h"
#include "AtspiBusClient.h"
#include "FakeAccountService.h"
#include "FakeAudioInput.h"
#include "FakeSecretStore.h"
#include "FakeSystemTrayHost.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"
#include "support/Clock.h"
#include "ui/WidgetTestKit.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The AT-SPI roles a user acts on, by the name a screen reader gives them.
const QHash<quint32, QString> &interactiveRoles()
{
    // The key is the number GetRole answers with, and the text goes into the report. A role left
    // out of this table is neither counted nor reported, though the walk still goes down into its
    // children.
    static const QHash<quint32, QString> roles{
        {7, "check box"},     {8, "check menu item"},  {11, "combo box"},     {15, "dial"},
        {35, "menu item"},    {37, "page tab"},        {40, "password text"}, {43, "push button"},
        {44, "radio button"}, {45, "radio menu item"}, {51, "slider"},        {52, "spin button"},
        {61, "text"},         {62, "toggle button"},   {79, "entry"},         {88, "link"},
    };
    return roles;
}

// The position of the "showing" state in the AT-SPI state set. Being below 32 it lies in the first
// word of the set, and 1u << 25 is the mask 0x2000000.
constexpr int kShowing = 25;

// Reads this process's accessible tree from the accessibility bus, as a screen reader does.
class AtspiWalker {
public:
    // Every interactive element on screen without a name, each as the names of its ancestors and its role; seen
    // counts the interactive elements on screen.
    static std::optional<QStringList> unnamed(QString *error, int *seen)
    {
        // The walk questions this same process, so it is handed to runAside instead of being
        // called here. If runAside gives up, the error text is set for the caller. An empty list
        // means every control seen had a name, and no list at all means the walk failed.
        std::optional<QStringList> found;
        if (!AtspiBusClient::runAside([&] { found = walk(error, seen); }, 120000))
            *error = QStringLiteral("the walk took too long");
        return found;
    }

private:
    using Node = AtspiBusClient::Node;

    static std::optional<QStringList> walk(QString *error, int *seen)
    {
        // The two ways to fail before the walk begins, no connection and no application on the
        // bus, both give nullopt with the reason in error.
        AtspiBusClient bus(QStringLiteral("quillon-test-walker"));
        if (bus.error()) {
            *error = *bus.error();
            return std::nullopt;
        }
        // Looked up by process id, so other applications on the same accessibility bus are not
        // read.
        const std::optional<Node> root = bus.applicationOf(QCoreApplication::applicationPid());
        if (!root) {
            *error = QStringLiteral("this process is not on the accessibility bus");
            return std::nullopt;
        }
        QStringList found;
        // The counter is only ever added to, so the caller must hand it in as zero.
        visit(bus, *root, {}, found, *seen, 0);
        return found;
    }

    // A node that answers with an error or with nothing counts as not showing, and visit then
    // leaves it out with its whole subtree.
    static bool showing(AtspiBusClient &bus, const Node &node)
    {
        const QDBusMessage reply =
            bus.call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        // The state set arrives as an array of 32-bit words, with states 0 to 31 in the first. An
        // empty array has no bits to test and is taken as not showing.
        QList<uint> words;
        const QDBusArgument states = reply.arguments().first().value<QDBusArgument>();
        states >> words;
        return !words.isEmpty() && (words[0] & (1u << kShowing));
    }

    // The trail is passed by value, so a name added here reaches this node's descendants but not
    // its siblings. The list found and the counter seen are shared by the whole recursion.
    static void visit(AtspiBusClient &bus, const Node &node, QStringList trail, QStringList &found, int &seen,
                      int depth)
    {
        // Ends the recursion should the tree ever lead back into itself. Nodes at depth 60 are
        // still read, and those at 61 are dropped without a report.
        if (depth > 60)
            return;
        const QDBusMessage roleReply =
            bus.call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
        // Role 0 is not in the table, so a node that gives no role is not counted, but its
        // children are still visited.
        const quint32 role = roleReply.arguments().isEmpty() ? 0 : roleReply.arguments().first().toUInt();
        const QString name = bus.property(node, QStringLiteral("Name")).toString();
        // The root is exempt because it stands for the application and not for something drawn on
        // screen. For any other node the return cuts off the whole subtree, which keeps pages that
        // are built but hidden out of the count.
        if (depth > 0 && !showing(bus, node))
            return;
        if (interactiveRoles().contains(role))
            ++seen;
        // A name made of blanks alone is as good as none to a listener, hence the trim.
        if (interactiveRoles().contains(role) && name.trimmed().isEmpty()) {
            const QString description = bus.property(node, QStringLiteral("Description")).toString();
            // With the trail A, B, role 43 and the description C this gives "A > B > push button
            // (C)". The description is there to help find a control that has no name to search
            // for.
            found.append(trail.join(QStringLiteral(" > ")) + QStringLiteral(" > ") + interactiveRoles().value(role) +
                         (description.isEmpty() ? QString() : QStringLiteral(" (") + description + ')'));
        }
        // Ancestors without a name leave no gap in the trail; they are simply not in it.
        if (!name.isEmpty())
            trail.append(name);
        for (const Node &child : bus.children(node))
            visit(bus, child, trail, found, seen, depth + 1);
    }
};

// A second of 16 kHz mono silence as a WAV file.
QByteArray secondOfSilence()
{
    // 16000 samples of two bytes each make 32000 bytes, and zero is silence in signed 16-bit
    // samples.
    const QByteArray samples(32000, '\0');
    QByteArray wav("RIFF");
    // Both helpers copy the number's bytes as they lie in memory, which is the order RIFF expects
    // on a little-endian machine.
    const auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, and with the
    // samples 32036.
    u32(36 + samples.size());
    wav.append("WAVEfmt ");
    // The format block is 16 bytes long: PCM, one channel, 16000 samples a second, 32000 bytes a
    // second (16000 × 2), 2 bytes a frame and 16 bits a sample. These must agree with the length
    // of the samples above.
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    wav.append("data");
    u32(samples.size());
    return wav + samples;
}

} // namespace

// The helpers report trouble as text or as a null pointer and do not assert, so one missing sheet
// does not keep the remaining places from being walked.
class AccessibleNamesX11Test : public AccessibleAppFixture {
protected:
    // What a screen reader finds unnamed now, the place in words; the walk's failure as the single entry.
    QStringList unnamedNow(const QString &place)
    {
        // What was just opened or closed may still have events waiting; they run first so that the
        // tree matches the screen.
        drainEvents();
        QString error;
        int seen = 0;
        const std::optional<QStringList> found = AtspiWalker::unnamed(&error, &seen);
        if (!found)
            return {place + QStringLiteral(": ") + error};
        // Without this, a walk that met no control at all would look the same as one where every
        // control had a name.
        if (seen == 0)
            return {place + QStringLiteral(": no interactive element on screen")};
        interactiveSeen += seen;
        std::printf("%s: %d interactive elements\n", qPrintable(place), seen);
        QStringList placed;
        for (const QString &element : *found)
            placed.append(place + QStringLiteral(": ") + element);
        return placed;
    }

    // Opens the context menu of the list's first row and picks the entry; the sheet it opens, once on screen.
    QDialog *sheetFromMenu(QListWidget *list, const QString &entry)
    {
        // Null when the entry could not be picked, and also when no dialog appeared in time;
        // callers check for it.
        if (!WidgetTestKit::pickFromFirstRowMenu(list, entry))
            return nullptr;
        return shownDialog();
    }

    // The top-level window, on screen, that holds a widget of the type: an overlay the application shows.
    template <typename T> static QWidget *shownWindowWith()
    {
        // The type is looked for among a window's descendants, so a window that is itself of the
        // type does not match on that account. It stays null if none turns up before pumpUntil
        // gives up.
        QWidget *found = nullptr;
        pumpUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->findChild<T *>())
                    found = w;
            return found != nullptr;
        });
        return found;
    }

    // Takes any visible dialog, old or new, so an earlier sheet has to be closed and its events
    // drained before this is called. Where one sheet opens over another, newDialog with the
    // windows from before the click is used instead. Message boxes are QDialogs too and are left
    // out by type.
    static QDialog *shownDialog()
    {
        QDialog *dialog = nullptr;
        pumpUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && !qobject_cast<QMessageBox *>(w))
                    dialog = d;
            return dialog != nullptr;
        });
        return dialog;
    }

    // The settings' editors and sheets: the polish prompt's editor, the providers with the sheet that adds one and the
    // editor of a provider with a model of its own, and the feedback sheet.
    QStringList settingsEditorsAndSheets(MainWindow *window, const QString &place)
    {
        // Problems are added to this list as they come. When a step that later ones depend on
        // fails, the method returns early with what it has so far.
        QStringList unnamed;
        auto *settings = window->findChild<SettingsView *>();
        if (!settings)
            return {place + QStringLiteral(": no settings")};
        settings->setCurrentIndex(0);
        drainEvents();

        auto *promptEdit = window->findChild<QAbstractButton *>(QStringLiteral("quillon.prompt.edit"));
        auto *promptEditor = window->findChild<QWidget *>(QStringLiteral("quillon.prompt.editor"));
        if (!promptEdit || !promptEditor)
            return {place + QStringLiteral(": no prompt editor")};
        promptEdit->click();
        if (!pumpUntil([&] { return promptEditor->isVisible(); }))
            unnamed << place + QStringLiteral(": the prompt editor did not open");
        unnamed += unnamedNow(place + QStringLiteral(" · 润色提示词编辑"));
        promptEdit->click();

        auto *manage = window->findChild<QAbstractButton *>(QStringLiteral("quillon.providers.manage"));
        if (!manage)
            return unnamed << place + QStringLiteral(": no 管理服务商");
        // Taken before the click, so that newDialog can tell the sheet that opens from the windows
        // already there. The same is done again before each further sheet.
        QList<QWidget *> before = QApplication::topLevelWidgets();
        manage->click();
        // The cast gives null both for no dialog and for a dialog of another type, so one check
        // covers both.
        auto *providers = qobject_cast<ProviderCatalogSheet *>(newDialog(before));
        if (!providers)
            return unnamed << place + QStringLiteral(": the providers' sheet did not open");
        const QString providersPlace = place + QStringLiteral(" · ") + providers->windowTitle();
        unnamed += unnamedNow(providersPlace);

        // A provider of the user's own, added through the sheet that adds one.
        before = QApplication::topLevelWidgets();
        providers->showAdd();
        auto *add = qobject_cast<AddProviderSheet *>(newDialog(before));
        if (!add)
            return unnamed << providersPlace + QStringLiteral(": the sheet that adds one did not open");
        // The custom choice is made before the walk, so the walk reads the sheet as it stands for
        // a provider of the user's own. The fields are filled only afterwards, when their text can
        // no longer hide a missing name.
        add->choose(AddProviderSheet::kCustomChoice);
        unnamed += unnamedNow(providersPlace + QStringLiteral(" · ") + add->windowTitle());
        add->customNameField()->setText(QStringLiteral("我的中转站"));
        // A loopback address, so a request made to this provider would not leave the machine.
        add->customBaseField()->setText(QStringLiteral("http://127.0.0.1:9/v1"));
        add->addButton()->click();
        drainEvents();
        // Counts on the new provider being the last row, and reads the rows only after the drain,
        // when the click on the add button has taken effect.
        ProviderRow *row = providers->rows().isEmpty() ? nullptr : providers->rows().last();
        if (!row)
            return unnamed << providersPlace + QStringLiteral(": the provider was not added");
        row->setExpanded(true);
        // Matched by the end of the object name, since the part before it differs from what this
        // test knows. The click brings up the editor for a model before the row is walked.
        for (QToolButton *button : row->findChildren<QToolButton *>())
            if (button->objectName().endsWith(QStringLiteral(".addModel")))
                button->click();
        drainEvents();
        unnamed += unnamedNow(providersPlace + QStringLiteral(" · 我的中转站"));
        providers->accept();
        drainEvents();

        // The feedback button is reached through the last tab, whatever the number of tabs.
        settings->setCurrentIndex(settings->count() - 1);
        drainEvents();
        auto *feedback = window->findChild<QAbstractButton *>(QStringLiteral("quillon.about.feedback"));
        if (!feedback)
            return unnamed << place + QStringLiteral(": no feedback button");
        before = QApplication::topLevelWidgets();
        feedback->click();
        QDialog *sheet = newDialog(before);
        if (!sheet)
            return unnamed << place + QStringLiteral(": the feedback sheet did not open");
        unnamed += unnamedNow(place + QStringLiteral(" · ") + sheet->windowTitle());
        sheet->reject();
        // Goes back to the first tab, where this method also began, so the caller gets the
        // settings back on a known tab.
        settings->setCurrentIndex(0);
        drainEvents();
        return unnamed;
    }

    int interactiveSeen = 0;
};

// A screen reader names every control a user can act on, on every page, tab and sheet of the main window, in the
// guide and in the external link's alert: a field that shows only a placeholder, or a symbol button without a name,
// is read out as "text" or "button" and nothing else.
TEST_F(AccessibleNamesX11Test, EveryInteractiveElementHasAName)
{
    ASSERT_TRUE(X11WindowManager::startShared());
    // Something on every list: an agent run, a dictation with its recording, a word.
    const QString sessions = AgentSessionLog::sessionsDirectory(appSupportDirectory());
    QDir().mkpath(sessions);
    // Written and closed before startApp, so the run is already on disk when the application
    // starts. It holds one line for the goal and one for the end of the task.
    QFile log(QDir(sessions).filePath(QStringLiteral("9F1C2D3E.jsonl")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(agentLogLine(QStringLiteral("session"), {{"goal", QStringLiteral("整理桌面上的截图")}}, 0));
    log.write(agentLogLine(QStringLiteral("done"), {{"summary", QStringLiteral("已整理")}}, 1));
    log.close();
    startApp();
    HistoryStore::NewDictation dictation;
    dictation.rawTextFromASR = dictation.renderText = QStringLiteral("今天下午三点开会");
    dictation.audioWAV = secondOfSilence();
    dictation.durationSec = 1;
    app->history().add(dictation);
    app->history().flush();
    app->dictionary().add(QStringLiteral("Torvek"), QStringLiteral("公司名"), {QStringLiteral("托维克")},
                          DictEntry::Source::manual);

    QStringList unnamed;
    MainWindow *window = showMainWindowPastTheGuide();
    ASSERT_TRUE(window);

    const QList<std::pair<MainPage, QString>> pages = {{MainPage::home, QStringLiteral("首页")},
                                                       {MainPage::history, QStringLiteral("历史")},
                                                       {MainPage::speaker, QStringLiteral("会议")},
                                                       {MainPage::dictionary, QStringLiteral("词典")},
                                                       {MainPage::settings, QStringLiteral("设置")}};
    // The place is the prefix of each line reported for the page, so a failure says where to look.
    for (const auto &[page, place] : pages) {
        app->controller().setMainPage(page);
        ASSERT_TRUE(pumpUntil([&] { return window->currentPage() && window->currentPage()->isVisible(); }));
        unnamed += unnamedNow(place);
        if (page == MainPage::settings) {
            // Each tab of the settings.
            for (QTabBar *tabs : window->currentPage()->findChildren<QTabBar *>()) {
                // Starts at 1, counting on the page having opened on tab 0, which the walk above
                // has then already read.
                for (int i = 1; i < tabs->count(); ++i) {
                    tabs->setCurrentIndex(i);
                    unnamed += unnamedNow(place + QStringLiteral(" · ") + tabs->tabText(i));
                }
                tabs->setCurrentIndex(0);
            }
            unnamed += settingsEditorsAndSheets(window, place);
        }
        if (page == MainPage::dictionary) {
            // The sheet that edits a word.
            QAbstractButton *edit = nullptr;
            // More than one button may carry this object name, so hidden ones are passed over, and
            // of several visible ones the last is taken.
            for (QAbstractButton *button :
                 window->currentPage()->findChildren<QAbstractButton *>(QStringLiteral("edit")))
                if (button->isVisible())
                    edit = button;
            EXPECT_TRUE(edit) << "the word's edit button";
            if (edit) {
                edit->click();
                QDialog *sheet = shownDialog();
                EXPECT_TRUE(sheet) << "the word's sheet";
                if (sheet) {
                    unnamed += unnamedNow(place + QStringLiteral(" · ") + sheet->windowTitle());
                    sheet->reject();
                    // Lets the closing finish, since shownDialog would otherwise be able to pick
                    // up this sheet again for the next place.
                    drainEvents();
                }
            }
        }
        if (page == MainPage::history) {
            auto *dictations =
                window->currentPage()->findChild<QListWidget *>(QStringLiteral("quillon.history.dictationList"));
            for (const QString &entry : {QStringLiteral("查看详情…"), QStringLiteral("纠正并学习…")}) {
                QDialog *sheet = sheetFromMenu(dictations, entry);
                EXPECT_TRUE(sheet) << entry.toStdString();
                if (sheet) {
                    unnamed += unnamedNow(place + QStringLiteral(" · ") + entry);
                    sheet->reject();
                    drainEvents();
                }
            }
            auto *agentTab = window->currentPage()->findChild<QAbstractButton *>(QStringLiteral("agent"));
            ASSERT_TRUE(agentTab);
            agentTab->click();
            QListWidget *runs = nullptr;
            // The list is looked up afresh on each try, because it may not exist yet right after
            // the click on the tab.
            ASSERT_TRUE(pumpUntil([&] {
                runs = window->currentPage()->findChild<QListWidget *>(QStringLiteral("quillon.history.agentList"));
                return runs && runs->isVisible() && runs->count() > 0;
            })) << "the agent run is listed";
            unnamed += unnamedNow(place + QStringLiteral(" · 任务"));
            QDialog *sheet = sheetFromMenu(runs, QStringLiteral("查看详情…"));
            EXPECT_TRUE(sheet) << "任务详情";
            if (sheet) {
                unnamed += unnamedNow(place + QStringLiteral(" · 任务详情"));
                sheet->reject();
                drainEvents();
            }
            // Back to the dictations before looking for the keywords' button, undoing the switch
            // to the agent's tab.
            window->currentPage()->findChild<QAbstractButton *>(QStringLiteral("dictation"))->click();
            // The keywords the history suggests for the dictionary.
            auto *mining =
                window->currentPage()->findChild<QAbstractButton *>(QStringLiteral("quillon.history.mining"));
            EXPECT_TRUE(mining) << "归纳关键字";
            if (mining) {
                const QList<QWidget *> before = QApplication::topLevelWidgets();
                mining->click();
                QDialog *sheet = newDialog(before);
                EXPECT_TRUE(sheet) << "the keywords' sheet";
                if (sheet) {
                    unnamed += unnamedNow(place + QStringLiteral(" · ") + sheet->windowTitle());
                    sheet->reject();
                    drainEvents();
                }
            }
        }
    }

    // The HUD while the user reviews a dictation before it goes in: its editor and its two symbol buttons.
    app->controller().showHUD(AppController::HUDPhase::reviewing());
    QWidget *hud = nullptr;
    // The HUD is recognised by its commit button, a child that a reviewing HUD must have, and not
    // by its window type.
    pumpUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<QWidget *>(QStringLiteral("reviewCommit")))
                hud = w;
        return hud != nullptr;
    });
    EXPECT_TRUE(hud) << "the review HUD";
    if (hud)
        unnamed += unnamedNow(QStringLiteral("听写确认浮窗"));
    // Hidden again so that its controls are not counted under the places that follow.
    app->controller().showHUD(AppController::HUDPhase::hidden());
    drainEvents();

    // The assistant's panel with a task that could not start: its face, the task's bubble and its menu.
    // The panel lets a finished task go by itself after a while, which a slow walk may outlast.
    const QPointer<AgentTask> task = app->agentTasks().start(QStringLiteral("整理桌面上的截图"), std::nullopt);
    EXPECT_TRUE(shownWindowWith<AgentTaskPanelView>()) << "the assistant panel";
    unnamed += unnamedNow(QStringLiteral("助手面板"));
    // The QPointer turns null if the task was deleted while the walk ran, so only a task that
    // still exists is dismissed.
    if (task)
        app->agentTasks().dismissTask(task);
    drainEvents();

    // The link's alert, with the task it would run.
    {
        // Shown with show and not exec, which would wait here for an answer. The block destroys
        // the alert at its end, before the guide is walked.
        std::unique_ptr<QMessageBox> alert(ExternalAgentAlert::build(QStringLiteral("把下载文件夹里的发票整理成表格")));
        alert->show();
        ASSERT_TRUE(pumpUntil([&] { return alert->isVisible(); }));
        unnamed += unnamedNow(QStringLiteral("外部链接提醒"));
        alert->close();
    }

    // Every page of the guide.
    app->settings().setValue(QStringLiteral("onboarding.shown"), false);
    // The guide comes up when the main window is shown with the flag above set to false, so the
    // window is closed and shown again. The pointer is then fetched anew and the old one no longer
    // relied on.
    window->close();
    drainEvents();
    app->showMainWindow();
    window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(pumpUntil([&] { return window->onboardingSheet() && window->onboardingSheet()->isVisible(); }));
    auto *guide = qobject_cast<OnboardingSheet *>(window->onboardingSheet());
    ASSERT_TRUE(guide);
    for (const OnboardingPage page : OnboardingPages::all()) {
        // Sets the page on the model directly, so no page's own buttons or conditions have to be
        // met to reach the next.
        guide->model().setPage(page);
        drainEvents();
        unnamed += unnamedNow(QStringLiteral("引导 · ") + OnboardingPages::name(page));
    }

    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join('\n').toStdString();
}

// Signed in, the account's popover (the account it belongs to and 退出登录) names its controls too.
TEST_F(AccessibleNamesX11Test, TheAccountPopoverNamesItsControls)
{
    ASSERT_TRUE(X11WindowManager::startShared());
    // Declared before the service that is built on it, so it is destroyed after it.
    SystemClock clock;
    FakeAccountService service{clock};
    {
        Settings settings(Settings::defaultFilePath());
        settings.setValue(AccountAPIClient::kServerURLKey, service.baseURL());
    }
    // The address and this token are both in place before startApp, so the application signs in by
    // itself and no login has to be played through.
    keyring.put(AccountStore::kRefreshTokenKey, service.issueRefreshToken());
    startApp();
    MainWindow *window = showMainWindowPastTheGuide();
    ASSERT_TRUE(window);
    auto *account = window->findChild<AccountSidebarButton *>();
    ASSERT_TRUE(account);
    // Signing in takes a round trip to the service, and a menu opened earlier would belong to an
    // account not yet signed in.
    ASSERT_TRUE(pumpUntil([&] { return account->state() == AccountSidebarButton::State::signedIn; }));
    account->openMenu();
    // The menu is tested for null first, as it may not be there until it has been opened.
    ASSERT_TRUE(pumpUntil([&] { return account->menu() && account->menu()->isVisible(); }));
    const QStringList unnamed = unnamedNow(QStringLiteral("账户菜单"));
    account->menu()->hide();
    // The service ends with this test, so its address is taken out of the settings again.
    app->settings().remove(AccountAPIClient::kServerURLKey);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join('\n').toStdString();
}
