#include "dictation/AppController.h"
#include "support/Settings.h"
#include "ui/hud/VoiceHUDView.h"
#include "ui/settings/SettingsView.h"

#include "AccessibleAppFixture.h"
#include "AtspiBusClient.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QListWidget>
#include <QSet>

#include <gtest/gtest.h>

#include <climits>

namespace {

const QString kAtspi = QStringLiteral("org.a11y.atspi.");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// One walk asks this many new nodes at most: the main window with every page built has about 550.
constexpr int kMostNewNodes = 3000;

// What a client may send as an index into n things: the first, one past the last, before the first, far out either
// way.
QList<int> indexesInto(int n)
{
    return {0, n, -1, INT_MAX, INT_MIN};
}

// The same for a cell of a table with the rows and columns.
QList<std::pair<int, int>> cellsInto(int rows, int columns)
{
    return {{0, 0}, {rows, 0}, {0, columns}, {rows, columns}, {-1, -1}, {INT_MAX, INT_MAX}, {INT_MIN, 0}};
}

// The same for a range of text of n characters. Qt's adaptor measures a range one character at a time, so the huge
// offsets come as short ranges here; the long ranges are asked with what the adaptor cannot take.
QList<std::pair<int, int>> rangesInto(int n)
{
    return {{0, n}, {n, n + 1}, {-1, 0}, {n, 0}, {INT_MAX - 2, INT_MAX - 1}, {INT_MIN, INT_MIN + 1}};
}

// Points on the screen a client may name.
const QList<std::pair<int, int>> kPoints = {{0, 0}, {-1, -1}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};

struct Question {
    QString interface;
    QString method;
    QVariantList arguments;
};

// The questions of a walk, asked of every node in this order; the last asks what Qt's adaptor itself cannot take (a
// message short of its arguments, a text range far longer than the text, a text padded to a length no field holds),
// which Quillon turns away before it.
enum class Pass { reads, edits, beyondTheAdaptor };

// Every question a screen reader can ask of a node over the interfaces it offers, each index and offset in range, one
// past the end, negative and huge: the reads, the edits, or what the adaptor cannot take. What changes the
// application (selecting, acting, editing, focus, moving) is asked only with arguments that name nothing, so the walk
// leaves the windows as they were.
QList<Question> questionsFor(AtspiBusClient &bus, const AtspiBusClient::Node &node, Pass pass)
{
    QList<Question> questions;
    const auto ask = [&](const QString &interface, const char *method, QVariantList arguments = {}) {
        questions.append({kAtspi + interface, QString::fromLatin1(method), std::move(arguments)});
    };
    const auto count = [&](const QString &interface, const char *property) {
        const QDBusMessage reply = bus.call(node, kProperties, QStringLiteral("Get"),
                                            {QString(kAtspi + interface), QString::fromLatin1(property)});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toInt();
    };
    const QString accessible = QStringLiteral("Accessible");
    const QStringList interfaces =
        bus.call(node, kAtspi + accessible, QStringLiteral("GetInterfaces")).arguments().value(0).toStringList();

    if (pass == Pass::beyondTheAdaptor) {
        if (interfaces.contains(kAtspi + QStringLiteral("Text"))) {
            for (const auto &[start, end] : {std::pair{0, INT_MAX}, std::pair{INT_MIN, INT_MAX}})
                ask(QStringLiteral("Text"), "GetRangeExtents", {start, end, 0u});
        }
        if (interfaces.contains(kAtspi + QStringLiteral("EditableText")))
            ask(QStringLiteral("EditableText"), "InsertText", {0, QStringLiteral("x"), INT_MAX});
        // A message short of its arguments, for each interface the node has.
        ask(accessible, "GetChildAtIndex");
        questions.append(Question{kProperties, QStringLiteral("Get"), {QString(kAtspi + accessible)}});
        for (const auto &[interface, method] :
             QList<std::pair<QString, const char *>>{{QStringLiteral("Component"), "Contains"},
                                                     {QStringLiteral("Table"), "GetRowExtentAt"},
                                                     {QStringLiteral("Text"), "GetRangeExtents"},
                                                     {QStringLiteral("EditableText"), "InsertText"},
                                                     {QStringLiteral("Action"), "GetName"}}) {
            if (interfaces.contains(kAtspi + interface))
                ask(interface, method, {0});
        }
        return questions;
    }
    if (pass == Pass::edits) {
        if (const QString editable = QStringLiteral("EditableText"); interfaces.contains(kAtspi + editable)) {
            const int characters = count(QStringLiteral("Text"), "CharacterCount");
            for (const int outside : {characters + 1, -1, INT_MAX, INT_MIN}) {
                ask(editable, "InsertText", {outside, QStringLiteral("x"), 1});
                ask(editable, "PasteText", {outside});
            }
            for (const auto &[start, end] : QList<std::pair<int, int>>{
                     {characters, characters + 1}, {-1, 0}, {INT_MIN, INT_MAX}, {INT_MAX - 1, INT_MAX}}) {
                ask(editable, "DeleteText", {start, end});
                ask(editable, "CutText", {start, end});
                ask(editable, "CopyText", {start, end});
            }
        }
        return questions;
    }

    for (const char *method : {"GetRole", "GetRoleName", "GetLocalizedRoleName", "GetState", "GetAttributes",
                               "GetApplication", "GetIndexInParent", "GetRelationSet", "GetChildren"})
        ask(accessible, method);
    for (const int index : indexesInto(count(accessible, "ChildCount")))
        ask(accessible, "GetChildAtIndex", {index});
    if (const QString component = QStringLiteral("Component"); interfaces.contains(kAtspi + component)) {
        for (const uint coordinates : {0u, 1u, 2u, 99u}) {
            ask(component, "GetExtents", {coordinates});
            ask(component, "GetPosition", {coordinates});
        }
        for (const auto &[x, y] : kPoints) {
            ask(component, "Contains", {x, y, 0u});
            ask(component, "GetAccessibleAtPoint", {x, y, 1u});
        }
        for (const char *method : {"GetSize", "GetLayer", "GetMDIZOrder", "GetAlpha"})
            ask(component, method);
        ask(component, "SetExtents", {INT_MIN, INT_MIN, -1, -1, 0u});
        ask(component, "SetPosition", {INT_MAX, INT_MAX, 0u});
        ask(component, "SetSize", {-1, -1});
    }

    if (const QString table = QStringLiteral("Table"); interfaces.contains(kAtspi + table)) {
        const int rows = count(table, "NRows");
        const int columns = count(table, "NColumns");
        for (const auto &[row, column] : cellsInto(rows, columns)) {
            for (const char *method :
                 {"GetAccessibleAt", "GetIndexAt", "GetRowExtentAt", "GetColumnExtentAt", "IsSelected"})
                ask(table, method, {row, column});
        }
        for (const int index : indexesInto(rows * columns)) {
            for (const char *method : {"GetRowColumnExtentsAtIndex", "GetRowAtIndex", "GetColumnAtIndex"})
                ask(table, method, {index});
        }
        for (const int row : indexesInto(rows)) {
            for (const char *method : {"GetRowDescription", "GetRowHeader", "IsRowSelected"})
                ask(table, method, {row});
        }
        for (const int column : indexesInto(columns)) {
            for (const char *method : {"GetColumnDescription", "GetColumnHeader", "IsColumnSelected"})
                ask(table, method, {column});
        }
        for (const int outside : {rows, -1, INT_MAX, INT_MIN}) {
            for (const char *method : {"AddRowSelection", "RemoveRowSelection"})
                ask(table, method, {outside});
        }
        for (const int outside : {columns, -1, INT_MAX, INT_MIN}) {
            for (const char *method : {"AddColumnSelection", "RemoveColumnSelection"})
                ask(table, method, {outside});
        }
        for (const char *method : {"GetSelectedRows", "GetSelectedColumns"})
            ask(table, method);
    }

    if (const QString text = QStringLiteral("Text"); interfaces.contains(kAtspi + text)) {
        const int characters = count(text, "CharacterCount");
        for (const int offset : indexesInto(characters)) {
            ask(text, "GetCharacterAtOffset", {offset});
            ask(text, "GetAttributes", {offset});
            ask(text, "GetAttributeRun", {offset, true});
            ask(text, "GetAttributeValue", {offset, QStringLiteral("font-size")});
            ask(text, "GetCharacterExtents", {offset, 0u});
            ask(text, "GetSelection", {offset});
            for (const uint boundary : {0u, 2u, 5u, 99u})
                ask(text, "GetTextAtOffset", {offset, boundary});
            ask(text, "GetTextBeforeOffset", {offset, 1u});
            ask(text, "GetTextAfterOffset", {offset, 3u});
        }
        for (const auto &[start, end] : rangesInto(characters)) {
            ask(text, "GetText", {start, end});
            ask(text, "GetRangeExtents", {start, end, 0u});
        }
        for (const auto &[x, y] : kPoints)
            ask(text, "GetOffsetAtPoint", {x, y, 0u});
        for (const int outside : {characters + 1, -2, INT_MAX, INT_MIN}) {
            ask(text, "SetCaretOffset", {outside});
            ask(text, "RemoveSelection", {outside});
            ask(text, "AddSelection", {outside, outside});
            ask(text, "SetSelection", {outside, outside, outside});
        }
        for (const char *method : {"GetNSelections", "GetDefaultAttributes", "GetDefaultAttributeSet"})
            ask(text, method);
    }

    if (const QString action = QStringLiteral("Action"); interfaces.contains(kAtspi + action)) {
        const int actions = count(action, "NActions");
        for (const int index : indexesInto(actions)) {
            for (const char *method : {"GetName", "GetLocalizedName", "GetDescription", "GetKeyBinding"})
                ask(action, method, {index});
        }
        for (const int outside : {actions, -1, INT_MAX, INT_MIN})
            ask(action, "DoAction", {outside});
        ask(action, "GetActions");
    }

    if (const QString value = QStringLiteral("Value"); interfaces.contains(kAtspi + value)) {
        for (const char *property : {"MinimumValue", "MaximumValue", "MinimumIncrement", "CurrentValue"})
            questions.append(
                Question{kProperties, QStringLiteral("Get"), {QString(kAtspi + value), QString::fromLatin1(property)}});
    }
    return questions;
}

struct Walk {
    // The nodes asked so far, by path, over all walks: a later walk asks only what a newly opened window added.
    QSet<QString> asked;
    // The nodes asked about their rows and cells.
    QSet<QString> tables;
    // The interfaces met.
    QSet<QString> interfaces;
    int questions = 0;
    QStringList faults;
    std::optional<QString> error;
};

// Asks every node of this process's tree that no earlier walk asked, breadth first; stops at the first question
// the application leaves unanswered.
void walkOnce(Walk &walk, const QString &place)
{
    AtspiBusClient bus(QStringLiteral("quillon-test-questions"));
    if (bus.error()) {
        walk.error = bus.error();
        return;
    }
    const std::optional<AtspiBusClient::Node> root = bus.applicationOf(QCoreApplication::applicationPid());
    if (!root) {
        walk.error = QStringLiteral("this process is not on the accessibility bus");
        return;
    }
    QList<AtspiBusClient::Node> queue{*root};
    QSet<QString> queued{root->path};
    QList<AtspiBusClient::Node> fresh;
    for (qsizetype next = 0; next < queue.size() && fresh.size() < kMostNewNodes; ++next) {
        const AtspiBusClient::Node node = queue[next];
        if (!walk.asked.contains(node.path)) {
            walk.asked.insert(node.path);
            fresh.append(node);
        }
        for (const AtspiBusClient::Node &child : bus.children(node)) {
            if (!queued.contains(child.path)) {
                queued.insert(child.path);
                queue.append(child);
            }
        }
    }
    for (const Pass pass : {Pass::reads, Pass::edits, Pass::beyondTheAdaptor}) {
        for (const AtspiBusClient::Node &node : fresh) {
            for (const Question &question : questionsFor(bus, node, pass)) {
                const QDBusMessage reply = bus.call(node, question.interface, question.method, question.arguments);
                ++walk.questions;
                walk.interfaces.insert(question.interface);
                if (question.interface == kAtspi + QStringLiteral("Table"))
                    walk.tables.insert(node.path);
                if (!AtspiBusClient::isNoAnswer(reply))
                    continue;
                QStringList arguments;
                for (const QVariant &argument : question.arguments)
                    arguments.append(argument.toString());
                walk.faults.append(QStringLiteral("%1: %2 %3.%4(%5): %6")
                                       .arg(place, node.path, question.interface, question.method,
                                            arguments.join(QStringLiteral(", ")), reply.errorMessage()));
                return;
            }
        }
    }
    std::printf("%s: %lld new nodes\n", qPrintable(place), static_cast<long long>(fresh.size()));
    // The application still answers.
    if (bus.property(*root, QStringLiteral("ChildCount")).toInt() <= 0)
        walk.faults.append(place + QStringLiteral(": the application no longer answers"));
}

} // namespace

