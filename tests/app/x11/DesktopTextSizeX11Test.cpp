#include "app/Quillon3App.h"

#include "dictation/AppController.h"
#include "platform/linux/KdeGlobals.h"
#include "platform/linux/X11Connection.h"
#include "stores/AgentHistoryRow.h"
#include "stores/DictionaryStore.h"
#include "stores/HistoryStore.h"
#include "support/Settings.h"
#include "ui/app/UpdateDialog.h"
#include "ui/main-window/MainWindow.h"
#include "ui/main-window/SidebarItem.h"
#include "ui/main-window/components/ToggleSwitch.h"
#include "ui/main-window/history/AgentHistoryDetailSheet.h"
#include "ui/onboarding/OnboardingHeading.h"
#include "ui/onboarding/OnboardingSheet.h"
#include "ui/settings/HelpTip.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/providers/AddProviderSheet.h"
#include "ui/settings/providers/ProviderCatalogSheet.h"

#include "FakeAudioInput.h"
#include "FakeLocalSocketPeers.h"
#include "FakeSecretStore.h"
#include "FakeSystemTrayHost.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"
#include "XSettingsManager.h"
#include "ui/WidgetTestKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

namespace {

// Events, and the deletions they leave (a page of the guide the sheet replaced): the test turns no event loop of its
// own, where those would run.
void settle()
{
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What a text on screen looks like: its font's size in pixels and whether it has the room its font needs.
struct ShownText {
    int pixels = 0;
    QString clipped;
};

QString describe(const QWidget *widget)
{
    QString path;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) {
            path = w->objectName();
            break;
        }
    }
    const QString text = qobject_cast<const QLabel *>(widget) ? qobject_cast<const QLabel *>(widget)->text()
                         : qobject_cast<const QAbstractButton *>(widget)
                             ? qobject_cast<const QAbstractButton *>(widget)->text()
                             : QString();
    return path + QStringLiteral(" «") + text.left(40) + QStringLiteral("»");
}

// The room a widget lacks for its text, if any: a label shorter than its lines need (at its width, when it wraps),
// narrower than its shortest form, or a button smaller than its text and frame.
QString lackOfRoom(const QWidget *widget)
{
    QSize need;
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        need = label->minimumSizeHint();
        if (label->wordWrap() || label->hasHeightForWidth())
            need.setHeight(label->heightForWidth(label->width()));
        else
            need.setHeight(label->sizeHint().height());
    } else {
        need = widget->minimumSizeHint().expandedTo(QSize(0, widget->sizeHint().height()));
    }
    // A framed button's title keeps half a line's height of room on either side.
    if (const auto *button = qobject_cast<const QPushButton *>(widget);
        button && !button->isFlat() && button->styleSheet().isEmpty() && !button->text().isEmpty()) {
        const QFontMetrics metrics(button->font());
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        const int roomy = metrics.horizontalAdvance(button->text()) + icon + metrics.height();
        if (button->width() < roomy)
            return QStringLiteral("%1 wide, cramped: %2 for a roomy title").arg(button->width()).arg(roomy);
    }
    // A pixel of rounding is no clipping.
    if (widget->width() + 1 >= need.width() && widget->height() + 1 >= need.height())
        return {};
    return QStringLiteral("%1×%2 for %3×%4")
        .arg(widget->width())
        .arg(widget->height())
        .arg(need.width())
        .arg(need.height());
}

// The texts shown in the window, each by where it is and what it says.
QMap<QString, ShownText> shownTexts(const QWidget *window)
{
    QMap<QString, ShownText> texts;
    const auto add = [&](const QWidget *widget, const QString &text) {
        if (!widget->isVisible() || text.trimmed().isEmpty() || widget->width() <= 0)
            return;
        ShownText shown;
        shown.pixels = QFontInfo(widget->font()).pixelSize();
        shown.clipped = lackOfRoom(widget);
        QString key = describe(widget);
        while (texts.contains(key))
            key += QLatin1Char('\'');
        texts.insert(key, shown);
    };
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (label->textFormat() == Qt::RichText || label->text().contains(QLatin1Char('<')))
            continue;
        add(label, label->text());
    }
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>())
        add(button, button->text());
    return texts;
}

