#include "dictation/AppController.h"
#include "support/Settings.h"

#include "AccessibleAppFixture.h"
#include "AtspiBusClient.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QScrollArea>
#include <QSet>

#include <gtest/gtest.h>

#include <climits>

namespace {

using Node = AtspiBusClient::Node;

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

// A walk asks this many nodes at most: the main window with every page built has about 500.
constexpr int kMaxNodes = 2500;

struct Probe {
    QSet<QString> asked;
    QStringList faults;
    std::optional<QString> error;
};

// Asks every node of this process's tree, breadth first, for the child one past its last, before its first and far
// past its last, as a screen reader that read the count a moment earlier does; each answer must be no child.
Probe askPastTheEnds()
{
    Probe probe;
    AtspiBusClient bus(QStringLiteral("quillon-test-child-index"));
    if (bus.error()) {
        probe.error = bus.error();
        return probe;
    }
    const std::optional<Node> root = bus.applicationOf(QCoreApplication::applicationPid());
    if (!root) {
        probe.error = QStringLiteral("this process is not on the accessibility bus");
        return probe;
    }
    QList<Node> queue{*root};
    probe.asked.insert(root->path);
    for (qsizetype next = 0; next < queue.size() && next < kMaxNodes; ++next) {
        const Node node = queue[next];
        const int count = bus.property(node, QStringLiteral("ChildCount")).toInt();
        for (const int index : {count, -1, count + 1, INT_MAX}) {
            const QDBusMessage reply = bus.call(node, kAccessible, QStringLiteral("GetChildAtIndex"), {index});
            const auto place = [&] {
                const QString role =
                    bus.call(node, kAccessible, QStringLiteral("GetRoleName")).arguments().value(0).toString();
                return QStringLiteral("%1 (%2, %3 children), index %4").arg(node.path, role).arg(count).arg(index);
            };
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                probe.faults.append(place() + QStringLiteral(": no answer: ") + reply.errorMessage());
                // A process that died answers nothing more.
                return probe;
            }
            QString service;
            QDBusObjectPath path;
            const QDBusArgument reference = reply.arguments().first().value<QDBusArgument>();
            reference.beginStructure();
            reference >> service >> path;
            reference.endStructure();
            if (path.path() != AtspiBusClient::kNullPath)
                probe.faults.append(place() + QStringLiteral(": a child ") + path.path());
        }
        for (const Node &child : bus.children(node)) {
            if (!probe.asked.contains(child.path)) {
                probe.asked.insert(child.path);
                queue.append(child);
            }
        }
    }
    // The application still answers, on the same connection.
    if (bus.property(*root, QStringLiteral("ChildCount")).toInt() <= 0)
        probe.faults.append(QStringLiteral("the application no longer answers"));
    return probe;
}

} // namespace

class AccessibleChildIndexX11Test : public AccessibleAppFixture {};

// A screen reader that asks a node for a child past its last (the count it read a moment ago shrank when a scroll bar
// hid) gets no child, from every node of the main window with each page built; Quillon goes on answering.
TEST_F(AccessibleChildIndexX11Test, AChildPastTheEndOfAnyNodeIsNoChild)
{
    ASSERT_TRUE(X11WindowManager::startShared());
    startApp();
    addDictations({QStringLiteral("今天下午三点开会")});
    MainWindow *window = showMainWindowPastTheGuide();
    ASSERT_TRUE(window);
    for (const MainPage page :
         {MainPage::history, MainPage::speaker, MainPage::dictionary, MainPage::settings, MainPage::home}) {
        app->controller().setMainPage(page);
        ASSERT_TRUE(pumpUntil([&] { return window->currentPage() && window->currentPage()->isVisible(); }));
    }
    auto *homeScroll = window->findChild<QScrollArea *>(QStringLiteral("quillon.home.scroll"));
    ASSERT_TRUE(homeScroll);
    drainEvents();

    Probe probe;
    ASSERT_TRUE(AtspiBusClient::runAside([&] { probe = askPastTheEnds(); }, 150000)) << "the walk took too long";
    ASSERT_FALSE(probe.error) << probe.error->toStdString();
    std::printf("asked %lld nodes\n", static_cast<long long>(probe.asked.size()));
    EXPECT_TRUE(probe.asked.contains(busPathOf(homeScroll))) << "the walk reached the home page's scroll area";
    EXPECT_TRUE(probe.faults.isEmpty()) << probe.faults.join('\n').toStdString();
    EXPECT_TRUE(window->isVisible());
}
