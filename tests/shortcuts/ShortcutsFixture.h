#pragma once

#include "../dictation/CoordinatorFixture.h"
#include "FakeSecureInputProbe.h"

#include "ui/WidgetTestKit.h"
#include "ui/settings/shortcuts/ShortcutsTab.h"

#include <QTest>

#include <memory>

// The shortcuts tab's world: the coordinator over fakes (its hotkey monitor reads the fake keyboard, its
// microphone and speaker mode are the test's) and a secure-input state the test sets.
struct ShortcutsFixture : CoordinatorFixture {
    ShortcutsFixture() { WidgetTestKit::useTestLook(); }

    ShortcutsTab::Services services() { return {*controller, settings, secureInput}; }

    // A widget shown as its own window, exposed, at the size given.
    template <typename W> static W *shown(W *widget, QSize size)
    {
        widget->resize(size);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget));
        return widget;
    }

    QString stored(const QString &key) const { return settings.stringOr(key, QStringLiteral("<absent>")); }

    FakeSecureInputProbe secureInput;
};