QMap<QString, ShownText> merged(QMap<QString, ShownText> a, const QMap<QString, ShownText> &b)
{
    for (auto it = b.cbegin(); it != b.cend(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

// The symbols shown in the window beside its texts, each by where it is: its size in logical pixels (a label's
// picture, a tab's or a help mark's icon, a switch, a sidebar row's drawn symbol) and whether its widget has the room.
QMap<QString, ShownText> shownSymbols(const QWidget *window)
{
    QMap<QString, ShownText> symbols;
    const auto add = [&](const QWidget *widget, int pixels, const QString &clipped) {
        QString key = QStringLiteral("symbol ") + describe(widget);
        while (symbols.contains(key))
            key += QLatin1Char('\'');
        symbols.insert(key, ShownText{pixels, clipped});
    };
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        const QSize picture = label->pixmap().deviceIndependentSize().toSize();
        // Symbols, not pictures.
        if (!label->isVisible() || label->pixmap().isNull() || picture.height() > 48)
            continue;
        const bool room = label->width() >= picture.width() && label->height() >= picture.height();
        add(label, picture.height(),
            room ? QString()
                 : QStringLiteral("%1×%2 for a %3×%4 symbol")
                       .arg(label->width())
                       .arg(label->height())
                       .arg(picture.width())
                       .arg(picture.height()));
    }
    for (const QTabBar *tabs : window->findChildren<QTabBar *>())
        if (tabs->isVisible())
            add(tabs, tabs->iconSize().height(), QString());
    for (const HelpTip *help : window->findChildren<HelpTip *>())
        if (help->isVisible())
            add(help, help->iconSize().height(),
                help->height() >= help->iconSize().height() ? QString() : QStringLiteral("mark cut"));
    for (const ToggleSwitch *toggle : window->findChildren<ToggleSwitch *>())
        if (toggle->isVisible())
            add(toggle, toggle->height(),
                toggle->size() == toggle->sizeHint() ? QString() : QStringLiteral("switch squeezed"));
    for (SidebarItem *item : window->findChildren<SidebarItem *>())
        if (item->isVisible())
            add(item, WidgetTestKit::drawnSymbolExtent(item), QString());
    // The symbols of the other buttons (a row's play button and its chevron, a card's pencil, a menu's dots).
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button->icon().isNull() || qobject_cast<const HelpTip *>(button) ||
            qobject_cast<const ToggleSwitch *>(button))
            continue;
        add(button, button->iconSize().height(),
            button->height() >= button->iconSize().height() ? QString() : QStringLiteral("icon cut"));
    }
    return symbols;
}

class DesktopTextSizeX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(X11WindowManager::startShared()) << "openbox did not start"; }
    static void TearDownTestSuite() { X11WindowManager::stopShared(); }

    void SetUp() override
    {
        m_fontBefore = QApplication::font();
        startApp();
    }
    void TearDown() override
    {
        app.reset();
        drainEvents();
        QApplication::setFont(m_fontBefore);
    }

    void startApp()
    {
        LaunchOptions options;
        options.loginItem = true; // the test opens the window
        app = std::make_unique<Quillon3App>(options, Quillon3App::Services{&microphone, &keyring, &peers, &trayHost});
        drainEvents();
    }

    // A first start again, with the desktop font at the given size (0 keeps the font as it is): the guide opens with
    // the main window.
    void restartAsAFirstStart(qreal points = 0)
    {
        app.reset();
        drainEvents();
        if (points)
            setFontSize(points);
        startApp();
        app->settings().setValue(QStringLiteral("onboarding.shown"), false);
    }

    static void setFontSize(qreal points)
    {
        QFont font = QApplication::font();
        font.setPointSizeF(points);
        QApplication::setFont(font);
        drainEvents();
    }

    MainWindow *mainWindow() { return WidgetTestKit::shownTopLevel<MainWindow>(); }

    // Sets the screen's dpi through the test process's own XSETTINGS manager; true once Qt draws at the new ratio.
    static bool changeDpi(XSettingsManager &xsettings, int dpi)
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const qreal before = screen->devicePixelRatio();
        xsettings.setDpi(dpi);
        return pumpUntil([&] { return !qFuzzyCompare(screen->devicePixelRatio(), before); }, 10000);
    }

    // Opens the main window and waits until it is framed.
    MainWindow *openMainWindow()
    {
        app->showMainWindow();
        MainWindow *window = nullptr;
        pumpUntil([&] {
            window = mainWindow();
            return window && window->windowHandle() && window->windowHandle()->isExposed() &&
                   !window->windowHandle()->frameMargins().isNull();
        });
        drainEvents();
        return window;
    }

    OnboardingSheet *guide()
    {
        MainWindow *window = mainWindow();
        return window ? qobject_cast<OnboardingSheet *>(window->onboardingSheet()) : nullptr;
    }

    // Every page of the window, every tab of the settings and every page of the guide, with what each shows.
    // Names the place of each text.
    QMap<QString, ShownText> walk(const QString &shot = QString())
    {
        QMap<QString, ShownText> all;
        const auto take = [&](const QString &place, QWidget *window) {
            drainEvents();
            const QMap<QString, ShownText> texts = merged(shownTexts(window), shownSymbols(window));
            for (auto it = texts.cbegin(); it != texts.cend(); ++it)
                all.insert(place + QStringLiteral(" / ") + it.key(), it.value());
            if (!shot.isEmpty())
                WidgetTestKit::saveArtifact(window->grab().toImage(), shot + QStringLiteral("-") + place);
        };
        MainWindow *window = mainWindow();
        if (!window)
            return all;
        for (MainPage page : allMainPages()) {
            app->controller().setMainPage(page);
            drainEvents();
            if (page == MainPage::settings) {
                auto *settings = window->findChild<SettingsView *>();
                if (!settings)
                    continue;
                for (int tab = 0; tab < settings->count(); ++tab) {
                    settings->setCurrentIndex(tab);
                    take(QStringLiteral("settings-") + QString::number(tab), window);
                }
            } else {
                take(toString(page), window);
            }
        }
        return all;
    }

    QMap<QString, ShownText> walkGuide(const QString &shot = QString())
    {
        QMap<QString, ShownText> all;
        OnboardingSheet *sheet = guide();
        if (!sheet)
            return all;
        for (OnboardingPage page : OnboardingPages::all()) {
            sheet->model().setPage(page);
            settle();
            const QString place = QStringLiteral("guide-") + OnboardingPages::name(page);
            const QMap<QString, ShownText> texts = merged(shownTexts(sheet), shownSymbols(sheet));
            for (auto it = texts.cbegin(); it != texts.cend(); ++it)
                all.insert(place + QStringLiteral(" / ") + it.key(), it.value());
            if (!shot.isEmpty())
                WidgetTestKit::saveArtifact(sheet->grab().toImage(), shot + QStringLiteral("-") + place);
        }
        sheet->model().setPage(OnboardingPage::welcome);
        return all;
    }

    FakeAudioInput microphone;
    FakeSecretStore keyring;
    FakeLocalSocketPeers peers{{LocalSocketPeers::Credentials{::geteuid(), 4242}}, {QString()}};
    FakeSystemTrayHost trayHost{true};
    std::unique_ptr<Quillon3App> app;

