/*
 * Sorts the target of a dictation into one of three scenes, and converts scenes to and from the
 * text used in settings and requests. Inference works from the strongest evidence down: a detected
 * coding tool, then a fixed table of application identifiers, then keywords in a browser's window
 * title. The fixed choice in the settings is read by a separate function that inference does not
 * consult, so combining the two is up to the caller. The tables are built on first use and shared
 * read-only afterwards.
 */
#include "llm/DictationScene.h"

#include "support/EnumText.h"
#include "support/Settings.h"
#include "support/Text.h"

#include <QHash>
#include <QPair>

namespace {

const QString kSceneKey = QStringLiteral("dictation.scene");

// Each identifier maps to one scene; if it were listed under two, the later add() would replace
// the earlier one. An entry here also ends the search, so a browser added to this table would no
// longer be judged by its title.
const QHash<QString, DictationScene> &scenesByBundleID()
{
    static const QHash<QString, DictationScene> table = [] {
        QHash<QString, DictationScene> t;
        // The identifiers are decoded as Latin-1, so they have to stay within that character set.
        const auto add = [&t](DictationScene scene, std::initializer_list<const char *> ids) {
            for (const char *id : ids)
                t.insert(QString::fromLatin1(id), scene);
        };
        add(DictationScene::code,
            {"com.microsoft.VSCode", "com.todesktop.230313mzl4w4u92", "com.exafunction.windsurf", "com.apple.dt.Xcode",
             "com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable", "net.kovidgoyal.kitty",
             "com.github.wez.wezterm", "co.zeit.hyper", "com.sublimetext.4", "com.jetbrains.intellij",
             "com.jetbrains.pycharm", "com.jetbrains.WebStorm", "com.jetbrains.goland", "com.postmanlabs.mac",
             "com.tinyapp.TablePlus"});
        add(DictationScene::write, {"com.apple.Notes", "notion.id", "md.obsidian", "com.microsoft.Word",
                                    "com.apple.iWork.Pages", "com.ulyssesapp.mac", "com.literatureandlatte.scrivener3",
                                    "pro.writer.mac", "com.coteditor.CotEditor", "com.reederapp.5.macOS"});
        add(DictationScene::work, {"com.tencent.xinWeChat",
                                   "com.tencent.WeWorkMac",
                                   "com.electron.lark",
                                   "com.bytedance.lark",
                                   "com.alibaba.DingTalkMac",
                                   "com.tencent.meeting",
                                   "com.tencent.qq",
                                   "com.apple.mail",
                                   "com.microsoft.Outlook",
                                   "com.apple.iCal",
                                   "com.apple.reminders",
                                   "com.microsoft.Excel",
                                   "com.microsoft.Powerpoint",
                                   "com.apple.iWork.Numbers",
                                   "com.apple.iWork.Keynote",
                                   "com.apple.finder",
                                   "com.readdle.SparkDesktop",
                                   "com.flexibits.fantastical2.mac",
                                   "com.culturedcode.ThingsMac",
                                   "com.ticktick.task.mac",
                                   "ru.keepcoder.Telegram"});
        return t;
    }();
    return table;
}

// Tried in order; the first keyword the title contains decides.
const QList<QPair<QString, DictationScene>> &titleKeywords()
{
    // The order settles titles that match more than once: "Notion API" is write, because "Notion"
    // stands before "API", and a GitHub page with "会议" in its title is work. Short keywords also
    // match inside longer words, as "API" does in "rapid", so a new entry's place in the list
    // matters.
    static const QList<QPair<QString, DictationScene>> keywords{
        {QStringLiteral("公众号"), DictationScene::write},
        {QStringLiteral("小红书"), DictationScene::write},
        {QStringLiteral("知乎"), DictationScene::write},
        {QStringLiteral("语雀"), DictationScene::write},
        {QStringLiteral("石墨文档"), DictationScene::write},
        {QStringLiteral("Notion"), DictationScene::write},
        {QStringLiteral("创作"), DictationScene::write},
        {QStringLiteral("编辑器"), DictationScene::write},
        {QStringLiteral("飞书"), DictationScene::work},
        {QStringLiteral("企业微信"), DictationScene::work},
        {QStringLiteral("钉钉"), DictationScene::work},
        {QStringLiteral("邮箱"), DictationScene::work},
        {QStringLiteral("会议"), DictationScene::work},
        {QStringLiteral("日历"), DictationScene::work},
        {QStringLiteral("表格"), DictationScene::work},
        {QStringLiteral("审批"), DictationScene::work},
        {QStringLiteral("GitHub"), DictationScene::code},
        {QStringLiteral("GitLab"), DictationScene::code},
        {QStringLiteral("Stack Overflow"), DictationScene::code},
        {QStringLiteral("文档 - "), DictationScene::code},
        {QStringLiteral("API"), DictationScene::code},
    };
    return keywords;
}

} // namespace

