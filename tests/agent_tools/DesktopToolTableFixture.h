#pragma once

#include "agent/tools/AXControl.h"
#include "agent/tools/AppSwitcher.h"
#include "agent/tools/MacToolRegistry.h"
#include "agent/tools/PresentControl.h"
#include "agent/tools/ScreenVision.h"
#include "agent/tools/ScriptRunner.h"
#include "agent/tools/TextInputTools.h"
#include "support/Settings.h"

#include "FakeAccessibilityTree.h"
#include "FakeAlertPresenter.h"
#include "FakeAppCatalog.h"
#include "FakeChatServer.h"
#include "FakeDesktopServices.h"
#include "FakeFrontmostApplication.h"
#include "FakeKeySynthesizer.h"
#include "FakeMouseSynthesizer.h"
#include "FakeWindowCapture.h"
#include "FakeWindowSystem.h"
#include "TestClock.h"
#include "ToolTestSupport.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The table of the one-step desktop tools over fakes of everything it drives: the keyboard, the desktop's address
// launcher, the application list, the window list, the accessibility tree and the alert. The script runner's
// interpreter exists only once a test writes it.
class DesktopToolTableFixture : public ::testing::Test {
protected:
    using ToolResult = MacToolRegistry::ToolResult;
    static constexpr qint32 kSelfPid = 4242;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registry.attachTools({switcher, accessibility, present, vision, textInput, scripts, desktop});
    }

    // Runs a main-thread operation on the test clock, 10 ms at a time.
    template <typename T> T run(QCoro::Task<T> task)
    {
        const auto value = begin(std::move(task));
        for (int i = 0; i < 2000 && !value->has_value(); ++i) {
            pumpUntil([&] { return value->has_value(); }, 2);
            clock.advance(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(value->has_value());
        return value->value_or(T{});
    }

    const MacToolRegistry::Spec &spec(const QString &name)
    {
        for (const MacToolRegistry::Spec &s : registry.table())
            if (s.name == name)
                return s;
        ADD_FAILURE() << "no tool " << name.toStdString();
        return registry.table().first();
    }
    // One body run directly, as the agent's dispatcher runs it.
    ToolResult call(const QString &name, const QJsonObject &args, const AgentToolContext &ctx = {})
    {
        return run(spec(name).run(args, ctx));
    }
    // Every name of the table.
    QSet<QString> allNames()
    {
        QSet<QString> names;
        for (const MacToolRegistry::Spec &s : registry.table())
            names.insert(s.name);
        return names;
    }
    ToolResult byName(const QString &name, const QString &arguments, const QSet<QString> &offered,
                      CancelToken cancel = {})
    {
        return run(registry.runByName(name, arguments, offered, cancel));
    }

    // The script interpreter: runs its standard input as a shell script.
    QString interpreter() const { return dir.filePath(QStringLiteral("osascript")); }
    void installInterpreter()
    {
        writeFileBytes(interpreter(), "#!/bin/sh\nscript=$(cat)\neval \"$script\"\n");
        QFile::setPermissions(interpreter(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir dir;
    TestClock clock;
    Settings settings{dir.filePath(QStringLiteral("settings.json"))};
    FakeAlertPresenter alerts;
    // The coordinator's input-mode switch, as a test sets it.
    MacToolRegistry::InputModeSwitch inputMode = [](bool) {
        return ToolResult{false, QStringLiteral("no input-mode switch in this test")};
    };
    MacToolRegistry registry{settings, clock, alerts, {}, [this](bool speaker) { return inputMode(speaker); }};

    FakeAppCatalog catalog;
    FakeWindowSystem windows;
    FakeFrontmostApplication front;
    FakeKeySynthesizer keys;
    FakeMouseSynthesizer mouse;
    FakeAccessibilityTree ax{&clock};
    FakeWindowCapture capture;
    FakeDesktopServices desktop;
    QNetworkAccessManager network;
    // The vision model: none configured unless a test points it at the fake service.
    FakeChatServer visionServer{clock};
    ModelCatalog::Resolved visionModel;
    QStringList pasted;

    AppSwitcher switcher{catalog, windows, clock};
    AXControl accessibility{
        {ax, clock, windows, catalog, mouse, [this](Clock::Duration d) { clock.advance(d); }, kSelfPid}};
    PresentControl present{{clock,
                            windows,
                            front,
                            catalog,
                            keys,
                            switcher,
                            [] { return true; },
                            []() -> QCoro::Task<AXControl::AXResult> {
                                co_return AXControl::AXResult{false, QStringLiteral("当前焦点不是文本输入框")};
                            },
                            {},
                            kSelfPid}};
    ScreenVision vision{{windows, catalog, capture, network, clock,
                         ScreenVision::Access{[this] { return visionModel; }, [] { return false; },
                                              []() -> QCoro::Task<QString> { co_return QString(); }},
                         [](QPointF) -> QCoro::Task<AXControl::AXResult> { co_return AXControl::AXResult{}; },
                         kSelfPid}};
    TextInputTools textInput{[this](const QString &text) -> QCoro::Task<void> {
                                 pasted.append(text);
                                 co_return;
                             },
                             keys, registry, clock,
                             []() -> QCoro::Task<TextInputTools::ClearCheck> {
                                 co_return TextInputTools::ClearCheck{true, QStringLiteral("AXTextField")};
                             }};
    ScriptRunner scripts{clock, interpreter()};
};