private:
    QFont m_fontBefore;
};

bool framed(const QWidget *window)
{
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed() &&
           !window->windowHandle()->frameMargins().isNull();
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The window, frame included, inside the work area once the window manager has framed it, and every button of it
// outside its scrolling content inside its visible rectangle. The reason when not.
QString fitsInside(QWidget *window, const QRect &available)
{
    if (!pumpUntil([&] { return framed(window) && available.contains(window->frameGeometry()); }, 10000))
        return QStringLiteral("%1: frame %2 in work area %3")
            .arg(window->objectName(), rectText(window->frameGeometry()), rectText(available));
    drainEvents();
    QStringList cut;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button->window() != window)
            continue;
        bool scrolls = false;
        for (QWidget *w = button->parentWidget(); w && w != window; w = w->parentWidget())
            scrolls = scrolls || qobject_cast<QScrollArea *>(w);
        // The button that ends the sheet never scrolls away with its content.
        if (scrolls && qobject_cast<QPushButton *>(button) && qobject_cast<QPushButton *>(button)->isDefault())
            cut << describe(button) + QStringLiteral(" scrolls with the content");
        if (scrolls)
            continue;
        const QRect shown(button->mapTo(window, QPoint(0, 0)), button->size());
        if (!window->rect().contains(shown))
            cut << describe(button) + QStringLiteral(" at ") + rectText(shown);
    }
    if (!cut.isEmpty())
        return window->objectName() + QStringLiteral(" (") + rectText(window->rect()) +
               QStringLiteral(") cuts its buttons: ") + cut.join(QStringLiteral(", "));
    return {};
}

// The checks of one walk against the walk at the default font: every text is larger and has the room it needs.
void expectLargerAndRoomy(const QMap<QString, ShownText> &before, const QMap<QString, ShownText> &after,
                          const char *when)
{
    SCOPED_TRACE(when);
    int compared = 0;
    int symbols = 0;
    QStringList notLarger;
    QStringList clipped;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!it.value().clipped.isEmpty())
            clipped << it.key() + QStringLiteral(": ") + it.value().clipped;
        const auto earlier = before.constFind(it.key());
        if (earlier == before.cend())
            continue;
        ++compared;
        symbols += it.key().contains(QStringLiteral(" / symbol ")) ? 1 : 0;
        if (it.value().pixels <= earlier.value().pixels)
            notLarger << QStringLiteral("%1: %2 px, %3 px before")
                             .arg(it.key())
                             .arg(it.value().pixels)
                             .arg(earlier.value().pixels);
    }
    EXPECT_GT(compared, 100) << "the walk found the texts of the default font again";
    EXPECT_GT(symbols, 30) << "the walk found the symbols of the default font again";
    EXPECT_TRUE(notLarger.isEmpty()) << notLarger.size() << " texts not larger:\n"
                                     << notLarger.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(clipped.isEmpty()) << clipped.size() << " texts without room:\n"
                                   << clipped.join(QLatin1Char('\n')).toStdString();
}