class AccessibleQuestionsX11Test : public AccessibleAppFixture {
protected:
    // Asks what the windows now on screen added to the tree, and the objects named again; false once something went
    // unanswered.
    bool walkNow(const QString &place, const QList<QObject *> &again = {})
    {
        drainEvents();
        for (QObject *object : again)
            walk.asked.remove(busPathOf(object));
        if (!AtspiBusClient::runAside([&] { walkOnce(walk, place); }, 150000))
            walk.faults.append(place + QStringLiteral(": the walk took too long"));
        return !walk.error && walk.faults.isEmpty();
    }

    // Whether the walks asked the list about its rows and cells.
    bool askedAboutRows(QAbstractItemView *list) const { return list && walk.tables.contains(busPathOf(list)); }

    Walk walk;
};

// A screen reader may ask any node about any row, cell, offset or action, one a moment ago in range and now past the
// end (a record deleted, a list cut to its retention), or one no list ever had: every window answers each question,
// the history's list with a few records, the keywords' sheet, a combo box's open popup, the review card and the HUD
// alike, and Quillon is still there after it.
TEST_F(AccessibleQuestionsX11Test, EveryWindowAnswersEveryQuestionWithAnyArgument)
{
    ASSERT_TRUE(X11WindowManager::startShared());
    startApp();
    addDictations(
        {QStringLiteral("今天下午三点开会"), QStringLiteral("把报告发给王经理"), QStringLiteral("明天早上九点提醒我")});
    MainWindow *window = showMainWindowPastTheGuide();
    ASSERT_TRUE(window);

    for (const MainPage page :
         {MainPage::history, MainPage::home, MainPage::speaker, MainPage::dictionary, MainPage::settings}) {
        app->controller().setMainPage(page);
        ASSERT_TRUE(pumpUntil([&] { return window->currentPage() && window->currentPage()->isVisible(); }));
        if (page == MainPage::history) {
            auto *list =
                window->currentPage()->findChild<QListWidget *>(QStringLiteral("quillon.history.dictationList"));
            ASSERT_TRUE(list);
            ASSERT_TRUE(pumpUntil([&] { return list->isVisible() && list->count() >= 3; })) << "the records are listed";
        }
        ASSERT_TRUE(walkNow(toString(page))) << walk.faults.join('\n').toStdString();
        if (page == MainPage::history) {
            EXPECT_TRUE(askedAboutRows(
                window->currentPage()->findChild<QListWidget *>(QStringLiteral("quillon.history.dictationList"))));
        }

        if (page == MainPage::history) {
            auto *mining =
                window->currentPage()->findChild<QAbstractButton *>(QStringLiteral("quillon.history.mining"));
            ASSERT_TRUE(mining);
            const QList<QWidget *> before = QApplication::topLevelWidgets();
            mining->click();
            QDialog *sheet = newDialog(before);
            ASSERT_TRUE(sheet) << "the keywords' sheet";
            ASSERT_TRUE(walkNow(sheet->windowTitle())) << walk.faults.join('\n').toStdString();
            EXPECT_TRUE(askedAboutRows(sheet->findChild<QListWidget *>()));
            sheet->reject();
        }
        if (page == MainPage::settings) {
            auto *settings = window->findChild<SettingsView *>();
            ASSERT_TRUE(settings);
            for (int i = 0; i < settings->count(); ++i) {
                settings->setCurrentIndex(i);
                const QString place = toString(page) + QStringLiteral(" · ") + settings->tabText(i);
                ASSERT_TRUE(walkNow(place)) << walk.faults.join('\n').toStdString();
                if (settings->tabText(i) != QStringLiteral("听写"))
                    continue;
                // A combo box's list, open.
                QComboBox *combo = nullptr;
                for (QComboBox *box : settings->currentWidget()->findChildren<QComboBox *>())
                    if (box->isVisible() && box->count() > 0 && !combo)
                        combo = box;
                ASSERT_TRUE(combo) << "a combo box on the dictation tab";
                combo->showPopup();
                ASSERT_TRUE(pumpUntil([&] { return combo->view()->isVisible(); }));
                const QString popup = place + QStringLiteral(" · 下拉列表");
                ASSERT_TRUE(walkNow(popup, {combo->view()})) << walk.faults.join('\n').toStdString();
                EXPECT_TRUE(askedAboutRows(combo->view()));
                combo->hidePopup();
            }
        }
    }

    // The HUD as it listens, then as the review card with the draft in its editor.
    for (const auto &[phase, place] :
         {std::pair{AppController::HUDPhase::listening(DictationMode::dictation), QStringLiteral("HUD")},
          std::pair{AppController::HUDPhase::reviewing(), QStringLiteral("确认卡片")}}) {
        app->controller().showHUD(phase);
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->findChild<VoiceHUDView *>())
                    return true;
            return false;
        })) << place.toStdString();
        ASSERT_TRUE(walkNow(place)) << walk.faults.join('\n').toStdString();
    }
    app->controller().showHUD(AppController::HUDPhase::hidden());

    QStringList interfaces(walk.interfaces.begin(), walk.interfaces.end());
    interfaces.sort();
    std::printf("%lld nodes, %d questions over %s\n", static_cast<long long>(walk.asked.size()), walk.questions,
                qPrintable(interfaces.join(QStringLiteral(", "))));
    ASSERT_FALSE(walk.error) << walk.error->toStdString();
    EXPECT_TRUE(walk.faults.isEmpty()) << walk.faults.join('\n').toStdString();
    EXPECT_TRUE(window->isVisible());
}
