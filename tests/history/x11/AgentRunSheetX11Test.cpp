#include "../HistoryFixture.h"

#include "X11TestDesktop.h"
#include "platform/linux/X11Connection.h"
#include "ui/main-window/history/AgentHistoryDetailSheet.h"
#include "ui/main-window/history/AgentHistoryRowView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

// After Qt: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace WidgetTestKit;

namespace {

class AgentRunSheetX11Test : public HistoryFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    // The views the composition root gives the page.
    HistoryPageViews views()
    {
        HistoryPageViews v;
        v.agentRow = [](const AgentHistoryRow &row, bool verbose, std::function<void()> onOpen,
                        QWidget *parent) -> QWidget * {
            return new AgentHistoryRowView(row, verbose, std::move(onOpen), parent);
        };
        v.agentDetail = [this](const AgentHistoryRow &row, bool verbose, QWidget *parent) -> QDialog * {
            const auto byName = [](const QString &name, const QString &) { return name; };
            return new AgentHistoryDetailSheet(row, verbose, {io, desktop, byName}, parent);
        };
        return v;
    }
};

// Lets events run for a while (a mouse's presses are milliseconds apart).
void pause(int ms)
{
    pumpUntil([] { return false; }, ms);
}

QList<AgentHistoryDetailSheet *> shownSheets()
{
    QList<AgentHistoryDetailSheet *> sheets;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *sheet = qobject_cast<AgentHistoryDetailSheet *>(w); sheet && sheet->isVisible())
            sheets.append(sheet);
    return sheets;
}

// Presses and releases the first button through the X server, as a mouse does.
void serverClick(Display *d)
{
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    pause(40);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
}

} // namespace

// A double click on an agent run, made through the X server with openbox managing the windows: one sheet opens,
// centred over the window, framed by the window manager, and it has the keyboard (Escape closes it).
TEST_F(AgentRunSheetX11Test, ADoubleClickOpensOneFocusedCentredSheet)
{
    writeRun(QStringLiteral("t1"), QStringLiteral("把下载文件夹里的发票整理到报销目录"), QStringLiteral("done"),
             QStringLiteral("整理好了 3 张发票"));
    open();
    X11Connection x;
    ASSERT_TRUE(x.display());

    QWidget window;
    window.setObjectName(QStringLiteral("quillon.main"));
    auto *layout = new QVBoxLayout(&window);
    auto *page = new HistoryPage(services(), views(), &window);
    layout->addWidget(page);
    window.resize(900, 640);
    window.show();
    ASSERT_TRUE(x11test::activateProcess(x, qint32(QCoreApplication::applicationPid())));
    requireChild<QToolButton>(page, QStringLiteral("agent"))->click();
    QListWidget *list = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        list = page->findChild<QListWidget *>(QStringLiteral("quillon.history.agentList"));
        return list && list->count() == 1;
    }));
    drainEvents();

    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        QWidget *row = list->itemWidget(list->item(0));
        const QPoint target = row->mapToGlobal(row->rect().center());
        XTestFakeMotionEvent(x.display(), -1, target.x(), target.y(), CurrentTime);
        XFlush(x.display());
        pause(80);
        serverClick(x.display());
        pause(60);
        serverClick(x.display());

        AgentHistoryDetailSheet *sheet = nullptr;
        const bool settled = pumpUntil(
            [&] {
                const auto sheets = shownSheets();
                sheet = sheets.size() == 1 ? sheets.first() : nullptr;
                return sheet && sheet->windowHandle() && !sheet->windowHandle()->frameMargins().isNull() &&
                       x11test::hasFocus(x, sheet->winId());
            },
            5000);
        pause(300);
        ASSERT_EQ(shownSheets().size(), 1) << "one sheet";
        sheet = shownSheets().first();
        EXPECT_TRUE(settled) << "the sheet is framed and has the keyboard";
        EXPECT_TRUE(x11test::hasFocus(x, sheet->winId())) << "the keyboard stays with the sheet";
        EXPECT_FALSE(sheet->windowHandle()->frameMargins().isNull()) << "framed by the window manager";
        const QPoint offset = sheet->frameGeometry().center() - window.frameGeometry().center();
        EXPECT_LE(std::abs(offset.x()), 8) << "centred over the window";
        EXPECT_LE(std::abs(offset.y()), std::max(8, (window.height() - sheet->height()) / 2 + 8));
        if (attempt == 0)
            EXPECT_TRUE(showAndShoot(sheet, QStringLiteral("agent-run-sheet-after-double-click")));

        // Escape through the server reaches the sheet because it has the keyboard.
        const int escape = XKeysymToKeycode(x.display(), 0xff1b);
        XTestFakeKeyEvent(x.display(), unsigned(escape), True, CurrentTime);
        XTestFakeKeyEvent(x.display(), unsigned(escape), False, CurrentTime);
        XFlush(x.display());
        ASSERT_TRUE(pumpUntil([] { return shownSheets().isEmpty(); }, 5000)) << "Escape closed the sheet";
        pause(200);
    }
}