// The widgets of the window that its layout left where they do not belong once the window settled: a visible widget
// outside its parent's rectangle (cut at the parent's edge, or drawn across it onto its neighbours), a window whose
// widget is not the size of its window on the screen, and a layout whose geometry is not its widget's contents.
QStringList misplacedWidgets(QWidget *window)
{
    QStringList found;
    if (QWindow *handle = window->windowHandle(); handle && handle->size() != window->size())
        found << QStringLiteral("the window's widget is %1×%2 in a %3×%4 window")
                     .arg(window->width())
                     .arg(window->height())
                     .arg(handle->width())
                     .arg(handle->height());
    const auto check = [&](QWidget *widget) {
        if (!widget->isVisible())
            return;
        if (QLayout *layout = widget->layout();
            layout && !layout->geometry().isEmpty() && layout->geometry() != widget->contentsRect())
            found << describe(widget) + QStringLiteral(": laid out in %1 of %2")
                                            .arg(rectText(layout->geometry()), rectText(widget->contentsRect()));
        QWidget *parent = widget->parentWidget();
        if (widget == window || !parent || widget->isWindow())
            return;
        // What a scrolling area or a stack shows through its viewport may pass its edges.
        if (qobject_cast<QAbstractScrollArea *>(parent->parentWidget()) || qobject_cast<QScrollArea *>(parent))
            return;
        // A pixel of rounding is no overflow.
        if (!parent->rect().adjusted(-1, -1, 1, 1).contains(widget->geometry()))
            found << describe(widget) +
                         QStringLiteral(" at %1 in %2").arg(rectText(widget->geometry()), rectText(parent->rect()));
    };
    check(window);
    for (QWidget *widget : window->findChildren<QWidget *>())
        if (widget->window() == window)
            check(widget);
    return found;
}

// The lines a word-wrapped label shows, as it lays its text out at its width; the word joiners that bind a stretch
// together left out.
QStringList shownLines(const QLabel *label)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    if (label->textFormat() == Qt::PlainText)
        document.setPlainText(label->text());
    else
        document.setHtml(label->text());
    document.setTextWidth(label->contentsRect().width() - 2 * label->margin());
    // Laid out when asked for its size.
    document.size();
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << block.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed();
        }
    }
    return lines;
}

} // namespace

// A user who sets the desktop's font to 14 points (KDE's general font, a Qt theme's font) gets larger text on every
// page of the main window, every settings tab and every page of the first-run guide, and every text keeps the room
// it needs: both when the font is set before Quillon starts and when it changes while the windows are open.
TEST_F(DesktopTextSizeX11Test, AFourteenPointDesktopFontEnlargesEveryText)
{
    app->settings().setValue(QStringLiteral("onboarding.shown"), false);
    ASSERT_TRUE(openMainWindow());
    ASSERT_TRUE(pumpUntil([&] { return guide() && guide()->isVisible(); })) << "the guide opens on a first start";
    const QMap<QString, ShownText> before =
        merged(walk(QStringLiteral("font-default")), walkGuide(QStringLiteral("font-default")));
    ASSERT_GT(before.size(), 100);

    // Changed while the window and the guide are open.
    setFontSize(14);
    expectLargerAndRoomy(before, merged(walk(), walkGuide()), "changed while open");

    // Set before the start.
    restartAsAFirstStart();
    ASSERT_TRUE(openMainWindow());
    ASSERT_TRUE(pumpUntil([&] { return guide() && guide()->isVisible(); }));
    expectLargerAndRoomy(before, merged(walk(QStringLiteral("font-14pt")), walkGuide(QStringLiteral("font-14pt"))),
                         "set before the start");
}