const QList<DictationScene> &allDictationScenes()
{
    // dictationSceneFromString() searches this list, so a new scene must be added here as well as
    // to the enum and to toString().
    static const QList<DictationScene> scenes{DictationScene::code, DictationScene::write, DictationScene::work};
    return scenes;
}

// These texts are stored in the settings and sent in the hosted address; renaming one would leave
// values already saved unrecognised.
QString toString(DictationScene scene)
{
    // There is no default case, which lets the compiler warn when a new scene is not handled.
    switch (scene) {
    case DictationScene::code:
        return QStringLiteral("code");
    case DictationScene::write:
        return QStringLiteral("write");
    case DictationScene::work:
        return QStringLiteral("work");
    }
    // Reached only with a value outside the enum's named cases.
    return {};
}

std::optional<DictationScene> dictationSceneFromString(const QString &text)
{
    return enumFromText(allDictationScenes(), text);
}

const QSet<QString> &browserBundleIDs()
{
    static const QSet<QString> ids{
        QStringLiteral("com.apple.Safari"),           QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.google.Chrome.canary"),   QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("com.brave.Browser"),          QStringLiteral("com.vivaldi.Vivaldi"),
        QStringLiteral("com.operasoftware.Opera"),
    };
    return ids;
}

std::optional<DictationScene> configuredDictationScene(const Settings &settings)
{
    // A missing setting and an unknown text give the same result. "Code", for example, does not
    // match "code" and so means the automatic choice.
    const std::optional<QString> stored = settings.stringValue(kSceneKey);
    return stored ? dictationSceneFromString(*stored) : std::nullopt;
}

std::optional<DictationScene> inferDictationScene(const std::optional<QString> &bundleID,
                                                  const std::optional<QString> &codingTool,
                                                  const std::optional<QString> &windowTitle)
{
    // Tested before the identifier, so a coding tool decides even when the application is unknown
    // or is listed under another scene.
    if (codingTool && !codingTool->isEmpty())
        return DictationScene::code;
    if (!bundleID || bundleID->isEmpty())
        return std::nullopt;
    // A listed application is settled without its title: "com.apple.mail" is work whatever its
    // window shows.
    const auto it = scenesByBundleID().constFind(*bundleID);
    if (it != scenesByBundleID().constEnd())
        return *it;
    // Titles count for browsers only. An unlisted editor whose title contains "GitHub" gets no
    // scene, while Chrome with the title "Pull requests · GitHub" goes on to the keywords and ends
    // as code.
    if (!browserBundleIDs().contains(*bundleID) || !windowTitle || windowTitle->isEmpty())
        return std::nullopt;
    // The order of the list decides, not the position of the keyword within the title.
    for (const auto &[keyword, scene] : titleKeywords())
        if (Text::localizedCaseInsensitiveContains(*windowTitle, keyword))
            return scene;
    return std::nullopt;
}
