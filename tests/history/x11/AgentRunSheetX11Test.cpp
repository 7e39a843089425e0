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

#include <optional>

// After Qt: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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

// A window's frame as the X server has it: where its inside is on the root window, grown by the frame the window
// manager announces for it. None until the window manager has framed the window. What the user sees, whatever this
// process has heard of it yet.
std::optional<QRect> serverFrame(const X11Connection &x, XID window)
{
    const auto extents = x.property(window, "_NET_FRAME_EXTENTS", "CARDINAL");
    if (!extents || extents->format != 32 || extents->items != 4)
        return std::nullopt;
    const auto *sides = reinterpret_cast<const unsigned long *>(extents->data.constData());
    int rootX = 0, rootY = 0;
    Window child = 0, root = 0;
    int ignored = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XTranslateCoordinates(x.display(), window, x.rootWindow(), 0, 0, &rootX, &rootY, &child) ||
        !XGetGeometry(x.display(), window, &root, &ignored, &ignored, &width, &height, &border, &depth))
        return std::nullopt;
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    return QRect(rootX - int(sides[0]), rootY - int(sides[2]), int(width + sides[0] + sides[1]),
                 int(height + sides[2] + sides[3]));
}

QList<AgentHistoryDetailSheet *> shownSheets()
{
    QList<AgentHistoryDetailSheet *> sheets;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *sheet = qobject_cast<AgentHistoryDetailSheet *>(w); sheet && sheet->isVisible())
            sheets.append(sheet);
    return sheets;
}

// Two clicks of the first button through the X server, as a mouse makes them: the server spaces the presses and
// releases itself (XTest's delay), so the pair stays a double click however late this process gets to run.
void serverDoubleClick(Display *d)
{
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 40);
    XTestFakeButtonEvent(d, 1, True, 60);
    XTestFakeButtonEvent(d, 1, False, 40);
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
    ASSERT_TRUE(x11test::activateProcess(x, qint32(QCoreApplication::applicationPid()), 60000));
    // Clicks aim where this process places the row: it must have heard where the window manager put the window.
    ASSERT_TRUE(pumpUntil([&] { return !window.windowHandle()->frameMargins().isNull(); }, 30000));
    WidgetTestKit::requireChild<QToolButton>(page, QStringLiteral("agent"))->click();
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
        serverDoubleClick(x.display());

        // The window manager frames the sheet, places it and gives it the keyboard, each in its own time: wait for
        // all of it, as the X server has it.
        const auto offset = [&](AgentHistoryDetailSheet *sheet) -> std::optional<QPoint> {
            const auto sheetFrame = serverFrame(x, sheet->winId());
            const auto windowFrame = serverFrame(x, window.winId());
            if (!sheetFrame || !windowFrame)
                return std::nullopt;
            return sheetFrame->center() - windowFrame->center();
        };
        const auto centred = [&](AgentHistoryDetailSheet *sheet) {
            const auto off = offset(sheet);
            return off && std::abs(off->x()) <= 3 && std::abs(off->y()) <= 3;
        };
        const bool settled = pumpUntil(
            [&] {
                const auto sheets = shownSheets();
                AgentHistoryDetailSheet *sheet = sheets.size() == 1 ? sheets.first() : nullptr;
                return sheet && centred(sheet) && x11test::hasFocus(x, sheet->winId());
            },
            30000);
        // A second sheet from the same double click would come with that click's events: counted once the last
        // of them, the second release, has been handled.
        EXPECT_TRUE(pumpUntil([] { return QGuiApplication::mouseButtons() == Qt::NoButton; }, 30000));
        drainEvents();
        ASSERT_EQ(shownSheets().size(), 1) << "one sheet";
        AgentHistoryDetailSheet *sheet = shownSheets().first();
        EXPECT_TRUE(settled) << "the sheet is framed, centred and has the keyboard";
        // The second press activates the window behind for a moment; the sheet takes the keyboard back.
        EXPECT_TRUE(pumpUntil([&] { return x11test::hasFocus(x, sheet->winId()); }, 30000))
            << "the keyboard stays with the sheet";
        const auto off = offset(sheet);
        ASSERT_TRUE(off) << "framed by the window manager";
        EXPECT_TRUE(centred(sheet)) << "centred over the window, off by " << off->x() << ", " << off->y();
        if (attempt == 0) {
            EXPECT_TRUE(WidgetTestKit::showAndShoot(sheet, QStringLiteral("agent-run-sheet-after-double-click")));
        }

        // Escape through the server reaches the sheet because it has the keyboard.
        const int escape = XKeysymToKeycode(x.display(), 0xff1b);
        XTestFakeKeyEvent(x.display(), unsigned(escape), True, CurrentTime);
        XTestFakeKeyEvent(x.display(), unsigned(escape), False, CurrentTime);
        XFlush(x.display());
        ASSERT_TRUE(pumpUntil([] { return shownSheets().isEmpty(); }, 30000)) << "Escape closed the sheet";
        // The next double click goes to the window, once it has the keyboard back.
        ASSERT_TRUE(pumpUntil([&] { return x11test::hasFocus(x, window.winId()); }, 30000));
    }
}