// In a Plasma session the user picks a larger general font in the desktop's settings while the main window is open:
// the settings write it to kdeglobals and announce it on the session bus (KDE's notifyChange, its font kind), and
// every text of the open window grows and keeps its room, as at a start with that font.
TEST_F(DesktopTextSizeX11Test, APlasmaFontChangedWhileOpenEnlargesEveryText)
{
    const QByteArray desktopBefore = qgetenv("XDG_CURRENT_DESKTOP");
    const QString path = KdeGlobals::userFilePath();
    const auto restore = qScopeGuard([&] {
        app.reset();
        qputenv("XDG_CURRENT_DESKTOP", desktopBefore);
        QFile::remove(path);
    });
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const auto writeFont = [&](qreal points) {
        QFont font = QApplication::font();
        font.setPointSizeF(points);
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nColorScheme=Breeze\nfont=" + font.toString().toUtf8() +
                   "\n\n[KDE]\nwidgetStyle=Breeze\n");
        ASSERT_TRUE(file.commit());
    };
    const auto announce = [](int kind) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/KGlobalSettings"), QStringLiteral("org.kde.KGlobalSettings"),
                                       QStringLiteral("notifyChange"));
        signal.setArguments({kind, 0});
        ASSERT_TRUE(QDBusConnection::sessionBus().send(signal));
    };
    // Started in a Plasma session whose font is the default one.
    app.reset();
    drainEvents();
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    startApp();
    app->settings().setValue(QStringLiteral("onboarding.shown"), true);
    ASSERT_TRUE(openMainWindow());
    const QMap<QString, ShownText> before = walk();
    ASSERT_GT(before.size(), 100);

    writeFont(14);
    announce(1);
    ASSERT_TRUE(pumpUntil([] { return QApplication::font().pointSizeF() == 14; }))
        << "the application's font stayed at " << QApplication::font().pointSizeF() << " points";
    drainEvents();
    expectLargerAndRoomy(before, walk(QStringLiteral("plasma-font-14pt")), "announced by the desktop");
}

// The detail under each heading of the first-run guide never ends on a line of a character or two, at the default
// font and at a 14-point one (where "设一个快捷键，按一下说话，说完再按一下。" left "下。" alone).
TEST_F(DesktopTextSizeX11Test, NoGuideHeadingLeavesACharacterOrTwoOnItsLastLine)
{
    for (qreal points : {0.0, 14.0}) {
        SCOPED_TRACE(points ? "14 pt font" : "default font");
        restartAsAFirstStart(points);
        ASSERT_TRUE(openMainWindow());
        ASSERT_TRUE(pumpUntil([&] { return guide() && guide()->isVisible(); })) << "the guide opens on a first start";
        OnboardingSheet *sheet = guide();
        int wrapped = 0;
        // Both paths: the connect page of a device and of the computer's microphone.
        for (auto source : {OnboardingPractice::Source::hardware, OnboardingPractice::Source::computer}) {
            sheet->model().setPage(OnboardingPage::welcome);
            sheet->model().setSource(source);
            settle();
            for (OnboardingPage page : OnboardingPages::all()) {
                SCOPED_TRACE(OnboardingPages::name(page).toStdString());
                sheet->model().setPage(page);
                settle();
                for (const OnboardingHeading *heading : sheet->findChildren<OnboardingHeading *>()) {
                    const QLabel *detail = heading->detailLabel();
                    if (!detail || !detail->isVisible())
                        continue;
                    const QStringList lines = shownLines(detail);
                    if (lines.size() < 2)
                        continue;
                    ++wrapped;
                    EXPECT_GT(lines.last().size(), 2) << lines.join(u'|').toStdString();
                }
                if (page == OnboardingPage::connect && source == OnboardingPractice::Source::computer)
                    WidgetTestKit::saveArtifact(sheet->grab().toImage(),
                                                QStringLiteral("guide-computer-connect-") +
                                                    (points ? QStringLiteral("14pt") : QStringLiteral("default")));
            }
        }
        if (points) {
            EXPECT_GT(wrapped, 0) << "at 14 points some detail wraps";
        }
    }
}

