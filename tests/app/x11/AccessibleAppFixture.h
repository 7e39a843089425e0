#pragma once

#include "app/Quillon3App.h"
#include "stores/HistoryStore.h"
#include "ui/main-window/MainWindow.h"

#include "FakeAudioInput.h"
#include "FakeSecretStore.h"
#include "FakeSystemTrayHost.h"
#include "TestUtil.h"
#include "X11TestDesktop.h"
#include "ui/WidgetTestKit.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

// The composed application, as a login start builds it, in this process with Qt's accessibility bridge on, so that a
// test reads its accessible tree over the session's accessibility bus as a screen reader does.
class AccessibleAppFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt reads the switch when its bridge starts: before the application's first widget.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        QString error;
        s_accessibilityBefore = x11test::turnOnAccessibility(&error).value_or(false);
    }
    static void TearDownTestSuite() { x11test::accessibilityStatus(s_accessibilityBefore); }

    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) && w->isVisible())
                w->close();
        app.reset();
        drainEvents();
    }

    void startApp()
    {
        LaunchOptions options;
        options.loginItem = true;
        app = std::make_unique<Quillon3App>(options, Quillon3App::Services{&microphone, &keyring, nullptr, &trayHost});
        drainEvents();
    }

    // The main window once it is on screen.
    static MainWindow *mainWindow()
    {
        MainWindow *window = nullptr;
        pumpUntil([&] { return (window = WidgetTestKit::shownTopLevel<MainWindow>()) != nullptr; });
        return window;
    }

    // The main window of a user past the guide, once on screen.
    MainWindow *showMainWindowPastTheGuide()
    {
        app->settings().setValue(QStringLiteral("onboarding.shown"), true);
        app->showMainWindow();
        return mainWindow();
    }

    // Dictations of a second each with the texts, in the history.
    void addDictations(const QStringList &texts)
    {
        for (const QString &text : texts) {
            HistoryStore::NewDictation dictation;
            dictation.rawTextFromASR = dictation.renderText = text;
            dictation.durationSec = 1;
            app->history().add(dictation);
        }
    }

    // The dialog that opens on top of those already shown, once on screen.
    static QDialog *newDialog(const QList<QWidget *> &before)
    {
        QDialog *dialog = nullptr;
        pumpUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && !before.contains(d))
                    dialog = d;
            return dialog != nullptr;
        });
        return dialog;
    }

    // The object path under which Qt's bridge shows an object on the accessibility bus.
    static QString busPathOf(QObject *object)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
        return iface ? QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(iface))
                     : QString();
    }

    inline static bool s_accessibilityBefore = false;
    FakeSecretStore keyring;
    FakeAudioInput microphone;
    FakeSystemTrayHost trayHost{true};
    std::unique_ptr<Quillon3App> app;
};
