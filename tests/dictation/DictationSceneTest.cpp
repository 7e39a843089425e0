/*
 * Checks the two ways to arrive at a dictation scene: inferring it from the application, coding
 * tool and window title, and reading it from the settings. Both tests walk a table of inputs,
 * where std::nullopt as the expected scene means that none applies.
 */
#include "llm/DictationScene.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unicode/locid.h>

namespace {

// Keeps a missing value apart from an empty one: null becomes nullopt, "" an empty string. The
// table needs both.
std::optional<QString> text(const char *value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

TEST(DictationSceneTest, InferenceByToolApplicationAndBrowserTitle)
{
    // ICU's default locale belongs to the whole process. It is fixed to US for the loop so that
    // the machine's own setting can't sway the results, and put back at the end for the tests that
    // follow.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale::getUS(), status);
    struct Case {
        const char *bundleID;
        const char *codingTool;
        const char *windowTitle;
        std::optional<DictationScene> scene;
    };
    // The coding tool is looked at first, then the application, then the title, and the title only
    // for browsers. Obsidian therefore stays with write although its title says GitHub. Titles
    // match in either case, as "github" shows, while bundle identifiers do not.
    const Case cases[] = {
        {"com.tencent.xinWeChat", "Claude Code", nullptr, DictationScene::code}, // a coding tool wins everywhere
        {nullptr, "Codex", nullptr, DictationScene::code},
        {"com.apple.mail", "", nullptr, DictationScene::work}, // an empty tool is no tool
        {"com.apple.Mail", nullptr, nullptr, std::nullopt},    // exact, case-sensitive identifiers
        {"md.obsidian", nullptr, "GitHub", DictationScene::write},
        {"com.jetbrains.goland", nullptr, nullptr, DictationScene::code},
        {"ru.keepcoder.Telegram", nullptr, nullptr, DictationScene::work},
        {"com.google.Chrome", nullptr, "如何学习 - 知乎", DictationScene::write},
        {"org.mozilla.firefox", nullptr, "my-repo · github", DictationScene::code},
        {"com.google.Chrome", nullptr, "飞书 - GitHub 集成", DictationScene::work}, // 飞书 comes first
        {"com.brave.Browser", nullptr, "接口文档 - 内部", DictationScene::code},
        {"com.google.Chrome", nullptr, "文档-内部", std::nullopt}, // the keyword has its spaces
        {"com.google.Chrome", nullptr, "新标签页", std::nullopt},
        {"com.google.Chrome", nullptr, "", std::nullopt},
        {"com.google.Chrome", nullptr, nullptr, std::nullopt},
        {"org.gnome.gedit", nullptr, "GitHub", std::nullopt}, // a title counts only in a browser
        {"", nullptr, "GitHub", std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inferDictationScene(text(c.bundleID), text(c.codingTool), text(c.windowTitle)), c.scene)
            << (c.bundleID ? c.bundleID : "-") << " / " << (c.windowTitle ? c.windowTitle : "-");
    }
    // The loop uses EXPECT, which goes on after a failure, so the locale is restored even when a
    // case fails.
    icu::Locale::setDefault(saved, status);
}

TEST(DictationSceneTest, ConfiguredSceneIsAnExactRawValue)
{
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.json"));
    // Nothing has been stored in the new directory yet, so this covers the missing key.
    EXPECT_EQ(configuredDictationScene(settings), std::nullopt);
    // A value that is not an exact scene name counts as not configured, with no fallback to a
    // similar one. The boolean is turned down as well.
    const std::pair<QVariant, std::optional<DictationScene>> cases[] = {
        {QStringLiteral("code"), DictationScene::code},
        {QStringLiteral("work"), DictationScene::work},
        {QStringLiteral("Code"), std::nullopt},
        {QString(), std::nullopt},
        {QVariant(true), std::nullopt},
    };
    for (const auto &[stored, scene] : cases) {
        settings.setValue(QStringLiteral("dictation.scene"), stored);
        EXPECT_EQ(configuredDictationScene(settings), scene) << stored.toString().toStdString();
    }
}

} // namespace