// On a 1366 × 768 laptop screen with a panel, at 96 and at 120 dpi (the test runs under both; QT_FONT_DPI gives this
// process the scale Xft.dpi gives it on a desktop), with the default font and with a 14-point one: the main window,
// the first-run guide on each of its pages and every sheet fit the work area with their frames, their buttons
// outside the scrolling content show, and every text of a sheet has the room it needs.
TEST_F(DesktopTextSizeX11Test, EveryWindowAndSheetFitsALaptopScreen)
{
    X11Connection x;
    ASSERT_TRUE(x.display());
    Display *d = x.display();
    const int serverHeight = DisplayHeight(d, DefaultScreen(d));
    ASSERT_GE(serverHeight, 768);
    // The work area of a 768-pixel-high screen with a 30-pixel panel.
    BottomPanel panel(x, serverHeight - 768 + 30);
    QScreen *screen = QGuiApplication::primaryScreen();
    const int workHeight = int((768 - 30) / screen->devicePixelRatio());
    ASSERT_TRUE(pumpUntil([&] { return std::abs(screen->availableGeometry().height() - workHeight) <= 1; }, 10000))
        << "work area " << rectText(screen->availableGeometry()).toStdString();
    const QRect available = screen->availableGeometry();
    const QString dpi = QString::number(qRound(96 * screen->devicePixelRatio()));

    for (qreal points : {0.0, 14.0}) {
        SCOPED_TRACE(points ? "14 pt font" : "default font");
        const QString shot = QStringLiteral("laptop-") + dpi + QStringLiteral("dpi-") +
                             (points ? QStringLiteral("14pt") : QStringLiteral("default"));
        restartAsAFirstStart(points);
        app->history().add(HistoryStore::NewDictation{QStringLiteral("把这段话发给产品组"),
                                                      {},
                                                      {},
                                                      {},
                                                      {},
                                                      {},
                                                      QStringLiteral("把这段话发给产品组，明天上午十点开会。"),
                                                      QStringLiteral("WeChat"),
                                                      {},
                                                      {},
                                                      {},
                                                      3.2});
        app->dictionary().add(QStringLiteral("Torvek"), QStringLiteral("公司名"), {QStringLiteral("托维克")},
                              DictEntry::Source::manual);

        MainWindow *window = openMainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(pumpUntil([&] { return guide() && guide()->isVisible(); })) << "the guide opens on a first start";
        OnboardingSheet *sheet = guide();
        for (OnboardingPage page : OnboardingPages::all()) {
            SCOPED_TRACE(OnboardingPages::name(page).toStdString());
            sheet->model().setPage(page);
            settle();
            const QString fault = fitsInside(sheet, available);
            EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
            WidgetTestKit::saveArtifact(sheet->grab().toImage(),
                                        shot + QStringLiteral("-guide-") + OnboardingPages::name(page));
        }
        sheet->model().close();
        ASSERT_TRUE(pumpUntil([&] { return !guide(); }));
        settle();

        const QString windowFault = fitsInside(window, available);
        EXPECT_TRUE(windowFault.isEmpty()) << windowFault.toStdString();

        // Each sheet as its button opens it, closed again before the next.
        const auto expectSheetFits = [&](const char *name, const std::function<void()> &open) {
            SCOPED_TRACE(name);
            const QList<QWidget *> before = QApplication::topLevelWidgets();
            open();
            QDialog *opened = nullptr;
            pumpUntil([&] {
                for (QWidget *widget : QApplication::topLevelWidgets())
                    if (auto *dialog = qobject_cast<QDialog *>(widget);
                        dialog && dialog->isVisible() && !before.contains(dialog))
                        opened = dialog;
                return opened != nullptr;
            });
            ASSERT_TRUE(opened) << "no sheet opened";
            const QString fault = fitsInside(opened, available);
            EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
            // Fitting by squeezing is no fit: every text of the sheet keeps the room it needs.
            QStringList cramped;
            const QMap<QString, ShownText> texts = shownTexts(opened);
            for (auto it = texts.cbegin(); it != texts.cend(); ++it)
                if (!it.value().clipped.isEmpty())
                    cramped << it.key() + QStringLiteral(": ") + it.value().clipped;
            EXPECT_TRUE(cramped.isEmpty()) << cramped.size() << " texts without room:\n"
                                           << cramped.join(QLatin1Char('\n')).toStdString();
            WidgetTestKit::saveArtifact(opened->grab().toImage(),
                                        shot + QStringLiteral("-sheet-") + QString::fromLatin1(name));
            opened->close();
            settle();
        };
        const auto click = [&](QAbstractButton *button) {
            ASSERT_TRUE(button);
            button->click();
        };
        app->controller().setMainPage(MainPage::history);
        drainEvents();
        expectSheetFits("history-detail",
                        [&] { click(window->findChild<QAbstractButton *>(QStringLiteral("details"))); });
        expectSheetFits("mining",
                        [&] { click(window->findChild<QAbstractButton *>(QStringLiteral("quillon.history.mining"))); });
        expectSheetFits("correction", [&] {
            EXPECT_TRUE(WidgetTestKit::pickFromFirstRowMenu(
                window->findChild<QListWidget *>(QStringLiteral("quillon.history.dictationList")),
                QStringLiteral("纠正并学习…")))
                << "the first row's menu offers 纠正并学习…";
        });
        app->controller().setMainPage(MainPage::dictionary);
        drainEvents();
        expectSheetFits("dictionary-entry", [&] {
            QAbstractButton *edit = nullptr;
            for (QAbstractButton *button : window->findChildren<QAbstractButton *>(QStringLiteral("edit")))
                if (button->isVisible())
                    edit = button;
            click(edit);
        });
        app->controller().setMainPage(MainPage::settings);
        drainEvents();
        auto *settings = window->findChild<SettingsView *>();
        ASSERT_TRUE(settings);
        settings->setCurrentIndex(0);
        drainEvents();
        expectSheetFits("assembled-prompt", [&] {
            QAbstractButton *preview = nullptr;
            for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
                if (button->text() == QStringLiteral("查看实际发出的"))
                    preview = button;
            click(preview);
        });
        expectSheetFits("providers", [&] {
            click(window->findChild<QAbstractButton *>(QStringLiteral("quillon.providers.manage")));
        });
        {
            // The sheet that adds a provider, on the providers' sheet, with its longest form (a provider of the
            // user's own).
            click(window->findChild<QAbstractButton *>(QStringLiteral("quillon.providers.manage")));
            ProviderCatalogSheet *providers = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                providers = window->findChild<ProviderCatalogSheet *>();
                return providers && providers->isVisible();
            }));
            expectSheetFits("add-provider", [&] {
                providers->showAdd();
                if (auto *add = providers->findChild<AddProviderSheet *>())
                    add->choose(AddProviderSheet::kCustomChoice);
            });
            providers->close();
            settle();
        }
        settings->setCurrentIndex(settings->count() - 1);
        drainEvents();
        expectSheetFits("feedback",
                        [&] { click(window->findChild<QAbstractButton *>(QStringLiteral("quillon.about.feedback"))); });
        AgentHistoryRow row;
        row.id = QStringLiteral("9F1C2D3E");
        row.goal = QStringLiteral("整理桌面上的截图，按日期放进文件夹");
        row.date = QDateTime::currentDateTime();
        row.status = QStringLiteral("done");
        std::unique_ptr<AgentHistoryDetailSheet> agentSheet;
        expectSheetFits("agent-run", [&] {
            agentSheet.reset(app->makeAgentRunSheet(row, false, window));
            agentSheet->open();
        });
        // The update window, as a found release offers it.
        UpdateDialog updates;
        expectSheetFits("update", [&] {
            updates.offer(UpdateItem{QStringLiteral("3.2.0"), QStringLiteral("3.2.0"),
                                     QUrl(QStringLiteral("https://example.invalid/releases/3.2.0"))},
                          [](UpdateChoice) {});
        });
        WidgetTestKit::saveArtifact(window->grab().toImage(), shot + QStringLiteral("-window"));
    }
}

