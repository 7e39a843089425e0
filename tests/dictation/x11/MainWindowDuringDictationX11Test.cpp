#include "DictationAppHarness.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"

#include "dictation/AppController.h"
#include "support/Settings.h"
#include "ui/main-window/components/TailElidedLabel.h"
#include "ui/main-window/home/RecentCard.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None

namespace {

// Notes the first time the section takes new content in, and who owned the clipboard at that moment: the paste puts
// the text there just before its keys, so a page that ran before the paste sees the owner from before.
class FirstRebuild final : public QObject {
public:
    FirstRebuild(const X11Connection &x, unsigned long ownerBefore)
        : m_x(x)
        , m_ownerBefore(ownerBefore)
    {}

    bool seen = false;
    bool afterThePaste = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded && !seen) {
            seen = true;
            // A round trip: the server has every ownership change made before it.
            afterThePaste = XGetSelectionOwner(m_x.display(), Atom(m_x.atom("CLIPBOARD"))) != m_ownerBefore;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const X11Connection &m_x;
    unsigned long m_ownerBefore;
};

} // namespace

// The main window open on its home page while the user dictates into another process's window: the page takes the
// dictation in once the text has been pasted, not before (the target reads the text from the application's main
// thread), and it does take it in.
TEST(MainWindowDuringDictationX11Test, TheHomePageTakesTheDictationInAfterThePaste)
{
    DictationAppHarness h;
    if (const std::optional<QString> failure = h.start())
        FAIL() << failure->toStdString();
    h.setPolish(false);
    X11Connection x;
    ASSERT_TRUE(x.display());

    // A user who has been through the guide: the window opens without its sheet.
    h.app().settings().setValue(QStringLiteral("onboarding.shown"), true);
    h.app().showMainWindow();
    QWidget *window = nullptr;
    QWidget *recent = nullptr;
    // Open and in front, as the window manager has it, before the user turns away from it.
    ASSERT_TRUE(pumpUntil([&] {
        window = DictationAppHarness::shownMainWindow();
        recent = window ? window->findChild<QWidget *>(QStringLiteral("quillon.home.recent")) : nullptr;
        return recent && recent->isVisible() && window->isActiveWindow();
    }));
    // The user goes back to the window to dictate into; ours stays open behind it.
    if (const std::optional<QString> failure = h.turnBackToTarget(window))
        FAIL() << failure->toStdString();

    FirstRebuild rebuild(x, XGetSelectionOwner(x.display(), Atom(x.atom("CLIPBOARD"))));
    recent->installEventFilter(&rebuild);
    if (const std::optional<QString> failure = h.dictate(DictationAppHarness::kTranscript))
        FAIL() << failure->toStdString();
    ASSERT_TRUE(pumpUntil([&] { return rebuild.seen; })) << "the page took the dictation in";
    EXPECT_TRUE(rebuild.afterThePaste) << "the page ran before the text was pasted";
    drainEvents();
    const QList<RecentRow *> rows = recent->findChildren<RecentRow *>();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows[0]->findChild<TailElidedLabel *>(QStringLiteral("quillon.home.recentText"))->fullText(),
              DictationAppHarness::kTranscript);
}