// GNOME's large text (text-scaling-factor 1.25) reaches Qt as a new Xft/DPI through the desktop's XSETTINGS, a new
// logical dpi of the screen: with the main window open on its home page, the window lays itself out again at the new
// size as after a font change, every text grows and keeps its room, no widget is left at its old size across its
// parent's edge, and the sidebar still turns the pages. Run where the test process has an XSETTINGS manager of its
// own (app_x11.DesktopTextSizeFollowsALiveDpiChange): Qt finds one only at its start.
TEST_F(DesktopTextSizeX11Test, ALiveChangeOfTheScreensDpiLaysTheWindowOutAgain)
{
    XSettingsManager *xsettings = XSettingsManager::ofProcess();
    if (!xsettings)
        GTEST_SKIP() << "no XSETTINGS manager of the test's own: run as app_x11.DesktopTextSizeFollowsALiveDpiChange";
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const qreal ratioBefore = screen->devicePixelRatio();
    app->settings().setValue(QStringLiteral("onboarding.shown"), true);
    MainWindow *window = openMainWindow();
    ASSERT_TRUE(window);
    app->controller().setMainPage(MainPage::home);
    settle();
    ASSERT_TRUE(misplacedWidgets(window).isEmpty()) << misplacedWidgets(window).join(u'\n').toStdString();
    // Sizes on the screen, in its pixels.
    const auto onScreen = [&](const QMap<QString, ShownText> &texts) {
        QMap<QString, ShownText> scaled = texts;
        for (ShownText &text : scaled)
            text.pixels = qRound(text.pixels * window->devicePixelRatioF());
        return scaled;
    };
    const QMap<QString, ShownText> before = onScreen(shownTexts(window));
    WidgetTestKit::saveArtifact(window->grab().toImage(), QStringLiteral("live-dpi-before"));

    const bool changedRatio = changeDpi(*xsettings, 120);
    const auto restore = qScopeGuard([&] {
        if (!qFuzzyCompare(screen->devicePixelRatio(), ratioBefore))
            changeDpi(*xsettings, 96);
        settle();
    });
    ASSERT_TRUE(changedRatio) << "the screen kept its ratio of " << ratioBefore;
    // Settled: the window is whole and its widgets where its layouts put them.
    const bool whole = pumpUntil([&] { return misplacedWidgets(window).isEmpty(); }, 10000);
    settle();
    WidgetTestKit::saveArtifact(window->grab().toImage(), QStringLiteral("live-dpi-after"));
    EXPECT_TRUE(whole) << misplacedWidgets(window).join(u'\n').toStdString();

    const QMap<QString, ShownText> after = onScreen(shownTexts(window));
    QStringList notLarger;
    QStringList clipped;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!it.value().clipped.isEmpty())
            clipped << it.key() + QStringLiteral(": ") + it.value().clipped;
        if (const auto earlier = before.constFind(it.key());
            earlier != before.cend() && it.value().pixels <= earlier.value().pixels)
            notLarger << it.key();
    }
    EXPECT_TRUE(notLarger.isEmpty()) << notLarger.join(u'\n').toStdString();
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(u'\n').toStdString();

    // The sidebar turns the pages: 设置 shows the settings.
    SidebarItem *settingsRow = nullptr;
    for (SidebarItem *item : window->findChildren<SidebarItem *>())
        if (item->isVisible() && item->accessibleName() == QStringLiteral("设置"))
            settingsRow = item;
    ASSERT_TRUE(settingsRow) << "the sidebar names 设置";
    QTest::mouseClick(settingsRow, Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] {
        auto *settings = window->findChild<SettingsView *>();
        return settings && settings->isVisible() && misplacedWidgets(window).isEmpty();
    })) << misplacedWidgets(window).join(u'\n').toStdString();
    WidgetTestKit::saveArtifact(window->grab().toImage(), QStringLiteral("live-dpi-settings"));
}

// At a larger text size the screen may have less room, in logical pixels, than the main window's least size: on GNOME
// Flashback at 150 % the window grew to 1290 × 900 pixels of a 1440 × 900 screen under its title bar, its foot behind
// the bottom panel and off the screen, and stayed that high when the text was made smaller again. Across a live dpi
// change both ways the window keeps within the screen's height (its width cannot: twice the least width is wider than
// the tests' screen), and back at the first dpi the window is inside the screen again. Run where
// the test process has an XSETTINGS manager of its own (app_x11.DesktopTextSizeFollowsALiveDpiChange).
TEST_F(DesktopTextSizeX11Test, ALiveDpiChangeKeepsTheWindowOnTheScreen)
{
    XSettingsManager *xsettings = XSettingsManager::ofProcess();
    if (!xsettings)
        GTEST_SKIP() << "no XSETTINGS manager of the test's own: run as app_x11.DesktopTextSizeFollowsALiveDpiChange";
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const qreal ratioBefore = screen->devicePixelRatio();
    app->settings().setValue(QStringLiteral("onboarding.shown"), true);
    MainWindow *window = openMainWindow();
    ASSERT_TRUE(window);
    // Where the server shows the window, in the screen's pixels: Qt's own idea of its frame in logical pixels lags
    // behind a change of the ratio.
    const X11Connection x;
    const QRect screenArea(0, 0, DisplayWidth(x.display(), DefaultScreen(x.display())),
                           DisplayHeight(x.display(), DefaultScreen(x.display())));
    const auto shown = [&] { return x11test::viewableGeometry(x, XID(window->winId())).value_or(QRect()); };
    // At twice the ratio the window manager may still put the frame a title's height lower than asked: the window's
    // height is what must fit.
    const auto fitsHigh = [&] {
        const QRect area = shown();
        return area.isValid() && area.height() <= screenArea.height();
    };
    const auto where = [&] { return rectText(shown()).toStdString() + " on " + rectText(screenArea).toStdString(); };
    ASSERT_TRUE(pumpUntil(fitsHigh)) << where();

    const bool changedRatio = changeDpi(*xsettings, 192);
    const auto restore = qScopeGuard([&] {
        if (!qFuzzyCompare(screen->devicePixelRatio(), ratioBefore))
            changeDpi(*xsettings, 96);
        settle();
    });
    ASSERT_TRUE(changedRatio) << "the screen kept its ratio of " << ratioBefore;
    EXPECT_TRUE(pumpUntil([&] { return fitsHigh() && misplacedWidgets(window).isEmpty(); }, 10000))
        << "at twice the ratio the window is at " << where() << "; "
        << misplacedWidgets(window).join(u'\n').toStdString();
    WidgetTestKit::saveArtifact(window->grab().toImage(), QStringLiteral("live-dpi-twice"));

    ASSERT_TRUE(changeDpi(*xsettings, 96));
    EXPECT_TRUE(pumpUntil([&] { return screenArea.contains(shown()) && misplacedWidgets(window).isEmpty(); }, 10000))
        << "back at the first ratio the window is at " << where();
}
